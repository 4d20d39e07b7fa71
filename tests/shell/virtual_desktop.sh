# Sourced by the window-shell tests and the desktop benchmark: an X desktop of
# their own. Starts Xvfb on a free display (-displayfd) and openbox on it, and
# sets what WebKitGTK needs there. Leaves $work (a temporary folder), $pids
# (the processes started, for callers to add to) and DISPLAY, and
# `wait_health`, which waits until the program on $ORVO_PORT answers /health
# (false after 15 s). On exit every
# process in $pids is stopped and $work removed. Callers re-run themselves
# under dbus-run-session first, for a private session bus.
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$work/display")
openbox >/dev/null 2>&1 &
pids+=($!)
export WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 GDK_BACKEND=x11
unset WAYLAND_DISPLAY

wait_health() {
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
