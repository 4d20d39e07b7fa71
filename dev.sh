#!/usr/bin/env bash
# Orvo developer entry point.
#   ./dev.sh build   install what is missing, configure and build (program: build/orvo)
#   ./dev.sh test    build, then run every test
#   ./dev.sh run     build the program and the interface only, then start it
#                    (headless where there is no display)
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
# the committed lock file. The bundle is rebuilt only when something it is
# made from (web/src, web/static, the package and config files) is newer
# than the stamp left in the build folder by the last build, or when
# web/build or web/node_modules is missing.
WEB_INPUTS=(src static package.json package-lock.json svelte.config.js vite.config.ts tsconfig.json)

web_up_to_date() {
  local stamp=$1
  [ -f "$stamp" ] && [ -f web/build/index.html ] && [ -f web/node_modules/.package-lock.json ] || return 1
  local inputs=()
  for p in "${WEB_INPUTS[@]}"; do [ -e "web/$p" ] && inputs+=("web/$p"); done
  [ -z "$(find "${inputs[@]}" -newer "$stamp" -print -quit)" ]
}

web_build() {
  [ -f web/package.json ] || return 0
  local stamp="$BUILD_DIR/web-build.stamp"
  if web_up_to_date "$stamp"; then return 0; fi
  if ! command -v npm >/dev/null 2>&1; then
    echo "dev.sh: Node.js 20 or later with npm is needed to build the web interface" >&2
    exit 1
  fi
  # Taken before the build, so that an edit made while it runs is seen next time.
  mkdir -p "$BUILD_DIR"
  touch "$stamp.new"
  (
    cd web
    if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
      npm ci --no-audit --no-fund --loglevel=error
    fi
    npm run build --silent
  )
  mv "$stamp.new" "$stamp"
}

# build [target...]: every target when none is named.
build() {
  install_packages
  web_build
  # Configure every time (it is quick): folders added under src/ or tests/
  # are only picked up by a fresh configure.
  cmake -S . -B "$BUILD_DIR" -G Ninja ${ORVO_CMAKE_ARGS:-} >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target "$@"
  else
    cmake --build "$BUILD_DIR" --parallel "$(nproc)"
  fi
}

case "${1:-}" in
  build)
    build
    ;;
  test)
    PACKAGES+=("${TEST_PACKAGES[@]}")
    build
    # Type and accessibility checks of the interface, then its unit tests.
    if [ -f web/package.json ]; then (cd web && npm run check --silent && npm test --silent); fi
    ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 300
    # The interface in a real browser against the program just built.
    if [ -f web/package.json ]; then (cd web && ORVO_BUILD_DIR="$BUILD_DIR" npm run e2e --silent); fi
    ;;
  run)
    # The program only: the test and benchmark programs are left for build and test.
    build orvo
    shift
    exec "$BUILD_DIR/orvo" "$@"
    ;;
  *)
    echo "usage: ./dev.sh build|test|run" >&2
    exit 2
    ;;
esac
