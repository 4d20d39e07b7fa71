#!/bin/bash
# The window shell on an X display of its own:
#   run_shell_tests.sh <orvo> <test_shell> <shell_view_host> <module>
# Starts Xvfb (-displayfd), openbox and a private session bus, then checks
# the real program's main window (size, picture, close, single instance,
# restore of the saved geometry, minimum size), runs test_shell for the
# web views (with a fake notification daemon), and checks the tray item
# (a fake StatusNotifierWatcher, then its dbusmenu), the prompt window's
# global shortcut and the wake from sleep (a fake logind on a private
# system bus). Exits 77 (skipped) when the X tools are missing.
set -u
orvo=$1
views=$2
view_host=$3
module=$4
fakes=$(dirname "$0")/../support/fake_desktop_bus.py
for tool in Xvfb openbox xdotool xwininfo xprop import convert dbus-run-session dbus-daemon wmctrl python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
# The fakes need Debian's python3-gi, which another python3 first on PATH lacks.
gipy=
for p in python3 /usr/bin/python3; do
  "$p" -c 'from gi.repository import Gio' 2>/dev/null && { gipy=$p; break; }
done
[ -n "$gipy" ] || { echo "skipped: python3-gi is not installed"; exit 77; }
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
env -u DISPLAY "$orvo" >"$work/headless.log" 2>&1 &
orvo_pid=$!
pids+=($orvo_pid)
wait_health || fail "the headless program did not answer"
grep -qE 'gtk|webkit' /proc/$orvo_pid/maps && fail "the headless program mapped GTK or WebKit"
stop_orvo
DISPLAY=:4242 "$orvo" >"$work/nodisplay.log" 2>&1 &
orvo_pid=$!
pids+=($orvo_pid)
wait_health || fail "the program did not serve when the display could not be opened"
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
# Neither a StatusNotifierWatcher nor a system bus is there yet: one
# warning each, and the window runs on.
for_sni=$(grep -c 'WARN orvo:.*StatusNotifierWatcher' "$work/orvo.log")
for_sys=$(grep -c 'WARN orvo:.*system bus' "$work/orvo.log")
[ "$for_sni" = 1 ] && [ "$for_sys" = 1 ] || fail "warnings: $for_sni for the watcher, $for_sys for the system bus"

# 1b. The interface's file picker is the window shell's own dialog, over the
#     main window; Escape cancels it and the route answers no paths. A
#     second request meanwhile is refused.
"$gipy" -c 'import sys,urllib.request
r=urllib.request.Request("http://127.0.0.1:"+sys.argv[1]+"/api/v1/files/pick", data=b"{}", headers={"Content-Type":"application/json"})
print(urllib.request.urlopen(r, timeout=60).read().decode())' "$ORVO_PORT" >"$work/pick.out" 2>"$work/pick.err" &
pick_pid=$!
pids+=($pick_pid)
dialog=
for _ in $(seq 300); do
  dialog=$(xdotool search --onlyvisible --name '^Select files$' 2>/dev/null | head -1)
  [ -n "$dialog" ] && break
  sleep 0.1
done
[ -n "$dialog" ] || fail "no \"Select files\" dialog: $(cat "$work/pick.err")"
busy=$("$gipy" -c 'import sys,urllib.request,urllib.error
r=urllib.request.Request("http://127.0.0.1:"+sys.argv[1]+"/api/v1/files/pick-folder", data=b"{}", headers={"Content-Type":"application/json"})
try: urllib.request.urlopen(r, timeout=10)
except urllib.error.HTTPError as e: print(e.code, e.read().decode())' "$ORVO_PORT")
[ "$busy" = '409 {"error":"a file dialog is already open"}' ] || fail "a second dialog request gave: $busy"
xdotool windowactivate --sync "$dialog" key Escape
wait "$pick_pid" || fail "the pick request failed: $(cat "$work/pick.err")"
[ "$(cat "$work/pick.out")" = '{"paths":[]}' ] || fail "a cancelled pick answered $(cat "$work/pick.out")"
echo "ok: the file picker is the shell's dialog; Escape gives no paths; a second one meanwhile 409"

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
# The first close told that Orvo keeps running (no notification daemon runs
# yet, so the shell logs that it could not show it); a second close does not.
wmctrl -i -c "$win"
for _ in $(seq 100); do xwininfo -id "$win" | grep -q IsUnMapped && break; sleep 0.1; done
told=$(grep -c 'WARN orvo:.*the close notice was not shown' "$work/orvo.log")
[ "$told" = 1 ] || fail "the close notice was tried $told times"
echo "ok: the first close alone tells that Orvo keeps running"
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

# A fake D-Bus peer; prints "ready" once it owns its name.
start_fake() {
  local ready=$work/$1.ready
  "$gipy" "$fakes" "$1" "$work/$1.jsonl" >"$ready" 2>"$work/$1.err" &
  pids+=($!)
  for _ in $(seq 100); do grep -q ready "$ready" && return 0; sleep 0.05; done
  fail "the fake $1 did not start: $(cat "$work/$1.err")"
}

# 6. The web views: bridge, access table, scheme, app window, links, and
#    the notification commands against a fake daemon.
start_fake notifications
ORVO_TEST_NOTIFICATIONS=$work/notifications.jsonl "$views" || fail "test_shell failed"
echo "ok: web views and notifications"

# 7. The tray item on a fake StatusNotifierWatcher, driven through its
#    dbusmenu as a panel would.
exec 4>"$work/sysbus"
dbus-daemon --session --nofork --address="unix:dir=$work" --print-address=4 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/sysbus" ] && break; sleep 0.05; done
export DBUS_SYSTEM_BUS_ADDRESS=$(head -1 "$work/sysbus")
start_fake watcher
start_fake logind
mkdir -p "$work/xdg/applications"
printf '#!/bin/sh\necho "$1" >> %s\n' "$work/opened.txt" >"$work/recorder.sh"
chmod 700 "$work/recorder.sh"
printf '[Desktop Entry]\nType=Application\nName=Fake browser\nExec=%s %%u\nMimeType=x-scheme-handler/https;\n' \
  "$work/recorder.sh" >"$work/xdg/applications/fake-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n' >"$work/xdg/applications/mimeapps.list"
rm -f "$ORVO_HOME/window-state.json"
: >"$work/orvo.log"
XDG_DATA_HOME=$work/xdg ORVO_LOG="info,orvo_server::request_log=debug" \
  ORVO_DOCS_URL=https://docs.example.invalid/help ORVO_FEEDBACK_URL=https://issues.example.invalid/new start_orvo
win=$(main_window) || fail "no main window for the tray test"
for _ in $(seq 100); do [ -s "$work/watcher.jsonl" ] && break; sleep 0.1; done
item=$("$gipy" -c 'import json,sys; e=json.loads(open(sys.argv[1]).readline()); print(e["item"], e["path"])' \
  "$work/watcher.jsonl") || fail "no tray item registered with the watcher"
read -r service path <<<"$item"
layout=$("$gipy" "$fakes" layout "$service" "$path") || fail "no menu layout"
expected=$(printf 'Orvo \u2014 Running\nstandard\tShow Orvo\nstandard\tHide\nseparator\t\nstandard\tCheck for Updates...\nstandard\tHelp & Documentation\nstandard\tSend Feedback\nseparator\t\nstandard\tQuit Orvo')
[ "$layout" = "$expected" ] || fail "tray title and menu: $layout"
click() { "$gipy" "$fakes" click "$service" "$path" "$1" || fail "could not click $1"; }
mapped() { xwininfo -id "$1" | grep -q IsViewable; }
wait_until() { for _ in $(seq 100); do eval "$1" && return 0; sleep 0.1; done; return 1; }
[ "$(grep -c 'WARN orvo:' "$work/orvo.log")" = 0 ] || fail "warnings with every facility there: $(grep 'WARN orvo:' "$work/orvo.log")"
click "Hide"
wait_until "! mapped $win" || fail "Hide left the main window shown"
click "Show Orvo"
wait_until "mapped $win" || fail "Show Orvo did not show the main window"
xdotool windowminimize "$win"
wait_until "! mapped $win"
click "Show Orvo"
wait_until "mapped $win" || fail "Show Orvo did not restore the minimised window"
wait_until '[ "$(xdotool getactivewindow)" = "$win" ]' || fail "Show Orvo did not focus the main window"
click "Hide"
wait_until "! mapped $win"
click "Check for Updates..."
wait_until "mapped $win" || fail "Check for Updates... did not show the main window"
wait_until "grep -q 'uri=/api/v1/update/check' '$work/orvo.log'" || fail "the update hook did not run"
sleep 1
n=$(grep 'started processing request' "$work/orvo.log" | grep -c 'uri=/api/v1/update/check')
[ "$n" = 1 ] || fail "the update check ran $n times"
click "Help & Documentation"
click "Send Feedback"
wait_until '[ "$(wc -l <"$work/opened.txt" 2>/dev/null)" = 2 ]' || fail "the addresses did not reach the handler"
[ "$(cat "$work/opened.txt")" = "$(printf 'https://docs.example.invalid/help\nhttps://issues.example.invalid/new')" ] ||
  fail "opened: $(cat "$work/opened.txt")"
echo "ok: tray item, its menu and each entry"

# 8. Ctrl+Shift+Space makes, hides and shows the prompt window; after its
#    close button the next press makes it anew, centred.
prompt_window() {
  for _ in $(seq 100); do
    for w in $(xdotool search --onlyvisible --name '^Orvo$' 2>/dev/null); do
      [ "$w" != "$win" ] && { echo "$w"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
origin() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x "," y}'; }
check_prompt() {
  [ "$(geometry "$1")" = "600x320" ] || fail "the prompt window is $(geometry "$1")"
  IFS=, read -r px py <<<"$(origin "$1")"
  [ $((px - 500)) -le 20 ] && [ $((500 - px)) -le 20 ] && [ $((py - 340)) -le 40 ] && [ $((340 - py)) -le 40 ] ||
    fail "the prompt window is at $px,$py, not centred"
  xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE || fail "the prompt window is not above others"
  hints=$(xprop -id "$1" WM_NORMAL_HINTS)
  grep -q 'minimum size: 600 by 320' <<<"$hints" && grep -q 'maximum size: 600 by 320' <<<"$hints" ||
    fail "the prompt window can be resized: $hints"
  focus_wanted=$1
  wait_until '[ "$(xdotool getactivewindow)" = "$focus_wanted" ]' || fail "the prompt window has no focus"
}
xdotool windowactivate --sync "$win"
xdotool key ctrl+shift+space
prompt=$(prompt_window) || fail "Ctrl+Shift+Space opened no prompt window"
check_prompt "$prompt"
wait_until "grep -q 'uri=/prompt' '$work/orvo.log'" || fail "the prompt window did not load /prompt"
xdotool windowmove "$prompt" 100 100
sleep 0.5
moved=$(origin "$prompt")
xdotool key ctrl+shift+space
wait_until "! mapped $prompt" || fail "the second press did not hide the prompt window"
xdotool key ctrl+shift+space
wait_until "mapped $prompt" || fail "the third press did not show the prompt window"
sleep 0.3
[ "$(origin "$prompt")" = "$moved" ] || fail "the prompt window came back at $(origin "$prompt"), not $moved"
wmctrl -i -c "$prompt"
wait_until "! xwininfo -id $prompt >/dev/null 2>&1" || fail "the close button did not close the prompt window"
xdotool key ctrl+shift+space
prompt=$(prompt_window) || fail "no prompt window after its close"
check_prompt "$prompt"
echo "ok: prompt window made, hidden, shown where it was, made anew centred"
# Another shell cannot take the shortcut while this one holds it: one
# warning, and it runs on.
mkdir -p "$work/home2"
ORVO_HOME=$work/home2 "$view_host" "$ORVO_PORT" "$module" >"$work/second-shell.log" 2>&1 &
second=$!
pids+=($second)
wait_until "grep -q 'could not be claimed' '$work/second-shell.log'" || fail "no warning for a taken shortcut"
kill -0 "$second" || fail "the shell ended when its shortcut was taken"
[ "$(grep -c 'could not be claimed' "$work/second-shell.log")" = 1 ] || fail "more than one warning for the shortcut"
kill "$second"
wait "$second" 2>/dev/null
echo "ok: a taken shortcut warns once"

# 9. Wake from sleep: logind's PrepareForSleep(false) asks the server to
#    reconnect, once for three resumes within 5 s; a spoofed sender and
#    going to sleep do not.
sleep_signal() {
  gdbus call --address "$DBUS_SYSTEM_BUS_ADDRESS" -d org.freedesktop.login1 -o /org/freedesktop/login1 \
    -m org.orvo.Test.Sleep "$1" >/dev/null || fail "the fake logind did not answer"
}
resumes() { grep -c 'system resumed from sleep, triggering OrvoAI reconnect' "$work/orvo.log"; }
reconnects() { grep 'started processing request' "$work/orvo.log" | grep -c 'uri=/api/v1/orvoai/reconnect'; }
sleep_signal false
sleep 0.5
sleep_signal false
sleep 0.5
sleep_signal false
wait_until '[ "$(reconnects)" -ge 1 ]' || fail "no reconnect request reached the server"
sleep 5
gdbus emit --address "$DBUS_SYSTEM_BUS_ADDRESS" -o /org/freedesktop/login1 \
  -s org.freedesktop.login1.Manager.PrepareForSleep false >/dev/null
sleep_signal true
sleep 1
[ "$(resumes)" = 1 ] && [ "$(reconnects)" = 1 ] ||
  fail "resumes $(resumes), reconnects $(reconnects) after three resumes 0.5 s apart, a spoofed one and a sleep"
sleep_signal false
wait_until '[ "$(reconnects)" = 2 ]' || fail "a resume 5 s later did not reconnect"
echo "ok: wake from sleep (debounce, spoofed sender and sleep ignored)"

# 10. Quit Orvo ends the program with status 0 after the server's shutdown.
click "Quit Orvo"
wait "$orvo_pid"
rc=$?
[ $rc -eq 0 ] || fail "Quit Orvo ended the program with $rc"
grep -q 'received SIGTERM' "$work/orvo.log" || fail "Quit Orvo did not run the orderly shutdown"
echo "ok: Quit Orvo exits 0"

# 11. Without a session bus and without a system bus: one warning each for
#    the tray and the wake watch, and the window still opens.
: >"$work/orvo.log"
DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-session-bus DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus start_orvo
win=$(main_window) || fail "no main window without the buses"
wait_until "grep -q 'WARN orvo:.*system bus' '$work/orvo.log'" || fail "no warning for the missing system bus"
[ "$(grep -c 'WARN orvo:.*no session bus' "$work/orvo.log")" = 1 ] || fail "expected one warning about the session bus"
[ "$(grep -c 'WARN orvo:.*system bus' "$work/orvo.log")" = 1 ] || fail "expected one warning about the system bus"
stop_orvo
echo "ok: without the buses one warning each, and the window opens"
