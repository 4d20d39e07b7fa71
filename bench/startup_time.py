#!/usr/bin/env python3
"""Start-up time of the built program: exec to the first answered GET /health.

Runs the binary (it builds nothing) RUNS times on a free loopback port with
its own data folder, polling /health every millisecond, and prints each time
with the median, min and max. With --messages N the data folder is first
made by one run of the program and filled with N chat messages (through the
sqlite3 command-line tool), then reused by every run.

  bench/startup_time.py                      # build/orvo, empty folder, 7 runs
  bench/startup_time.py --messages 100000
  bench/startup_time.py --binary /other/orvo --runs 11
  bench/startup_time.py --reference build/bench/reference_epoll_server

With --reference the given server (run as `REFERENCE PORT`) is started and
timed the same way after each run of the program, and its times printed
beside.

With --both each round times a start on a new empty folder and one on a
folder an earlier start made (reused by every round), then the reference,
alternating, and prints min/median/max of each and the ratios of the
medians:

  bench/startup_time.py --both --runs 11 --reference build/bench/reference_epoll_server

With --against OTHER (with --both) every round also times the binary OTHER
(an older build, say) the same way, alternating with this one, and prints
the ratio of this one's medians to OTHER's:

  bench/startup_time.py --both --runs 21 --against /tmp/orvo-old
"""
import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def health_ok(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2) as s:
            s.sendall(b"GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
            data = s.recv(64)
            return data.startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def start_once(binary, home, timeout=20.0, reference=False):
    """Seconds from exec to the first 200 from /health, and the process."""
    port = free_port()
    env = dict(os.environ, ORVO_PORT=str(port), ORVO_HOME=home, NO_COLOR="1")
    log = open(os.path.join(home, "startup-bench.log"), "ab")
    argv = [binary, str(port)] if reference else [binary]
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
    while True:
        if health_ok(port):
            return time.monotonic() - t0, proc
        if proc.poll() is not None:
            raise RuntimeError(f"the program exited with {proc.returncode}; see {home}/startup-bench.log")
        if time.monotonic() - t0 > timeout:
            proc.kill()
            raise RuntimeError("no answer from /health")
        time.sleep(0.001)


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def find_database(home):
    for root, _, files in os.walk(home):
        for f in files:
            if f.endswith(".db") and "orvo" in f:
                return os.path.join(root, f)
    raise RuntimeError("no database in " + home)


def fill_messages(db, count):
    sql = f"""
PRAGMA foreign_keys=ON;
BEGIN;
INSERT INTO chats(id, title) VALUES ('bench-chat', 'bench');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {count})
INSERT INTO chat_messages(id, chat_id, role, content)
SELECT 'bench-' || i, 'bench-chat', CASE i % 2 WHEN 0 THEN 'user' ELSE 'assistant' END,
       'message number ' || i || ' about the weather, the garden and a little code'
FROM n;
COMMIT;
"""
    subprocess.run(["sqlite3", db], input=sql.encode(), check=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default="build/orvo")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--messages", type=int, default=0)
    ap.add_argument("--reference", default="")
    ap.add_argument("--both", action="store_true", help="a new and a reused folder in every round")
    ap.add_argument("--against", default="", help="with --both: another binary timed in the same rounds")
    args = ap.parse_args()
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    binary = os.path.abspath(args.binary)
    reference = os.path.abspath(args.reference) if args.reference else ""
    if args.both:
        return both_folders(binary, reference, args.runs, os.path.abspath(args.against) if args.against else "")
    times = []
    reference_times = []
    prepared = None
    try:
        if args.messages:
            prepared = tempfile.mkdtemp(prefix="orvo-startup-")
            _, proc = start_once(binary, prepared)
            stop(proc)
            fill_messages(find_database(prepared), args.messages)
            # One start to settle whatever the first start after the fill does.
            _, proc = start_once(binary, prepared)
            stop(proc)
        for _ in range(args.runs):
            home = prepared or tempfile.mkdtemp(prefix="orvo-startup-")
            try:
                secs, proc = start_once(binary, home)
                stop(proc)
                times.append(secs * 1000)
                if reference:
                    secs, proc = start_once(reference, home, reference=True)
                    stop(proc)
                    reference_times.append(secs * 1000)
            finally:
                if not prepared:
                    shutil.rmtree(home, ignore_errors=True)
    finally:
        if prepared:
            shutil.rmtree(prepared, ignore_errors=True)
    what = f"{args.messages} messages" if args.messages else "empty data folder"
    print(f"{what}: " + " ".join(f"{t:.0f}" for t in times) + " ms")
    print(f"exec to first /health: median {statistics.median(times):.0f} ms, min {min(times):.0f}, max {max(times):.0f}")
    if reference_times:
        print("reference: " + " ".join(f"{t:.1f}" for t in reference_times) + " ms")
        print(f"reference exec to first /health: median {statistics.median(reference_times):.1f} ms, "
              f"min {min(reference_times):.1f}, max {max(reference_times):.1f}")


def summary(name, times, unit_digits=1):
    return (f"{name}: min {min(times):.{unit_digits}f}  median {statistics.median(times):.{unit_digits}f}  "
            f"max {max(times):.{unit_digits}f} ms")


def both_folders(binary, reference, runs, against=""):
    binaries = [binary] + ([against] if against else [])
    new_times = {b: [] for b in binaries}
    reused_times = {b: [] for b in binaries}
    reference_times = []
    reused = {b: tempfile.mkdtemp(prefix="orvo-startup-reused-") for b in binaries}
    try:
        for b in binaries:
            _, proc = start_once(b, reused[b])
            stop(proc)
        for _ in range(runs):
            for b in binaries:
                home = tempfile.mkdtemp(prefix="orvo-startup-")
                try:
                    secs, proc = start_once(b, home)
                    stop(proc)
                    new_times[b].append(secs * 1000)
                finally:
                    shutil.rmtree(home, ignore_errors=True)
                secs, proc = start_once(b, reused[b])
                stop(proc)
                reused_times[b].append(secs * 1000)
            if reference:
                home = tempfile.mkdtemp(prefix="orvo-startup-ref-")
                try:
                    secs, proc = start_once(reference, home, reference=True)
                    stop(proc)
                    reference_times.append(secs * 1000)
                finally:
                    shutil.rmtree(home, ignore_errors=True)
    finally:
        for folder in reused.values():
            shutil.rmtree(folder, ignore_errors=True)
    print(summary("new empty folder", new_times[binary]))
    print(summary("reused folder   ", reused_times[binary]))
    if against:
        print(summary("against, new    ", new_times[against]))
        print(summary("against, reused ", reused_times[against]))
        print(f"ratio of medians to the other binary: new "
              f"{statistics.median(new_times[binary]) / statistics.median(new_times[against]):.2f}x, reused "
              f"{statistics.median(reused_times[binary]) / statistics.median(reused_times[against]):.2f}x")
    if reference_times:
        ref = statistics.median(reference_times)
        print(summary("reference       ", reference_times, 2))
        print(f"ratio of medians to the reference: new {statistics.median(new_times[binary]) / ref:.1f}x, "
              f"reused {statistics.median(reused_times[binary]) / ref:.1f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
