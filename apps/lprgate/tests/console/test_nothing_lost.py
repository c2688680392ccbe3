"""lprgate keeps every pass a camera was told is delivered: a store that
cannot be written refuses the start, a full disk makes passes wait in the
spool, a kill loses nothing stored, and a stop ends the start at any point."""
import contextlib
import os
import re
import signal
import sqlite3
import subprocess
import time

import pytest

from conftest import Gate, Process, _binary, free_port, request, wait_until
from test_api import get_json, passes


@contextlib.contextmanager
def small_file_system(path, megabytes):
    """A tmpfs of the given size at path (needs the right to mount)."""
    path.mkdir(parents=True, exist_ok=True)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={megabytes}m", "tmpfs", str(path)],
                       capture_output=True, text=True)
    if r.returncode != 0:
        pytest.skip(f"cannot mount a small file system here: {r.stderr.strip()}")
    try:
        yield path
    finally:
        subprocess.run(["umount", "-l", str(path)], check=False)


def fill(path):
    """Takes every free byte of path's file system; the filler's name."""
    filler = path / "filler"
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        for size in (1 << 20, 65536, 4096, 512, 1):
            block = b"\0" * size
            try:
                while True:
                    os.write(fd, block)
            except OSError:
                pass
    finally:
        os.close(fd)
    return filler


def start_refused(tmp_path, data, *extra):
    p = Process([_binary("LPRGATE_BIN"), "--port", str(free_port()), "--http", "127.0.0.1:0",
                 "--data", str(data), *extra], cwd=str(tmp_path))
    code = p.proc.wait(15)
    p.reader.join(5)
    return code, p.text()


def test_a_store_that_cannot_be_written_refuses_the_start(tmp_path):
    data = tmp_path / "data"
    gate = Gate(tmp_path, data=data)
    assert gate.stop() == 0
    # The data folder on a file system mounted read-only: SQLite would open
    # the store for reading only and every pass would vanish.
    subprocess.run(["mount", "--bind", str(data), str(data)], check=False, capture_output=True)
    r = subprocess.run(["mount", "-o", "remount,ro,bind", str(data)], capture_output=True, text=True)
    if r.returncode != 0:
        subprocess.run(["umount", "-l", str(data)], check=False)
        pytest.skip(f"cannot make a read-only mount here: {r.stderr.strip()}")
    try:
        code, text = start_refused(tmp_path, data)
    finally:
        subprocess.run(["umount", "-l", str(data)], check=False)
    assert code == 1, text
    assert re.search(r"passes\.db: .*cannot be written", text), text
    assert "console at" not in text


def test_a_full_disk_keeps_passes_waiting_until_space_returns(tmp_path):
    # Room for the store, the spool (16 MiB, taken at the start) and little else.
    data = small_file_system(tmp_path / "data", 24)
    with data:
        gate = Gate(tmp_path, data=tmp_path / "data")
        try:
            cam = gate.camsim("--plates", "2", "--interval-ms", "50", "--plate", "京A00001")
            cam.wait_line(r"2 plate result\(s\) delivered", timeout=30)
            wait_until(lambda: len(passes(gate)["passes"]) == 2)

            filler = fill(tmp_path / "data")
            cam = gate.camsim("--plates", "12", "--interval-ms", "50", "--plate", "京B00002",
                              local_ip="127.0.0.3")
            cam.wait_line(r"12 plate result\(s\) delivered", timeout=60)
            # Acknowledged, so kept: in the store or waiting in the spool.
            def kept():
                _, status = get_json(gate.url + "/api/status")
                stored = len(passes(gate, limit=500)["passes"])
                return stored + status["store"]["spooled"] == 14 and status
            status = wait_until(kept, timeout=20)
            assert status["store"]["lost"] == 0
            # A row never names a picture that is not there.
            for p in passes(gate, limit=500)["passes"]:
                if p["pictureUrl"]:
                    code, _, body = request(gate.url + p["pictureUrl"])
                    assert code == 200 and body[:2] == b"\xff\xd8", p

            os.remove(filler)
            def all_stored_with_pictures():
                _, status = get_json(gate.url + "/api/status")
                got = passes(gate, limit=500)["passes"]
                return (status["store"]["ok"] and status["store"]["picturesWaiting"] == 0 and len(got) == 14
                        and all(p["pictureUrl"] for p in got) and got)
            try:
                got = wait_until(all_stored_with_pictures, timeout=30)
            except AssertionError:
                raise AssertionError(f"{get_json(gate.url + '/api/status')[1]}\n"
                                     f"{[(p['plate'], p['pictureUrl']) for p in passes(gate, limit=500)['passes']]}\n"
                                     + (tmp_path / "data" / "log" / "lprgate.log").read_text(errors="replace"))
            for p in got:
                code, _, body = request(gate.url + p["pictureUrl"])
                assert code == 200 and body[:2] == b"\xff\xd8", p
            assert sorted(p["plate"] for p in got).count("京B00002") == 12
        finally:
            assert gate.stop() == 0, gate.process.text()


def test_kill_loses_no_acknowledged_pass(tmp_path):
    gate = Gate(tmp_path)
    cams = gate.camsim("--cameras", "4", "--plates", "400", "--interval-ms", "2", "--quiet")
    wait_until(lambda: len(re.findall(r"plate result #\d+ delivered", cams.text())) >= 300, timeout=60)
    gate.process.proc.kill()
    gate.process.proc.wait(10)
    cams.stop()
    delivered = len(re.findall(r"plate result #\d+ delivered", cams.text()))

    def stored():
        db = sqlite3.connect(str(gate.data / "passes.db"))
        try:
            return db.execute("SELECT count(*) FROM passes").fetchone()[0]
        finally:
            db.close()
    # What waited in the spool is stored at the next start.
    again = Gate(tmp_path, data=gate.data)
    try:
        wait_until(lambda: stored() >= delivered, timeout=20)
    except AssertionError:
        pass
    finally:
        assert again.stop() == 0
    assert stored() >= delivered, f"{delivered} acknowledged, {stored()} stored"


@pytest.mark.parametrize("after_ms", [0, 5, 20, 60, 150, 400])
def test_a_stop_during_the_start_ends_it(tmp_path, after_ms):
    # An MQTT broker that does not answer keeps the bridge connecting.
    port = free_port()
    p = subprocess.Popen([_binary("LPRGATE_BIN"), "--port", str(free_port()), "--http", "127.0.0.1:0",
                          "--data", str(tmp_path / "data"), "--mqtt", f"127.0.0.1:{port}"],
                         cwd=str(tmp_path), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(after_ms / 1000)
    p.send_signal(signal.SIGTERM)
    try:
        code = p.wait(10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait(5)
        raise AssertionError(f"SIGTERM {after_ms} ms after the start did not stop lprgate")
    # Before the handler is set the signal ends the process itself.
    assert code in (0, -signal.SIGTERM)
