#!/usr/bin/env bash
# Orvo developer entry point.
#   ./dev.sh build   install what is missing, configure and build (program: build/orvo)
#   ./dev.sh test    build, then run every part of the tests (the interface's
#                    checks and unit tests, the C++ tests, the browser tests),
#                    each even when one before it failed; fails naming every
#                    part that did, and prints each part's time
#   ./dev.sh format-check [BASE]
#                    the formatting of what a change touches, against BASE
#                    (default: the merge base with main or origin/main, else
#                    the last commit); also a part of ./dev.sh test
#   ./dev.sh run     build the program and the interface only, then start it
#                    (headless where there is no display)
#   ./dev.sh fuzz [target] [seconds]
#                    build the fuzz targets (fuzz/, clang 16, own folder build-fuzz)
#                    and run one or all of them for that long (default 30 s each)
#   ./dev.sh vm-image  build the guest daemon and the VM sidecar image
#                    (build/vm/orvo-vm.x64.img and .kernel)
#   ./dev.sh vm-rootfs make a small busybox root filesystem at vm/build/rootfs.img
#   ./dev.sh sanitize address,undefined|thread [ctest arguments...]
#                    build with the sanitizers in build-asan or build-tsan and
#                    run the tests there (thread: every program that starts
#                    threads but app, desktop and shell; see README.md)
set -euo pipefail
cd "$(dirname "$0")"

# The compiler cache keys on paths relative to the checkout, so that a clone
# in another folder (a CI runner's) hits what an earlier clone compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

# The one list of Debian 12 packages the build and the tests need.
PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache mold
  # the program's own link: lld lays its functions out in the recorded order
  # (cmake/function_order), which mold 1.10 cannot
  lld
  libboost1.81-dev libssl-dev libcurl4-openssl-dev libsqlite3-dev
  libspdlog-dev libfmt-dev nlohmann-json3-dev libhowardhinnant-date-dev libxxhash-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libyaml-cpp-dev libicu-dev libre2-dev
  # pdftotext: the file tool reads PDF text through it, in a child process
  poppler-utils
  libcrypt-dev libsecret-1-dev
  # the os tool's desktop resources: the organizer's data server, online
  # accounts and the file index
  libecal2.0-dev libebook1.2-dev libedataserver1.2-dev libgoa-1.0-dev libtracker-sparql-3.0-dev
  # package files: their gzip-compressed tar archives, and the key pairs a
  # build makes for itself when it is given no package keys
  libarchive-dev openssl
  # the wire contract's generator (contract/generate.py), run by the build
  python3
  bubblewrap libseccomp-dev
  # the VM: the root filesystem's zstd download, QEMU, and what the guest
  # images are made of (busybox, the Debian kernel, cpio, mkfs.ext4)
  libzstd-dev qemu-system-x86 linux-image-amd64 busybox-static cpio e2fsprogs zstd
  zlib1g-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
  wrk tzdata ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # the window shell's own packaged copy of the interface, stored Brotli-compressed
  libbrotli-dev
  libayatana-appindicator3-dev libkeybinder-3.0-dev libnotify-dev
  # desktop automation: input through XTest, the screen capture's PNG and JPEG,
  # other programs' interface elements over the accessibility bus
  libx11-dev libxtst-dev libpng-dev libjpeg62-turbo-dev libatspi2.0-dev
  # only a Recommends of WebKitGTK, which aborts without a DRI driver
  libgl1-mesa-dri
  # xdg-settings: the desktop's default web browser, which the browser
  # extension's connections are matched against
  xdg-utils
  # documents: the Word writer's zip packing and the spreadsheet writer, and
  # fontconfig, which finds the installed fonts a PDF's text needs
  libzip-dev libxlsxwriter-dev libfontconfig-dev
  # apps: the gRPC channel to each app's sidecar, generated from src/proto
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
)
# Needed by the tests only: the browser of the interface's browser test,
# and the X server, window manager and X tools of the window shell's test,
# with python3-gi for its fakes of the desktop's D-Bus peers.
TEST_PACKAGES=(chromium
  # the formatting check of the C++ files a change touches (.clang-format)
  clang-format
  # the JSON Schema validator's test cases (draft 7)
  json-schema-test-suite
  xvfb openbox xdotool x11-utils wmctrl imagemagick dbus-x11 python3-gi
  # the document tests read Word files and workbooks back with these, and
  # draw a PDF's Chinese table cells with this font (the compiler has none)
  python3-docx python3-openpyxl fonts-wqy-zenhei
  # the os tool's desktop resources on a private bus: the Secret Service
  # (and secret-tool to look at it; the agent tool's memory keeps
  # credential-shaped values there too), the organizer's data server, the
  # file miner
  gnome-keyring libsecret-tools evolution-data-server tracker-miner-fs
  # the music library: Tracker's SPARQL endpoint (tracker3) holds the index,
  # and mpv with its MPRIS plugin is the player that opens a track
  tracker mpv mpv-mpris
  # the status area's fake items serve their menus through libdbusmenu
  gir1.2-dbusmenu-glib-0.4
  # the shipped office plugin's one real conversion of a deck to a PDF
  libreoffice-impress-nogui
  # the desktop resources: the accessibility bus, the clipboard, alerts, speech
  at-spi2-core dbus-daemon xclip zenity espeak-ng
)
# Needed by the fuzz targets only: clang 16 with libFuzzer and the sanitizers
# (llvm-16 for the symbolizer of their reports).
FUZZ_PACKAGES=(clang-16 libfuzzer-16-dev libclang-rt-16-dev llvm-16)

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
WEB_INPUTS=(src static package.json package-lock.json svelte.config.js vite.config.ts tsconfig.json ../contract)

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

# The peers the tests run against come from committed lock files, each
# installed again only when its lock changed: the MCP peers (reference
# servers, the SDK client, the conformance suite and the Node.js 22 it
# needs) in tests/mcp-peers, the tunnel hub's WebSocket server and Yamux
# client in tests/tunnel-peers.
peers_install() {
  local dir=$1
  [ -f "$dir/package-lock.json" ] || return 0
  command -v npm >/dev/null 2>&1 || { echo "dev.sh: npm is needed for the peers in $dir" >&2; exit 1; }
  if [ ! -f "$dir/node_modules/.package-lock.json" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

# The document renderer's packages (the Typst and TypeScript compilers),
# from the committed lock file in src/render/node, installed again only when
# the lock changed; the build links them beside the program.
render_node_install() {
  peers_install src/render/node
}

# The local ES-module mirror the component-page browser test loads React
# from (tests/support/esm-mirror): React 18.3.1 from its lock file, bundled
# by esbuild into dist/ again when the lock or the build script changed.
esm_mirror_install() {
  local dir=tests/support/esm-mirror
  [ -f "$dir/package-lock.json" ] || return 0
  peers_install "$dir"
  if [ ! -f "$dir/dist/react.mjs" ] || [ "$dir/build.mjs" -nt "$dir/dist/react.mjs" ] || [ "$dir/package-lock.json" -nt "$dir/dist/react.mjs" ]; then
    (cd "$dir" && npm run build --silent)
  fi
}

mcp_peers_install() {
  peers_install tests/mcp-peers
  peers_install tests/tunnel-peers
}

# build [target...]: every target when none is named. ORVO_JOBS caps the
# parallel compile jobs (default: every core).
build() {
  install_packages
  web_build
  render_node_install
  # Configure every time (it is quick): folders added under src/ or tests/
  # are only picked up by a fresh configure.
  cmake -S . -B "$BUILD_DIR" -G Ninja ${ORVO_CMAKE_ARGS:-} >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build "$BUILD_DIR" --parallel "${ORVO_JOBS:-$(nproc)}" --target "$@"
  else
    cmake --build "$BUILD_DIR" --parallel "${ORVO_JOBS:-$(nproc)}"
  fi
}

# ./dev.sh fuzz [target] [seconds]: each target first runs every input of
# its seed corpus (fuzz/corpus/<target>/) once, then fuzzes for the given
# time. New inputs, logs and crash artifacts stay in the build folder
# (runs/<target>/). Fails when any target crashes, leaks, times out, runs out
# of memory or trips a sanitizer. ORVO_FUZZ_JOBS runs that many targets at
# once (default 1). ORVO_FUZZ_ROUND=N fuzzes in rounds of N seconds instead,
# and stops a target after a round that added nothing to its corpus (the
# given time is then the longest).
fuzz() {
  local target="" seconds=30
  if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
    seconds=$1
  else
    target=${1:-}
    seconds=${2:-30}
  fi
  [ "$target" = all ] && target=""
  PACKAGES+=("${FUZZ_PACKAGES[@]}")
  install_packages
  local dir=${ORVO_FUZZ_BUILD_DIR:-build-fuzz}
  cmake -S fuzz -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
  local targets=()
  if [ -n "$target" ]; then
    if [ ! -f "fuzz/fuzz_$target.cpp" ]; then
      echo "dev.sh: no fuzz target '$target' (fuzz/fuzz_$target.cpp)" >&2
      exit 2
    fi
    targets=("$target")
    cmake --build "$dir" --parallel "$(nproc)" --target "fuzz_$target"
  else
    for f in fuzz/fuzz_*.cpp; do
      f=${f#fuzz/fuzz_}
      targets+=("${f%.cpp}")
    done
    cmake --build "$dir" --parallel "$(nproc)"
  fi

  local jobs=${ORVO_FUZZ_JOBS:-1} round=${ORVO_FUZZ_ROUND:-0} failed=() t
  # Reports name functions and lines through llvm-symbolizer.
  export PATH="/usr/lib/llvm-16/bin:$PATH"
  run_one() {
    local t=$1 run="$dir/runs/$1"
    mkdir -p "$run/corpus" "$run/artifacts"
    local args=(-rss_limit_mb=2048 -timeout=10 -artifact_prefix="$run/artifacts/")
    [ -f "fuzz/dict/$t.dict" ] && args+=(-dict="fuzz/dict/$t.dict")
    {
      echo "== $t: seed corpus"
      if [ -d "fuzz/corpus/$t" ] && [ -n "$(ls -A "fuzz/corpus/$t")" ]; then
        "$dir/fuzz_$t" "${args[@]}" "fuzz/corpus/$t"/* || return 1
      fi
      if [ "$round" -le 0 ]; then
        echo "== $t: fuzzing for ${seconds}s"
        "$dir/fuzz_$t" "${args[@]}" -max_total_time="$seconds" -print_final_stats=1 \
          "$run/corpus" "fuzz/corpus/$t" || return 1
        return 0
      fi
      local spent=0 before after step
      while [ "$spent" -lt "$seconds" ]; do
        step=$(( seconds - spent < round ? seconds - spent : round ))
        before=$(find "$run/corpus" -type f | wc -l)
        echo "== $t: fuzzing for ${step}s (${spent}s of at most ${seconds}s done)"
        "$dir/fuzz_$t" "${args[@]}" -max_total_time="$step" -print_final_stats=1 \
          "$run/corpus" "fuzz/corpus/$t" || return 1
        spent=$(( spent + step ))
        after=$(find "$run/corpus" -type f | wc -l)
        if [ "$after" -eq "$before" ]; then
          echo "== $t: the corpus stopped growing after ${spent}s"
          break
        fi
      done
    } >"$run/log.txt" 2>&1
  }
  report() {
    local t=$1 status=$2
    if [ "$status" -eq 0 ]; then
      echo "dev.sh fuzz: $t ok ($(grep -o 'Done [0-9]* runs' "$dir/runs/$t/log.txt" | tail -1))"
    else
      echo "dev.sh fuzz: $t FAILED; log: $dir/runs/$t/log.txt, artifacts: $dir/runs/$t/artifacts/" >&2
      tail -n 40 "$dir/runs/$t/log.txt" >&2
      failed+=("$t")
    fi
  }
  local pids=() names=() i
  for t in "${targets[@]}"; do
    run_one "$t" &
    pids+=($!)
    names+=("$t")
    if [ ${#pids[@]} -ge "$jobs" ]; then
      if wait "${pids[0]}"; then report "${names[0]}" 0; else report "${names[0]}" 1; fi
      pids=("${pids[@]:1}")
      names=("${names[@]:1}")
    fi
  done
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then report "${names[$i]}" 0; else report "${names[$i]}" 1; fi
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "dev.sh fuzz: failed: ${failed[*]}" >&2
    exit 1
  fi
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
      # Every test program that starts threads, but those whose threads live
      # in uninstrumented GTK, WebKitGTK and AT-SPI (app, desktop, shell; see
      # README.md).
      dir=build-tsan
      tests=${ORVO_SANITIZE_TESTS:-core;net;server;agent;ai;channels;workflow;qapp;vm;comm;platform;browser;voice;render;updater;sandbox;db;auth;tools;mcp} ;;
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
  export LSAN_OPTIONS="$common:suppressions=$PWD/cmake/lsan.supp:print_suppressions=0"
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

# format_check [BASE]: the formatting of what a change touches, so that the
# files nobody touched are left as they are. The change is the difference
# between BASE and the work tree (commits, edits not committed yet and new
# files). BASE defaults to the merge base with main (or origin/main); on main
# itself, or without either, to the last commit's first parent, so that a
# merge is checked whole. C++ files (.clang-format, Debian's clang-format):
# the lines the change adds or alters. Interface files (web/.prettierrc,
# web/.prettierignore, the prettier of web's devDependencies): a new file, or
# one that was prettier-clean at BASE, must still be. Fails with the files
# and the command that formats them.
format_check() {
  local base=${1:-${ORVO_FORMAT_BASE:-}} ref mb
  if [ -z "$base" ]; then
    for ref in main origin/main; do
      mb=$(git merge-base HEAD "$ref" 2>/dev/null) || continue
      if [ "$mb" != "$(git rev-parse HEAD)" ]; then base=$mb; break; fi
    done
  fi
  if [ -z "$base" ]; then
    base=$(git rev-parse --verify --quiet 'HEAD^') || {
      echo "dev.sh format-check: no commit before this one; nothing to compare"
      return 0
    }
  fi
  git rev-parse --verify --quiet "$base^{commit}" >/dev/null || {
    echo "dev.sh format-check: '$base' names no commit" >&2
    return 2
  }
  local changed=() new=() f
  mapfile -t changed < <(git diff --name-only --diff-filter=AMR "$base" --)
  mapfile -t new < <(git ls-files --others --exclude-standard)
  local cxx=() cxx_new=() web=() bad=() fixes=()
  for f in "${changed[@]}" "${new[@]}"; do
    [ -f "$f" ] || continue
    case "$f" in
      *.cpp | *.cc | *.h | *.hpp) cxx+=("$f") ;;
      web/*.ts | web/*.js | web/*.mjs | web/*.svelte | web/*.css | web/*.html | web/*.json) web+=("$f") ;;
    esac
  done
  for f in "${new[@]}"; do
    case "$f" in *.cpp | *.cc | *.h | *.hpp) cxx_new+=("$f") ;; esac
  done
  if [ ${#cxx[@]} -gt 0 ]; then
    command -v clang-format-diff >/dev/null || { echo "dev.sh format-check: clang-format is not installed (apt-get install clang-format)" >&2; return 2; }
    local tracked=() out
    for f in "${cxx[@]}"; do
      [[ " ${cxx_new[*]} " == *" $f "* ]] || tracked+=("$f")
    done
    if [ ${#tracked[@]} -gt 0 ]; then
      # The whole diff, so that a moved file pairs with its old name and only
      # the lines it changed are checked (a path list would show it as new).
      out=$(git diff -U0 -M --no-color "$base" | clang-format-diff -p1 -regex '.*\.(cpp|cc|h|hpp)') || return 2
      local lines=()
      mapfile -t lines < <(printf '%s\n' "$out" | sed -n 's|^+++ \(b/\)\?||p' | cut -f1 | sort -u)
      if [ ${#lines[@]} -gt 0 ]; then
        bad+=("${lines[@]}")
        fixes+=("git diff -U0 -M --no-color $base | clang-format-diff -p1 -i -regex '.*\\.(cpp|cc|h|hpp)'")
      fi
    fi
    local unformatted=()
    for f in "${cxx_new[@]}"; do
      clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
    done
    if [ ${#unformatted[@]} -gt 0 ]; then
      bad+=("${unformatted[@]}")
      fixes+=("clang-format -i ${unformatted[*]}")
    fi
  fi
  if [ ${#web[@]} -gt 0 ]; then
    [ -x web/node_modules/.bin/prettier ] || { echo "dev.sh format-check: web/node_modules has no prettier (cd web && npm ci)" >&2; return 2; }
    local checked=() rel
    for f in "${web[@]}"; do
      rel=${f#web/}
      if git cat-file -e "$base:$f" 2>/dev/null; then
        # A file that was not clean before the change is not held to it.
        git show "$base:$f" | (cd web && node_modules/.bin/prettier --stdin-filepath "$rel" --check >/dev/null 2>&1) ||
          continue
      fi
      checked+=("$rel")
    done
    if [ ${#checked[@]} -gt 0 ]; then
      local dirty=()
      mapfile -t dirty < <(cd web && node_modules/.bin/prettier --list-different --ignore-unknown "${checked[@]}")
      if [ ${#dirty[@]} -gt 0 ]; then
        bad+=("${dirty[@]/#/web/}")
        fixes+=("(cd web && npx prettier --write ${dirty[*]})")
      fi
    fi
  fi
  if [ ${#bad[@]} -gt 0 ]; then
    echo "dev.sh format-check: these files of the change (against $base) are not formatted:" >&2
    printf '  %s\n' "${bad[@]}" >&2
    echo "dev.sh format-check: format them with:" >&2
    printf '  %s\n' "${fixes[@]}" >&2
    return 1
  fi
  echo "dev.sh format-check: ${#cxx[@]} C++ and ${#web[@]} interface files changed against $base are formatted"
}

# test_part NAME COMMAND...: runs one part of `./dev.sh test` and notes its
# time and, when it fails, its name; test_summary prints both and fails when
# any part did.
test_failed=()
test_times=()
test_part() {
  local name=$1 started=$SECONDS rc=0
  shift
  echo "dev.sh test: $name"
  "$@" || rc=$?
  local took=$((SECONDS - started))
  test_times+=("$name: $took s")
  if [ "$rc" -eq 0 ]; then
    echo "dev.sh test: $name passed ($took s)"
  else
    echo "dev.sh test: $name FAILED with exit code $rc ($took s)" >&2
    test_failed+=("$name")
  fi
}

test_summary() {
  local t
  echo "dev.sh test: times:"
  for t in "${test_times[@]}"; do echo "  $t"; done
  if [ ${#test_failed[@]} -gt 0 ]; then
    local list
    printf -v list '%s, ' "${test_failed[@]}"
    echo "dev.sh test: failed: ${list%, }" >&2
    exit 1
  fi
  echo "dev.sh test: every part passed"
}

case "${1:-}" in
  build)
    build
    ;;
  test)
    PACKAGES+=("${TEST_PACKAGES[@]}")
    build
    mcp_peers_install
    esm_mirror_install
    # Every part runs, whichever failed before it; the run fails naming them.
    test_part "formatting" format_check
    if [ -f web/package.json ]; then
      # Type and accessibility checks of the interface, then its unit tests.
      test_part "interface checks" bash -c 'cd web && npm run check --silent'
      test_part "interface unit tests" bash -c 'cd web && npm test --silent'
    fi
    test_part "C++ tests" ctest --test-dir "$BUILD_DIR" --output-on-failure \
      --parallel "${ORVO_TEST_JOBS:-$(nproc)}" --timeout 300
    # The interface in a real browser against the program just built.
    if [ -f web/package.json ]; then
      test_part "browser tests" bash -c 'cd web && ORVO_BUILD_DIR="$1" npm run e2e --silent' _ "$BUILD_DIR"
    fi
    test_summary
    ;;
  format-check)
    format_check "${2:-}"
    ;;
  run)
    # The program only: the test and benchmark programs are left for build and test.
    build orvo
    shift
    exec "$BUILD_DIR/orvo" "$@"
    ;;
  fuzz)
    shift
    fuzz "$@"
    ;;
  sanitize)
    shift
    sanitize "$@"
    ;;
  vm-image)
    install_packages
    cmake -S . -B "$BUILD_DIR" -G Ninja ${ORVO_CMAKE_ARGS:-} >/dev/null
    cmake --build "$BUILD_DIR" --parallel "${ORVO_JOBS:-$(nproc)}" --target orvo-guestd
    vm/build-image.sh image "$BUILD_DIR/vm" "$BUILD_DIR/orvo-guestd"
    ;;
  vm-rootfs)
    install_packages
    vm/build-image.sh rootfs vm/build/rootfs.img
    ;;
  *)
    echo "usage: ./dev.sh build|test|format-check [base]|run|fuzz [target] [seconds]|sanitize address,undefined|thread|vm-image|vm-rootfs" >&2
    exit 2
    ;;
esac
