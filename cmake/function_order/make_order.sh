#!/usr/bin/env bash
# Writes cmake/function_order/orvo.order, the order the program's link lays
# its functions out in: a build of the program that records which of its
# functions run (record.cmake) goes through the benches of a busy program
# (many chats with tool calls, bench/chat_soak.mjs; a long chat opened in the
# interface, bench/long_chat.mjs, where Chromium is installed), and the
# functions are listed by their symbol names: those that ran once the program
# was at work in the order they first ran then, and after them those that ran
# only while it started.
# Run it again after large changes; names the code no longer has are passed
# over by the link, and functions it does not list keep their usual place.
#
# The list keeps the names the usual build (the second folder) has, and adds
# the copies of a listed function g++ made there for some of its callers
# (name.constprop.N, name.isra.N, name.part.N): the recording build, being
# instrumented, inlines and copies less.
#
#   cmake/function_order/make_order.sh [record folder, default build-order] [usual build, default build]
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build-order}
usual=${2:-build}
[ -x "$usual/orvo" ] || { echo "make_order: no program in $usual (./dev.sh build first)" >&2; exit 2; }
out=cmake/function_order/orvo.order
cmake -S . -B "$dir" -G Ninja -DORVO_ORDER_RECORD=ON -DORVO_BUILD_TESTS=OFF -DORVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --parallel "$(nproc)" --target orvo orvo-sandbox-init
runs=$(mktemp -d)
trap 'rm -rf "$runs"' EXIT
# The busy phase from 6 s after the start: the program has released its
# start-up memory by then, and the soak's chats begin at 8 s. They go on past
# the program's first minute, so that its once-a-minute work is recorded too
# (in the chatting program and in the idle one the soak runs beside it).
export ORVO_ORDER_OUT="$runs/order" ORVO_ORDER_PHASE=6 ORVO_BINARY="$dir/orvo"
SECONDS=${ORDER_SECONDS:-70} WARMUP=10 SETTLE=8 node --experimental-websocket bench/chat_soak.mjs >"$runs/soak.log"
if [ -x "${ORVO_CHROMIUM:-/usr/bin/chromium}" ]; then
  ROUNDS=2 MESSAGES=500 node bench/long_chat.mjs >"$runs/long_chat.log"
fi
nm --defined-only "$dir/orvo" >"$runs/symbols"
nm --defined-only "$usual/orvo" >"$runs/usual"
python3 - "$runs" "$out" <<'PY'
import collections, glob, os, re, sys
runs, out = sys.argv[1], sys.argv[2]

def functions(path):
    for line in open(path):
        parts = line.split(maxsplit=2)
        if len(parts) == 3 and parts[1] in 'tTwW':
            yield int(parts[0], 16), parts[2].strip()

names = collections.defaultdict(list)
for address, name in functions(os.path.join(runs, 'symbols')):
    names[address].append(name)
usual = set(name for _, name in functions(os.path.join(runs, 'usual')))
copies = collections.defaultdict(list)
for name in sorted(usual):
    m = re.match(r'^(.+?)\.(constprop|isra|part)\.', name)
    if m:
        copies[m.group(1)].append(name)
# What ran once the program was at work, from the busiest run first (the
# files the runs wrote, largest first); then what ran only while it started.
files = sorted(glob.glob(os.path.join(runs, 'order.orvo.*')), key=os.path.getsize, reverse=True)
if not files:
    sys.exit('make_order: the recording program wrote no order (was it stopped before it could exit?)')
phases = {'busy': [], 'start': []}
for path in files:
    for line in open(path):
        label, offset = line.split()
        phases[label].append(int(offset, 16))
listed, order = set(), []
for offset in phases['busy'] + phases['start']:
    for name in names.get(offset, []):
        for n in [name] + copies.get(name, []):
            if n in usual and n not in listed:
                listed.add(n)
                order.append(n)
with open(out, 'w') as f:
    f.write('\n'.join(order) + '\n')
print(f'make_order: {len(order)} functions from {len(files)} runs into {out}')
PY
