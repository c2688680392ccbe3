"""lprgate tests: the service binary with camsim cameras over loopback.

LPRGATE_BIN and CAMSIM_BIN name the programs (scripts/test-console.sh sets
them); every process is started here and stopped by its own id.
"""
import os
import re
import socket
import subprocess
import threading
import time
import urllib.error
import urllib.request

import pytest


def _binary(name):
    path = os.environ.get(name)
    if not path or not os.access(path, os.X_OK):
        pytest.fail(f"{name} must name the built program (see scripts/test-console.sh)")
    return os.path.abspath(path)


def free_port():
    """A loopback port below the ephemeral range (so no outgoing connection
    takes it meanwhile) that nothing holds now."""
    import random
    for _ in range(200):
        port = random.randint(20000, 32000)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise AssertionError("no free loopback port")


class Process:
    """A child whose output lines are collected by a reader thread."""

    def __init__(self, args, cwd=None, env=None):
        self.args = args
        self.lines = []
        self.lock = threading.Condition()
        self.proc = subprocess.Popen(args, cwd=cwd, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, encoding="utf-8",
                                     errors="replace")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append((time.monotonic(), line.rstrip("\n")))
                self.lock.notify_all()

    def wait_line(self, pattern, timeout=10.0, start=0):
        """The first line from index start matching pattern: (time, match)."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.lock:
            index = start
            while True:
                while index < len(self.lines):
                    stamp, line = self.lines[index]
                    m = regex.search(line)
                    if m:
                        return stamp, m
                    index += 1
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and index >= len(self.lines)):
                    raise AssertionError(f"no line matching {pattern!r} from {self.args[0]}:\n"
                                         + "\n".join(l for _, l in self.lines[-40:]))
                self.lock.wait(min(left, 0.2))

    def text(self):
        with self.lock:
            return "\n".join(l for _, l in self.lines)

    def stop(self, timeout=10):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self.reader.join(5)
        return self.proc.returncode


class Gate:
    """A running lprgate with its data folder and console address."""

    def __init__(self, tmp_path, extra=(), data=None):
        self.data = data or tmp_path / "data"
        self.cameras = []
        # A free port may be taken by another program before lprgate binds
        # it: then a new one is tried.
        for attempt in range(10):
            self.camera_port = free_port()
            self.process = Process([_binary("LPRGATE_BIN"), "--port", str(self.camera_port),
                                    "--http", "127.0.0.1:0", "--data", str(self.data), *extra],
                                   cwd=str(tmp_path))
            _, m = self.process.wait_line(r"console at (http://[^ ]+/)|SocketInit -4", timeout=15)
            if m.group(1):
                break
            self.process.stop()
        else:
            raise AssertionError("no free camera port")
        self.url = m.group(1).rstrip("/")

    def camsim(self, *args, local_ip="127.0.0.2"):
        p = Process([_binary("CAMSIM_BIN"), "--server", f"127.0.0.1:{self.camera_port}",
                     "--local-ip", local_ip, *args])
        self.cameras.append(p)
        return p

    def stop(self):
        for c in self.cameras:
            c.stop()
        return self.process.stop()


def request(url, method="GET", body=None, headers=None, timeout=10):
    """(status, headers, body bytes) of one HTTP request; never raises for 4xx/5xx."""
    data = body.encode() if isinstance(body, str) else body
    req = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, dict(r.headers), r.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


def wait_until(fn, timeout=10.0, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = fn()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("condition not met in time")
        time.sleep(step)


@pytest.fixture
def gate(tmp_path):
    g = Gate(tmp_path)
    yield g
    code = g.stop()
    assert code == 0, "lprgate did not stop cleanly:\n" + g.process.text()
