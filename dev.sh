#!/usr/bin/env bash
# Orvo developer entry point.
#   ./dev.sh build   install what is missing, configure and build (program: build/orvo)
#   ./dev.sh test    build, then run every test
#   ./dev.sh run     build, then start the program (headless where there is no display)
#   ./dev.sh sanitize address,undefined|thread [ctest arguments...]
#                    build with the sanitizers in build-asan or build-tsan and
#                    run the tests there (thread: core, net, server, agent, ai)
set -euo pipefail
cd "$(dirname "$0")"

# The one list of Debian 12 packages the build and the tests need.
PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache mold
  libboost1.81-dev libssl-dev libcurl4-openssl-dev libsqlite3-dev
  libspdlog-dev libfmt-dev nlohmann-json3-dev libhowardhinnant-date-dev libxxhash-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libyaml-cpp-dev libicu-dev
  libcrypt-dev libsecret-1-dev
  zlib1g-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
  wrk tzdata ca-certificates
)
# Needed by the tests only: the browser of the interface's browser test.
TEST_PACKAGES=(chromium)

BUILD_DIR=${ORVO_BUILD_DIR:-build}

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "dev.sh: missing Debian packages: ${missing[*]}" >&2
    echo "dev.sh: run as root, or install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "dev.sh: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The web interface (web/) is built with the machine's Node.js and npm from
# the committed lock file.
web_build() {
  [ -f web/package.json ] || return 0
  if ! command -v npm >/dev/null 2>&1; then
    echo "dev.sh: Node.js 20 or later with npm is needed to build the web interface" >&2
    exit 1
  fi
  (
    cd web
    if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
      npm ci --no-audit --no-fund --loglevel=error
    fi
    npm run build --silent
  )
}

build() {
  install_packages
  web_build
  # Configure every time (it is quick): folders added under src/ or tests/
  # are only picked up by a fresh configure.
  cmake -S . -B "$BUILD_DIR" -G Ninja ${ORVO_CMAKE_ARGS:-} >/dev/null
  cmake --build "$BUILD_DIR" --parallel "$(nproc)"
}

# ./dev.sh sanitize KIND [ctest arguments...]: its own build folder per
# sanitizer, no benchmarks and no web build (a web/build left by `./dev.sh
# build` is packed in; without one the server answers "frontend not built").
# Every report, from a test or from a program a test started (whose output
# the test may not show), is written to <folder>/sanitizer-logs instead of
# standard error; the run prints them at its end, and any report fails it.
# ORVO_JOBS and ORVO_TEST_JOBS cap the build's and ctest's parallel jobs
# (default: every core); ORVO_SANITIZE_TESTS picks the test folders.
sanitize() {
  local kind=${1:-} dir tests
  case "$kind" in
    address,undefined | undefined,address | address | undefined)
      dir=build-asan; tests=${ORVO_SANITIZE_TESTS:-} ;;
    thread)
      # The programs whose tests run many threads, tasks and sockets.
      dir=build-tsan; tests=${ORVO_SANITIZE_TESTS:-core;net;server;agent;ai} ;;
    *)
      echo "usage: ./dev.sh sanitize address,undefined|thread [ctest arguments...]" >&2
      exit 2 ;;
  esac
  shift
  install_packages
  cmake -S . -B "$dir" -G Ninja -DORVO_SANITIZE="$kind" -DORVO_TEST_FOLDERS="$tests" ${ORVO_CMAKE_ARGS:-} >/dev/null
  cmake --build "$dir" --parallel "${ORVO_JOBS:-$(nproc)}"

  local logs="$PWD/$dir/sanitizer-logs"
  rm -rf "$logs" && mkdir -p "$logs"
  # One file per process: report.<program>.<pid>.
  local common="log_exe_name=1:log_path=$logs/report"
  export ASAN_OPTIONS="$common:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:strict_string_checks=1"
  export LSAN_OPTIONS="$common"
  export UBSAN_OPTIONS="$common:print_stacktrace=1:halt_on_error=1"
  export TSAN_OPTIONS="$common:halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/cmake/tsan.supp"
  local rc=0
  ctest --test-dir "$dir" --output-on-failure --parallel "${ORVO_TEST_JOBS:-$(nproc)}" --timeout 600 "$@" || rc=$?
  if compgen -G "$logs/report*" >/dev/null; then
    echo "dev.sh: sanitizer reports in $logs:" >&2
    cat "$logs"/report* >&2
    rc=1
  fi
  return $rc
}

case "${1:-}" in
  build)
    build
    ;;
  test)
    PACKAGES+=("${TEST_PACKAGES[@]}")
    build
    if [ -f web/package.json ]; then (cd web && npm test --silent); fi
    ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 300
    # The interface in a real browser against the program just built.
    if [ -f web/package.json ]; then (cd web && ORVO_BUILD_DIR="$BUILD_DIR" npm run e2e --silent); fi
    ;;
  run)
    build
    shift
    exec "$BUILD_DIR/orvo" "$@"
    ;;
  sanitize)
    shift
    sanitize "$@"
    ;;
  *)
    echo "usage: ./dev.sh build|test|run|sanitize" >&2
    exit 2
    ;;
esac
