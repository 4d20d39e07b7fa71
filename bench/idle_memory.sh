#!/usr/bin/env bash
# Idle resident memory of the built program, headless: starts it (it builds
# nothing) with a fresh data folder on a free loopback port, waits for
# /health, lets it settle, then reads /proc/<pid>/status and smaps_rollup.
# Beside it, in the same round, a reference process (idle_reference.cpp,
# compiled here) that loads the same shared libraries and idles. Prints each
# round and the min/median/max, and the program's threads by name.
#
#   bench/idle_memory.sh               # build/orvo, 3 rounds, 5 s settle
#   ORVO_BINARY=build-x/orvo ROUNDS=5 SETTLE=10 bench/idle_memory.sh
set -euo pipefail
cd "$(dirname "$0")/.."

BINARY=${ORVO_BINARY:-build/orvo}
ROUNDS=${ROUNDS:-3}
SETTLE=${SETTLE:-5}
[ -x "$BINARY" ] || { echo "idle_memory: no program at $BINARY (build it first)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
c++ -O2 -o "$work/idle_reference" bench/idle_reference.cpp -ldl

. bench/free_port.sh
field() { awk -v k="$1:" '$1 == k {print $2}' "$2"; }
# "rss anon file pss threads sos" in kB, kB, kB, kB, count, count
measure() {
  local p=$1
  echo "$(field VmRSS /proc/$p/status) $(field RssAnon /proc/$p/status) $(field RssFile /proc/$p/status)" \
       "$(field Pss /proc/$p/smaps_rollup) $(field Threads /proc/$p/status)" \
       "$(awk '$6 ~ /\.so/ {print $6}' /proc/$p/maps | sort -u | wc -l)"
}

ours=() refs=()
for round in $(seq 1 "$ROUNDS"); do
  home="$work/home$round"
  mkdir -p "$home"
  port=$(free_port)
  env -u DISPLAY -u WAYLAND_DISPLAY ORVO_PORT=$port ORVO_HOME=$home NO_COLOR=1 "$BINARY" >"$work/orvo$round.log" 2>&1 &
  pid=$!
  pids+=($pid)
  for _ in $(seq 1 400); do
    curl -fs "http://127.0.0.1:$port/health" >/dev/null 2>&1 && break
    sleep 0.05
  done
  sleep "$SETTLE"
  ours+=("$(measure $pid)")
  [ "$round" = 1 ] && threads=$(cat /proc/$pid/task/*/comm | sort | uniq -c | sort -rn)
  # The app sidecar channel's libraries come with its module, on the first call.
  [ "$round" = 1 ] && grpc_libs=$(awk '$6 ~ /lib(grpc|grpc\+\+|protobuf)\.so|orvo-sidecar-grpc/ {print $6}' /proc/$pid/maps | sort -u)
  libs=$(awk '$6 ~ /\.so/ {print $6}' /proc/$pid/maps | awk '!seen[$0]++')
  kill "$pid"; wait "$pid" 2>/dev/null || true

  # shellcheck disable=SC2086
  "$work/idle_reference" $libs >"$work/ref$round.log" 2>&1 &
  ref=$!
  pids+=($ref)
  sleep "$SETTLE"
  refs+=("$(measure $ref)")
  kill "$ref"; wait "$ref" 2>/dev/null || true
  echo "round $round: program rss/anon/file/pss kB, threads, .so: ${ours[-1]}; reference: ${refs[-1]} ($(cat "$work/ref$round.log"))"
done

# min/median/max in MiB of column $2 of the rows that follow.
stats() {
  local col=$1; shift
  printf '%s\n' "$@" | awk -v c="$col" '{print $c}' | sort -n |
    awk '{a[NR] = $1} END {printf "min %6.1f  median %6.1f  max %6.1f MiB", a[1] / 1024, a[int((NR + 1) / 2)] / 1024, a[NR] / 1024}'
}
summary() {
  local name=$1; shift
  local col label=(RSS RssAnon RssFile Pss)
  for col in 1 2 3 4; do
    printf '%-9s %-8s %s\n' "$name" "${label[col - 1]}" "$(stats "$col" "$@")"
  done
  printf '%-9s threads %s, .so files %s (round 1)\n' "$name" "$(echo "$1" | awk '{print $5}')" "$(echo "$1" | awk '{print $6}')"
}
summary program "${ours[@]}"
summary reference "${refs[@]}"
echo "program threads by name (round 1):"
echo "$threads"
echo "gRPC and Protocol Buffers libraries mapped (round 1): ${grpc_libs:-none}"
