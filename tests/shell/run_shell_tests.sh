#!/bin/bash
# The window shell on an X display of its own:
#   run_shell_tests.sh <orvo> <test_shell>
# Starts Xvfb (-displayfd), openbox and a private session bus, then checks
# the real program's main window (size, picture, close, single instance,
# restore of the saved geometry, minimum size) and runs test_shell for the
# web views. Exits 77 (skipped) when the X tools are missing.
set -u
orvo=$1
views=$2
for tool in Xvfb openbox xdotool xwininfo import convert dbus-run-session wmctrl python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
if [ -z "${ORVO_SHELL_TEST_BUS:-}" ]; then
  ORVO_SHELL_TEST_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

. "$(dirname "$0")/virtual_desktop.sh"
fail() { echo "FAIL: $*"; [ -f "$work/orvo.log" ] && tail -20 "$work/orvo.log"; exit 1; }

export ORVO_HOME=$work/home
export ORVO_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$ORVO_HOME"

# The visible main window's id, once there is one.
main_window() {
  for _ in $(seq 600); do
    w=$(xdotool search --onlyvisible --name '^Orvo$' 2>/dev/null | head -1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
geometry() { xwininfo -id "$1" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}'; }
start_orvo() {
  "$orvo" >>"$work/orvo.log" 2>&1 &
  orvo_pid=$!
  pids+=($orvo_pid)
}
stop_orvo() {
  kill "$orvo_pid"
  wait "$orvo_pid"
  local rc=$?
  [ $rc -eq 0 ] || fail "SIGTERM ended the program with $rc"
}

# 0. Without a display the program serves headless and maps no GTK or
#    WebKit; with a display GTK cannot open it warns once and serves.
health() {
  for _ in $(seq 300); do
    if exec 5<>"/dev/tcp/127.0.0.1/$ORVO_PORT" 2>/dev/null; then
      printf 'GET /health HTTP/1.0\r\n\r\n' >&5
      grep -q '"status":"ok"' <&5 && { exec 5<&-; return 0; }
      exec 5<&-
    fi
    sleep 0.05
  done
  return 1
}
env -u DISPLAY "$orvo" >"$work/headless.log" 2>&1 &
orvo_pid=$!
pids+=($orvo_pid)
health || fail "the headless program did not answer"
grep -qE 'gtk|webkit' /proc/$orvo_pid/maps && fail "the headless program mapped GTK or WebKit"
stop_orvo
DISPLAY=:4242 "$orvo" >"$work/nodisplay.log" 2>&1 &
orvo_pid=$!
pids+=($orvo_pid)
health || fail "the program did not serve when the display could not be opened"
[ "$(grep -c 'WARN.*display' "$work/nodisplay.log")" = 1 ] || fail "expected one warning about the display"
stop_orvo
echo "ok: headless without GTK; one warning for a display that cannot be opened"

# 1. The first start: "Orvo" at 1280 x 860, showing the interface.
start_orvo
win=$(main_window) || fail "no main window"
[ "$(geometry "$win")" = "1280x860" ] || fail "main window is $(geometry "$win"), not 1280x860"
for _ in $(seq 100); do
  import -window root "$work/screen.png" 2>/dev/null
  eval "$(xwininfo -id "$win" | awk '/Absolute upper-left X/{print "x=" $4} /Absolute upper-left Y/{print "y=" $4}')"
  colours=$(convert "$work/screen.png" -crop "1280x860+$x+$y" +repage -format '%k' info:)
  [ "$colours" -gt 8 ] && break
  sleep 0.2
done
[ "$colours" -gt 8 ] || fail "the main window is blank ($colours colours)"
echo "ok: main window 1280x860 with the interface ($colours colours)"

# 2. The minimum size holds.
xdotool windowsize "$win" 300 200
sleep 0.5
read -r w h <<<"$(geometry "$win" | tr x ' ')"
[ "$w" -ge 800 ] && [ "$h" -ge 600 ] || fail "the window shrank to ${w}x${h}"
xdotool windowsize "$win" 1280 860
for _ in $(seq 50); do [ "$(geometry "$win")" = "1280x860" ] && break; sleep 0.1; done
echo "ok: minimum size ${w}x${h}"

# 3. Close hides the window; the program runs on and the state is saved.
wmctrl -i -c "$win"
for _ in $(seq 100); do xwininfo -id "$win" | grep -q IsUnMapped && break; sleep 0.1; done
xwininfo -id "$win" | grep -q IsUnMapped || fail "close did not hide the main window"
kill -0 "$orvo_pid" || fail "the program ended on close"
state=$(cat "$ORVO_HOME/window-state.json" 2>/dev/null)
[[ "$state" =~ ^\{\"main\":\{\"x\":-?[0-9.]+,\"y\":-?[0-9.]+,\"width\":1280\.0,\"height\":860\.0\}\}$ ]] ||
  fail "window-state.json holds: $state"
echo "ok: close hides, window-state.json = $state"

# 4. A second launch exits 0 at once and shows the hidden window.
"$orvo" >"$work/second.log" 2>&1
rc=$?
[ $rc -eq 0 ] || fail "the second launch exited $rc"
grep -qE "listening|Server is ready|starting Orvo server thread" "$work/second.log" && fail "the second launch started a server"
win=$(main_window) || fail "the second launch did not show the window"
echo "ok: second launch exited 0 and showed the window"
stop_orvo

# 5. A restart restores the saved size (single-object form too); an entry
#    399 wide is not restored.
printf '{"x":100,"y":80,"width":900,"height":700}' >"$ORVO_HOME/window-state.json"
start_orvo
win=$(main_window) || fail "no main window after the restart"
[ "$(geometry "$win")" = "900x700" ] || fail "restored as $(geometry "$win"), not 900x700"
stop_orvo
printf '{"main":{"x":0,"y":0,"width":399,"height":700}}' >"$ORVO_HOME/window-state.json"
start_orvo
win=$(main_window) || fail "no main window after the second restart"
[ "$(geometry "$win")" = "1280x860" ] || fail "a 399-wide entry gave $(geometry "$win")"
stop_orvo
echo "ok: restore of 900x700; 399 wide gives the default"

# 6. The web views: bridge, access table, scheme, app window, links.
"$views" || fail "test_shell failed"
echo "ok: web views"
