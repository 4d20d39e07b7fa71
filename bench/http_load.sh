#!/usr/bin/env bash
# Load on the running program: starts the built binary (it builds nothing) on
# a free loopback port with a temporary data folder, and the minimal Beast
# server of bench/reference_http_server.cpp on another (and the epoll
# responder of bench/reference_epoll_server.cpp on a third), then runs wrk
# against GET /health of each, alternating: the 1/10/100-connection ladder
# once, then RUNS rounds at 64 connections with the median, min and max of
# each and the ratio of the medians. Stops them all at the end.
#
#   bench/http_load.sh                 # build/orvo, 5 s per run, 5 rounds
#   ORVO_BINARY=build-x/orvo DURATION=10s RUNS=7 bench/http_load.sh
#   REFERENCE= EPOLL_REFERENCE= bench/http_load.sh      # ours only
set -euo pipefail
cd "$(dirname "$0")/.."

BINARY=${ORVO_BINARY:-build/orvo}
DURATION=${DURATION:-5s}
THREADS=${THREADS:-4}
RUNS=${RUNS:-5}
REFERENCE=${REFERENCE-build/bench/reference_http_server}
REFERENCE_THREADS=${REFERENCE_THREADS:-2}
EPOLL_REFERENCE=${EPOLL_REFERENCE-build/bench/reference_epoll_server}
EPOLL_THREADS=${EPOLL_THREADS:-$REFERENCE_THREADS}

[ -x "$BINARY" ] || { echo "http_load: no program at $BINARY (build it first)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "http_load: wrk is not installed" >&2; exit 1; }

. bench/free_port.sh
port=$(free_port) || { echo "http_load: no free port" >&2; exit 1; }

home=$(mktemp -d)
log="$home/orvo.log"
ORVO_PORT=$port ORVO_HOME=$home NO_COLOR=1 "$BINARY" >"$log" 2>&1 &
pid=$!
ref_pid=""
epoll_pid=""
cleanup() {
  [ -z "$ref_pid" ] || { kill -TERM "$ref_pid" 2>/dev/null || true; wait "$ref_pid" 2>/dev/null || true; }
  [ -z "$epoll_pid" ] || { kill -TERM "$epoll_pid" 2>/dev/null || true; wait "$epoll_pid" 2>/dev/null || true; }
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

url="http://127.0.0.1:$port/health"
for _ in $(seq 1 100); do
  if curl -fsS -o /dev/null "$url" 2>/dev/null; then break; fi
  kill -0 "$pid" 2>/dev/null || { echo "http_load: the program exited:" >&2; cat "$log" >&2; exit 1; }
  sleep 0.1
done
curl -fsS -o /dev/null "$url" || { echo "http_load: no answer on $url" >&2; exit 1; }

# Starts reference server $1 (built by target $2) with $3 threads on a free
# port and waits for its first answer; sets started_pid and started_url.
start_reference() {
  [ -x "$1" ] || { echo "http_load: no reference server at $1 (build it: ninja -C build $2)" >&2; exit 1; }
  local port
  port=$(free_port) || { echo "http_load: no free port" >&2; exit 1; }
  "$1" "$port" "$3" >/dev/null 2>&1 &
  started_pid=$!
  started_url="http://127.0.0.1:$port/health"
  for _ in $(seq 1 100); do curl -fsS -o /dev/null "$started_url" 2>/dev/null && break; sleep 0.05; done
}

ref_url=""
if [ -n "$REFERENCE" ]; then
  start_reference "$REFERENCE" reference_http_server "$REFERENCE_THREADS"
  ref_pid=$started_pid ref_url=$started_url
fi
epoll_url=""
if [ -n "$EPOLL_REFERENCE" ]; then
  start_reference "$EPOLL_REFERENCE" reference_epoll_server "$EPOLL_THREADS"
  epoll_pid=$started_pid epoll_url=$started_url
fi

# One wrk run: "requests/s p99 errors".
load() {
  local target=$1 conns=$2 threads out
  threads=$(( conns < THREADS ? conns : THREADS ))
  out=$(wrk --latency -t"$threads" -c"$conns" -d"$DURATION" "$target")
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(awk '/Non-2xx|Socket errors/' <<<"$out" | tr -s ' ' | tr '\n' ' ')
  echo "$rps $p99 ${errors:-}"
}

median_min_max() { sort -g | awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; printf "%.0f %.0f %.0f", m, v[1], v[NR]}'; }

printf '%-6s %-12s %14s %12s\n' who connections requests/s p99
for conns in 1 10 100; do
  read -r rps p99 errors <<<"$(load "$url" "$conns")"
  printf '%-6s %-12s %14s %12s %s\n' orvo "$conns" "$rps" "$p99" "$errors"
  if [ -n "$ref_url" ]; then
    read -r rps p99 errors <<<"$(load "$ref_url" "$conns")"
    printf '%-6s %-12s %14s %12s %s\n' beast "$conns" "$rps" "$p99" "$errors"
  fi
  if [ -n "$epoll_url" ]; then
    read -r rps p99 errors <<<"$(load "$epoll_url" "$conns")"
    printf '%-6s %-12s %14s %12s %s\n' epoll "$conns" "$rps" "$p99" "$errors"
  fi
done

ours=() theirs=() floor=()
for round in $(seq 1 "$RUNS"); do
  read -r rps p99 errors <<<"$(load "$url" 64)"
  ours+=("$rps")
  printf '%-6s %-12s %14s %12s %s\n' orvo "64 #$round" "$rps" "$p99" "$errors"
  if [ -n "$ref_url" ]; then
    read -r rps p99 errors <<<"$(load "$ref_url" 64)"
    theirs+=("$rps")
    printf '%-6s %-12s %14s %12s %s\n' beast "64 #$round" "$rps" "$p99" "$errors"
  fi
  if [ -n "$epoll_url" ]; then
    read -r rps p99 errors <<<"$(load "$epoll_url" 64)"
    floor+=("$rps")
    printf '%-6s %-12s %14s %12s %s\n' epoll "64 #$round" "$rps" "$p99" "$errors"
  fi
done
read -r m lo hi <<<"$(printf '%s\n' "${ours[@]}" | median_min_max)"
echo "orvo  64 connections: median $m req/s (min $lo, max $hi) over $RUNS runs"
if [ -n "$ref_url" ]; then
  read -r rm rlo rhi <<<"$(printf '%s\n' "${theirs[@]}" | median_min_max)"
  echo "beast 64 connections: median $rm req/s (min $rlo, max $rhi) over $RUNS runs"
  awk -v a="$m" -v b="$rm" 'BEGIN {printf "ratio of the medians: %.2f\n", a / b}'
fi
if [ -n "$epoll_url" ]; then
  read -r em elo ehi <<<"$(printf '%s\n' "${floor[@]}" | median_min_max)"
  echo "epoll 64 connections: median $em req/s (min $elo, max $ehi) over $RUNS runs"
  awk -v a="$m" -v b="$em" 'BEGIN {printf "ratio to the epoll responder: %.2f\n", a / b}'
fi
