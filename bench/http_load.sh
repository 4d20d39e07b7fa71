#!/usr/bin/env bash
# Load on the running program: starts the built binary (it builds nothing) on
# a free loopback port with a temporary data folder, runs wrk against
# GET /health at 8 and 64 connections, prints requests/s and p99 latency,
# and stops the program.
#
#   bench/http_load.sh                 # build/orvo, 5 s per run
#   ORVO_BINARY=build-x/orvo DURATION=10s bench/http_load.sh
set -euo pipefail
cd "$(dirname "$0")/.."

BINARY=${ORVO_BINARY:-build/orvo}
DURATION=${DURATION:-5s}
THREADS=${THREADS:-4}

[ -x "$BINARY" ] || { echo "http_load: no program at $BINARY (build it first)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "http_load: wrk is not installed" >&2; exit 1; }

# A port nobody listens on.
port=""
for _ in $(seq 1 50); do
  candidate=$(shuf -i 20000-60000 -n 1)
  if ! ss -ltnH "sport = :$candidate" | grep -q .; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "http_load: no free port" >&2; exit 1; }

home=$(mktemp -d)
log="$home/orvo.log"
ORVO_PORT=$port ORVO_HOME=$home NO_COLOR=1 "$BINARY" >"$log" 2>&1 &
pid=$!
cleanup() {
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

printf '%-12s %14s %12s\n' connections requests/s p99
for conns in 8 64; do
  threads=$(( conns < THREADS ? conns : THREADS ))
  out=$(wrk --latency -t"$threads" -c"$conns" -d"$DURATION" "$url")
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(awk '/Non-2xx|Socket errors/' <<<"$out")
  printf '%-12s %14s %12s\n' "$conns" "$rps" "$p99"
  [ -z "$errors" ] || echo "  $errors"
done
