"""Fixtures: a server on a free loopback port and camsim processes.

DURIRERA_CAMSIM names the camsim program, DURIRERA_SAMPLES the samples
folder; the library comes from DURIRERA_LIBRARY as for any application.
"""
import os
import queue
import random
import subprocess
import threading
import time

import pytest

import durirera

WAIT_S = 15
CAMERA_IP = "127.0.0.2"  # camsim's first address for a loopback server


def _required(name):
    value = os.environ.get(name)
    if not value:
        pytest.exit(f"{name} is not set", returncode=2)
    return value


class Camsim:
    """One camsim process; its output lines are collected."""

    def __init__(self, port, *options):
        arguments = [_required("DURIRERA_CAMSIM"), "--server", f"127.0.0.1:{port}", "--heartbeat-ms", "1000"]
        for option in options:
            arguments += option.split(" ")
        self._process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                         stdin=subprocess.DEVNULL)
        self._lines = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self._process.stdout:
            with self._lock:
                self._lines.append(line.decode("utf-8", "replace").rstrip("\n"))

    @property
    def output(self):
        with self._lock:
            return "\n".join(self._lines)

    def wait_for(self, text):
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            if text in self.output:
                return
            time.sleep(0.02)
        raise AssertionError(f"camsim never printed {text!r}; it printed:\n{self.output}")

    def stop(self):
        if self._process.poll() is None:
            self._process.kill()  # our own child, by its process object
        self._process.wait(5)
        self._process.stdout.close()


def free_port():
    # Below the ephemeral range (32768 and up on Linux): a port the kernel
    # hands to some other program's outgoing connection cannot collide.
    return random.randrange(20000, 32000)


def needs(export):
    """Skips a test when the loaded library lacks an export of 3.3."""
    return pytest.mark.skipif(not durirera.library_has(export), reason=f"the library has no {export}")


def start_server(**keywords):
    """A Server on a free port (several tries: another program may hold
    the port)."""
    for _ in range(40):
        port = free_port()
        try:
            return durirera.Server(port, **keywords), port
        except durirera.Error as e:
            if e.code != -4:
                raise
    raise AssertionError("no free port")


@pytest.fixture(scope="session", autouse=True)
def log_folder(tmp_path_factory):
    """The library's log goes to a folder of the test run, never beside the
    interpreter."""
    folder = tmp_path_factory.mktemp("log")
    durirera._native.library().zezavaEnableSaveLog(1, 5, 7, str(folder).encode())
    return folder


@pytest.fixture(autouse=True)
def no_server_left(request):
    """A test that fails with its server running closes it here, so the
    tests after it can start theirs (the command tests share one server)."""
    yield
    left = durirera.server._active
    if left is not None and "lane" not in request.fixturenames:
        left.close()
        pytest.fail("the test left its server running")


@pytest.fixture
def camsim():
    started = []

    def start(port, *options):
        c = Camsim(port, *options)
        started.append(c)
        return c

    yield start
    for c in started:
        c.stop()


@pytest.fixture
def samples():
    return _required("DURIRERA_SAMPLES")


def take(q, what):
    try:
        return q.get(timeout=WAIT_S)
    except queue.Empty:
        raise AssertionError(f"no {what} within {WAIT_S} s") from None


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT_S
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


def sample_picture(tmp_path, plate, rect):
    """The picture camsim sends for this plate and rectangle."""
    path = tmp_path / f"sample-{len(list(tmp_path.iterdir()))}.jpg"
    subprocess.run([_required("DURIRERA_CAMSIM"), "--write-sample", str(path), "--plate", plate, "--rect", rect],
                   check=True, stdout=subprocess.DEVNULL)
    return path.read_bytes()
