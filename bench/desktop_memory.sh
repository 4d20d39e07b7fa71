#!/bin/bash
# The desktop's cost over a bare web view, on a display of its own (Xvfb,
# openbox, a private session bus):
#   bench/desktop_memory.sh [build folder]
# In turn: (1) the program in desktop mode; (2) the same program headless
# plus bench's bare_webview on the same page. For each: the time from the
# server's first answer until the window shows the page (the first screenshot with more than
# a few colours), and the summed PSS of every process (the program, the web
# and network processes), after the page has settled. Targets: PSS within
# 10% of the bare set-up, first paint at most 500 ms behind it.
set -u
build=$(cd "${1:-build}" && pwd)
for tool in Xvfb openbox xdotool xwininfo import convert dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 2; }
done
if [ -z "${ORVO_BENCH_BUS:-}" ]; then
  ORVO_BENCH_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
. "$(dirname "$0")/../tests/shell/virtual_desktop.sh"
display=$DISPLAY
export ORVO_HOME=$work/home ORVO_PORT=${ORVO_BENCH_PORT:-28795}
mkdir -p "$ORVO_HOME"

now_ms() { date +%s%3N; }
# Every process below $1, itself included.
tree() {
  local p=$1
  echo "$p"
  for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do tree "$c"; done
}
pss_kb() {
  local sum=0
  for p in "$@"; do
    for q in $(tree "$p"); do
      v=$(awk '/^Pss:/{print $2}' /proc/"$q"/smaps_rollup 2>/dev/null)
      sum=$((sum + ${v:-0}))
    done
  done
  echo $sum
}
# Milliseconds from $2 until a visible window named $1 shows a picture.
painted_after() {
  local name=$1 start=$2 w colours
  for _ in $(seq 600); do
    w=$(DISPLAY=$display xdotool search --onlyvisible --name "^$name\$" 2>/dev/null | head -1)
    if [ -n "$w" ]; then
      colours=$(DISPLAY=$display import -window "$w" png:- 2>/dev/null | convert png:- -format '%k' info: 2>/dev/null)
      if [ "${colours:-0}" -gt 8 ]; then echo $(($(now_ms) - start)); return; fi
    fi
    sleep 0.02
  done
  echo 99999
}
settle() { sleep "${ORVO_BENCH_SETTLE:-5}"; }

# 1. Desktop mode. Its window opens once the server answers; the time to
#    paint counts from then, as the bare view's counts from its start.
DISPLAY=$display "$build/orvo" >"$work/desktop.log" 2>&1 &
desktop=$!
pids+=($desktop)
wait_health || { echo "the desktop's server did not answer"; exit 1; }
start=$(now_ms)
desktop_paint=$(painted_after Orvo "$start")
settle
desktop_pss=$(pss_kb "$desktop")
kill "$desktop"; wait "$desktop" 2>/dev/null

# 2. Headless server plus the bare web view on the same page.
env -u DISPLAY "$build/orvo" >"$work/headless.log" 2>&1 &
server=$!
pids+=($server)
wait_health || { echo "the headless server did not answer"; exit 1; }
start=$(now_ms)
DISPLAY=$display "$build/bench/bare_webview" "http://localhost:$ORVO_PORT/" >/dev/null 2>&1 &
bare=$!
pids+=($bare)
bare_paint=$(painted_after Bare "$start")
settle
bare_pss=$(pss_kb "$server" "$bare")

ratio=$(awk -v a="$desktop_pss" -v b="$bare_pss" 'BEGIN{printf "%.3f", a / b}')
behind=$((desktop_paint - bare_paint))
printf 'desktop: PSS %d kB, first paint %d ms\n' "$desktop_pss" "$desktop_paint"
printf 'bare web view + headless server: PSS %d kB, first paint %d ms\n' "$bare_pss" "$bare_paint"
printf 'PSS ratio %s (target <= 1.10), first paint %d ms behind (target <= 500)\n' "$ratio" "$behind"
awk -v r="$ratio" 'BEGIN{exit !(r <= 1.10)}' && [ "$behind" -le 500 ]
