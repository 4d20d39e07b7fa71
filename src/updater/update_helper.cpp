#include "updater/update_helper.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/fs.h"
#include "core/uuid.h"
#include "updater/launch_image.h"

namespace orvo::updater {

namespace {

// $1 DEST, $2 STAGED, $3 STAGING, $4 OLD, $5 MARKER, $6 LOG, $7 PID,
// $8 VERSION, $9 PORT, ${10} the seconds the relaunched program has to
// listen on PORT, ${11} the marker's text.
constexpr std::string_view kScript = R"SH(#!/bin/sh
DEST=$1; STAGED=$2; STAGING=$3; OLD=$4; MARKER=$5; LOG=$6; PID=$7; VERSION=$8; PORT=$9
shift 9
READY=$1; MARKER_JSON=$2
mkdir -p "$(dirname -- "$LOG")" 2>/dev/null
log() { printf '[%s] %s\n' "$(date '+%Y-%m-%dT%H:%M:%S')" "$1" >> "$LOG" 2>/dev/null; }
mark() {
  mkdir -p "$(dirname -- "$MARKER")" 2>/dev/null
  printf '%s' "$1" > "$MARKER" 2>/dev/null
}
launch() {
  "$DEST/orvo" </dev/null >/dev/null 2>&1 &
  NEWPID=$!
}
listening() {
  hex=$(printf '%04X' "$PORT")
  cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | grep -q ":$hex [0-9A-F:]* 0A "
}
fail() {
  log "FAILED: $1 — rolling back"
  if [ -n "$NEWPID" ]; then kill "$NEWPID" 2>/dev/null; wait "$NEWPID" 2>/dev/null; fi
  if [ -e "$OLD" ]; then
    rm -rf -- "$DEST" 2>/dev/null
    if mv -- "$OLD" "$DEST" 2>/dev/null; then
      mark "$MARKER_JSON"
      NEWPID=
      launch
    else
      log "restore failed; the previous version is at $OLD"
      mark "{\"error\":\"Update failed and the previous version could not be restored; it is at $(printf '%s' "$OLD" | sed 's/[\\"]/\\&/g')\"}"
    fi
  else
    rm -rf -- "$DEST" 2>/dev/null
    mark "$MARKER_JSON"
  fi
  rm -rf -- "$STAGING" 2>/dev/null
  rm -f -- "$0" 2>/dev/null
  exit 1
}
NEWPID=
log "waiting for pid $PID to exit"
while kill -0 "$PID" 2>/dev/null; do sleep 0.2; done
log "pid $PID gone, swapping"
if [ -e "$DEST" ]; then
  mv -- "$DEST" "$OLD" || fail "move-aside current app"
fi
mv -- "$STAGED" "$DEST" || fail "move staged app into place"
GOT=$("$DEST/orvo" --version 2>>"$LOG")
[ "$GOT" = "Orvo $VERSION" ] || fail "version probe"
log "swap OK, relaunching"
launch
i=0
while ! listening; do
  kill -0 "$NEWPID" 2>/dev/null || fail "relaunched program exited"
  i=$((i + 1))
  [ "$i" -le $((READY * 5)) ] || fail "relaunched program not listening after ${READY}s"
  sleep 0.2
done
rm -rf -- "$OLD" "$STAGING" 2>/dev/null
log "update complete"
rm -f -- "$0" 2>/dev/null
exit 0
)SH";

std::string sys_text(int e) { return std::strerror(e); }

}  // namespace

std::string_view helper_script() { return kScript; }

std::vector<std::string> helper_arguments(const HelperArgs& a) {
    return {a.dest.string(),    a.staged.string(),       a.staging.string(),
            a.old.string(),     a.marker.string(),       a.log.string(),
            std::to_string(a.pid), a.version,            std::to_string(a.port),
            std::to_string(a.ready_seconds), std::string(kFailureMarkerJson)};
}

std::expected<void, UpdateError> spawn_update_helper(const HelperArgs& args, const std::filesystem::path& dir) {
    const auto path = dir / ("orvo-update-helper-" + core::new_uuid_v4() + ".sh");
    if (auto failed = core::write_new_file(path, helper_script(), 0700))
        return std::unexpected(UpdateError::io(sys_text(*failed)));

    std::vector<std::string> argv_text = {"/bin/sh", path.string()};
    for (auto& a : helper_arguments(args)) argv_text.push_back(std::move(a));
    auto argv = as_pointers(argv_text);
    // The program it relaunches gets the environment this one was given.
    auto env_text = launch_environment();
    auto envp = as_pointers(env_text);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int target : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target ? O_WRONLY : O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Our descriptors (the listener above all) must not reach the helper
    // and the program it relaunches.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        ::unlink(path.c_str());
        return std::unexpected(UpdateError::message("spawn update helper: " + sys_text(rc)));
    }
    return {};
}

}  // namespace orvo::updater
