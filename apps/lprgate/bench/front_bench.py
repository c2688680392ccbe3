#!/usr/bin/python3
"""lprgate's console under slow and idle clients (all on loopback).

  /usr/bin/python3 apps/lprgate/bench/front_bench.py [BUILD_DIR] [SLOW] [IDLE]
      (default build/bench, 1000 slow clients, 10000 idle connections)

Measures, in one run:
  baseline   GET /api/cameras answered on a quiet console (p50, max of 50),
             and the time from a camsim camera's start to its admission
  loaded     the same while SLOW clients each send one header line every
             5 s (never ending their head) and IDLE connections send nothing
Prints the figures; passes or fails nothing."""
import os
import re
import resource
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
slow_count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
idle_count = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
BIN = os.path.abspath(os.path.join(build, "bin"))
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def latencies(url, n=50):
    out = []
    for _ in range(n):
        t = time.monotonic()
        urllib.request.urlopen(url + "/api/cameras", timeout=30).read()
        out.append((time.monotonic() - t) * 1000)
        time.sleep(0.02)
    out.sort()
    return out[len(out) // 2], out[-1]


def admission_ms(camera_port, ip):
    t = time.monotonic()
    p = subprocess.Popen([os.path.join(BIN, "camsim"), "--server", f"127.0.0.1:{camera_port}", "--local-ip", ip,
                          "--duration-ms", "3000"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in p.stdout:
        if "admitted" in line:
            ms = (time.monotonic() - t) * 1000
            break
    else:
        ms = float("nan")
    p.kill()
    p.wait()
    return ms


work = tempfile.mkdtemp(prefix="lprgate-front-")
camera_port = free_port()
gate = subprocess.Popen([os.path.join(BIN, "lprgate"), "--port", str(camera_port), "--http", "127.0.0.1:0",
                         "--data", os.path.join(work, "data"), "--log-level", "0"],
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=work)
url = None
for line in gate.stdout:
    m = re.search(r"console at (http://[^ ]+)/", line)
    if m:
        url = m.group(1)
        break
threading.Thread(target=lambda: [None for _ in gate.stdout], daemon=True).start()
host, port = url.split("//")[1].split(":")
port = int(port)
try:
    base = latencies(url)
    base_admit = admission_ms(camera_port, "127.0.0.2")

    idle = []
    for _ in range(idle_count):
        try:
            idle.append(socket.create_connection((host, port), timeout=10))
        except OSError:
            break
    slow = []
    for _ in range(slow_count):
        try:
            s = socket.create_connection((host, port), timeout=10)
            s.sendall(b"GET /api/cameras HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            slow.append(s)
        except OSError:
            break
    stop = False

    def trickle():
        i = 0
        while not stop:
            for s in slow:
                try:
                    s.sendall(b"X-Slow-%d: 1\r\n" % i)
                except OSError:
                    pass
            i += 1
            time.sleep(5)
    threading.Thread(target=trickle, daemon=True).start()
    time.sleep(2)
    loaded = latencies(url)
    loaded_admit = admission_ms(camera_port, "127.0.0.3")
    fds = len(os.listdir(f"/proc/{gate.pid}/fd"))
    stop = True
    print(f"console GET /api/cameras, quiet:  p50 {base[0]:.1f} ms, max {base[1]:.1f} ms;"
          f" camera admitted after {base_admit:.0f} ms")
    print(f"with {len(slow)} slow clients and {len(idle)} idle connections opened:"
          f" p50 {loaded[0]:.1f} ms, max {loaded[1]:.1f} ms; camera admitted after {loaded_admit:.0f} ms;"
          f" lprgate holds {fds} descriptors")
    for s in idle + slow:
        s.close()
finally:
    gate.terminate()
    gate.wait(20)
