#!/usr/bin/python3
"""lprgate's soak (opt-in, not part of the test command): 200 camsim cameras
for a while with slow HTTP clients, a client repeating a broad search, a
broker restart and two kills (-9) of the gate, each followed by a restart
on the same data folder.

  /usr/bin/python3 apps/lprgate/bench/soak.py [BUILD_DIR] [SECONDS] [CAMERAS]
      (default build/bench, 600 s, 200 cameras)

At the end it counts every plate result camsim saw acknowledged (its own
"delivered" lines, across the camsim runs) against the passes in the store,
and prints lprgate's resident memory and descriptors sampled every 10 s
(each gate run on its own line). Prints the figures; passes or fails nothing."""
import os
import re
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "mqtt"))
build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 600
cameras = int(sys.argv[3]) if len(sys.argv) > 3 else 200
os.environ["DURIRERA_BIN"] = os.path.abspath(os.path.join(build, "bin"))

import harness  # noqa: E402  (after DURIRERA_BIN is set)

work = os.path.abspath(os.path.join(build, "soak"))
subprocess.run(["rm", "-rf", work])
os.makedirs(work)
broker = harness.Broker(work)
broker.start()
gate = harness.Gate(work, broker, "S", http=True)
gate.start()
fleets = []
samples = []
stop = False


def fleet():
    log = os.path.join(work, f"camsim-{len(fleets)}.log")
    p = subprocess.Popen([os.path.join(harness.BIN, "camsim"), "--server", f"127.0.0.1:{gate.port}",
                          "--local-ip", "127.0.1.1", "--cameras", str(cameras), "--plates", "100000",
                          "--interval-ms", "1000", "--quiet", "--connect-wait-ms", "20000"],
                         stdout=open(log, "w"), stderr=subprocess.STDOUT)
    fleets.append((p, log))


def slow_clients(n=100):
    socks = []
    while not stop:
        try:
            while len(socks) < n:
                s = socket.create_connection(("127.0.0.1", gate.http_port), timeout=5)
                s.sendall(b"GET /api/cameras HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                socks.append(s)
            for s in list(socks):
                try:
                    s.sendall(b"X-Slow: 1\r\n")
                except OSError:
                    socks.remove(s)
        except OSError:
            pass
        time.sleep(5)
    for s in socks:
        s.close()


def broad_search():
    url = f"http://127.0.0.1:{gate.http_port}/api/passes?" + urllib.parse.urlencode({"plate": "京", "limit": 500})
    while not stop:
        try:
            urllib.request.urlopen(url, timeout=10).read()
        except Exception:
            time.sleep(0.2)


def sample():
    while not stop:
        try:
            pid = gate.proc.pid
            rss = int(next(l for l in open(f"/proc/{pid}/status") if l.startswith("VmRSS:")).split()[1])
            samples.append((time.monotonic(), pid, rss, len(os.listdir(f"/proc/{pid}/fd"))))
        except Exception:
            pass
        time.sleep(10)


def kill_and_restart():
    gate.proc.kill()
    gate.proc.wait()
    for p, _ in fleets:
        p.terminate()
    gate.start()
    fleet()


fleet()
for fn in (slow_clients, broad_search, sample):
    threading.Thread(target=fn, daemon=True).start()
start = time.monotonic()
events = [(seconds * 0.3, "broker restart", lambda: (broker.stop(), time.sleep(3), broker.start())),
          (seconds * 0.5, "kill -9", kill_and_restart),
          (seconds * 0.75, "kill -9", kill_and_restart)]
for at, name, action in events:
    time.sleep(max(0, start + at - time.monotonic()))
    print(f"{time.monotonic() - start:6.0f} s  {name}", flush=True)
    action()
time.sleep(max(0, start + seconds - time.monotonic()))
stop = True
for p, _ in fleets:
    p.terminate()
    p.wait(30)
time.sleep(3)
gate.stop()
broker.stop()

delivered = sum(len(re.findall(r"plate result #\d+ delivered", open(log, errors="replace").read()))
                for _, log in fleets)
db = sqlite3.connect(os.path.join(gate.data, "passes.db"))
stored = db.execute("SELECT count(*) FROM passes").fetchone()[0]
db.close()
print(f"{cameras} cameras, {seconds} s: {delivered} plate results acknowledged to camsim, {stored} passes stored"
      f" ({stored - delivered:+d})")
for pid in sorted({s[1] for s in samples}, key=lambda p: min(s[0] for s in samples if s[1] == p)):
    mine = [s for s in samples if s[1] == pid]
    print(f"gate run {pid}: RSS {' '.join(str(s[2] // 1024) for s in mine)} MiB;"
          f" descriptors {' '.join(str(s[3]) for s in mine)}")
