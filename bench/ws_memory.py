#!/usr/bin/env python3
"""Memory per idle interface socket: opens COUNT /ws connections to the built
program, each past its welcome frame, and reads the program's resident size
before, with them open, and after they all closed.

  bench/ws_memory.py                    # build/orvo, 1,000 sockets
  bench/ws_memory.py --count 2000 --binary /other/orvo
"""
import argparse
import base64
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def open_socket(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET /ws HTTP/1.1\r\nHost: localhost:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            raise RuntimeError("closed during the handshake")
        data += chunk
    if not data.startswith(b"HTTP/1.1 101"):
        raise RuntimeError("refused: " + data.split(b"\r\n")[0].decode())
    rest = data.split(b"\r\n\r\n", 1)[1]
    while len(rest) < 2:  # the welcome frame's header at least
        rest += s.recv(4096)
    return s


def settle(pid, seconds=1.0):
    time.sleep(seconds)
    return rss_kb(pid)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default="build/orvo")
    ap.add_argument("--count", type=int, default=1000)
    args = ap.parse_args()
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, args.count + 256)), hard))
    home = tempfile.mkdtemp(prefix="orvo-wsmem-")
    port = free_port()
    env = dict(os.environ, ORVO_PORT=str(port), ORVO_HOME=home, NO_COLOR="1")
    log = open(os.path.join(home, "bench.log"), "ab")
    proc = subprocess.Popen([os.path.abspath(args.binary)], env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
    try:
        for _ in range(2000):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                break
            except OSError:
                time.sleep(0.01)
        # Warm up: one socket opened and closed, so that what is counted is
        # per connection and not the first one's set-up.
        open_socket(port).close()
        before = settle(proc.pid)
        socks = [open_socket(port) for _ in range(args.count)]
        during = settle(proc.pid)
        for s in socks:
            s.close()
        after = settle(proc.pid, 2.0)
        per = (during - before) * 1024 / args.count
        print(f"resident: before {before} kB, with {args.count} sockets {during} kB, after closing {after} kB")
        print(f"per idle socket: {per:.0f} bytes; returned after close: {(during - after) * 100 / max(1, during - before):.0f}%")
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
