"""Settings made before the server starts, the library's log lines in
Python's logging, and the console switch."""
import logging
import os
import queue
import shutil
import subprocess
import sys
import textwrap
import threading

import pytest

import durirera
from conftest import CAMERA_IP as CAMERA
from conftest import needs, start_server, take, wait_until


def log_text(folder):
    files = sorted((folder / "Log").glob("*.log"))
    assert files, f"no log file in {folder / 'Log'}"
    return b"".join(f.read_bytes() for f in files).decode("gbk", "replace")


def test_the_log_is_in_its_folder_before_the_server_starts(tmp_path):
    # Level 7 admits the line the server writes while it starts: it can only
    # land in the folder when the folder was set before.
    server, _ = start_server(log=durirera.Log(tmp_path, level=7))
    with server:
        pass
    assert "CPU采用小端模式" in log_text(tmp_path)


def test_archive_folder_and_addressing_are_in_force_for_the_first_camera(camsim, tmp_path):
    plates = queue.Queue()
    archive = tmp_path / "pictures"
    archive.mkdir()
    server, port = start_server(addressing=durirera.DEVICE_ID, archive=archive, on_plate=plates.put)
    try:
        with server:
            camsim(port, "--id-prefix GATE --plates 1 --plate 京A12345 --duration-ms 20000")
            p = take(plates, "plate result")
            assert p.camera == "GATE001"
            assert p.picture_path.startswith(str(archive) + os.sep)
            with open(p.picture_path, "rb") as f:
                assert f.read() == p.picture
    finally:
        server.set_addressing(durirera.IP_TEXT)
        server.enable_archive(False)


# (keywords, the export whose refusal is raised, its code)
REFUSED_SETTINGS = [
    (dict(log=durirera.Log(level=8)), "zezavaEnableSaveLog", -1),
    (dict(log=durirera.Log(sources=9)), "zezavaEnableSaveLog", -2),
    (dict(log="/nonexistent/folder"), "zezavaEnableSaveLog", -3),
    (dict(addressing=3), "zezavaSetCommunicateWay", -1),
    (dict(archive="/nonexistent/folder"), "zezavaEnableSaveImage", -3),
]


@pytest.mark.parametrize("keywords,export,code", REFUSED_SETTINGS)
def test_a_refused_setting_raises_as_the_method_does_and_nothing_starts(tmp_path, keywords, export, code):
    with pytest.raises(durirera.Error) as e:
        durirera.Server(1, **keywords)
    assert (e.value.export, e.value.code) == (export, code)
    # Nothing runs: the next server starts.
    server, _ = start_server(log=tmp_path)
    with server:
        assert server.running


@needs("zezavaSetAcknowledgeAfterCallback")
def test_acknowledge_after_callback_tells_the_camera_only_once_on_plate_returned(camsim):
    entered, release = threading.Event(), threading.Event()

    def store(plate):
        entered.set()
        release.wait(15)

    server, port = start_server(acknowledge_after_callback=True, on_plate=store)
    with server:
        cam = camsim(port, "--plates 1 --duration-ms 20000")
        assert entered.wait(15), "on_plate was not called"
        threading.Event().wait(0.5)
        assert "delivered" not in cam.output, cam.output
        release.set()
        cam.wait_for("plate result #1 delivered")


class RefusingLibrary:
    """The library, but one export returns a refusal."""

    def __init__(self, lib, export, code):
        self._lib, self._export, self._code = lib, export, code

    def __getattr__(self, name):
        if name == self._export:
            return lambda *arguments: self._code
        return getattr(self._lib, name)


@needs("zezavaSetAcknowledgeAfterCallback")
@pytest.mark.parametrize("export,keywords", [("zezavaSetDeliveryThread", {}),
                                             ("zezavaSetAcknowledgeAfterCallback",
                                              dict(acknowledge_after_callback=True))])
def test_a_refused_delivery_setting_raises_and_nothing_starts(monkeypatch, export, keywords):
    lib = durirera._native.library()
    monkeypatch.setattr(durirera._native, "library", lambda: RefusingLibrary(lib, export, -6))
    with pytest.raises(durirera.Error) as e:
        durirera.Server(1, **keywords)
    assert (e.value.export, e.value.code) == (export, -6)
    assert durirera.server._active is None


@needs("InitZQLogCallbackFun")
def test_log_lines_reach_python_logging(camsim, caplog, tmp_path):
    caplog.set_level(logging.DEBUG, logger="durirera")
    server, port = start_server(log=tmp_path)
    with server:
        camsim(port, "--duration-ms 20000")
        wait_until(lambda: server.cameras() == [CAMERA], "the camera's admission")
        server.open(CAMERA)
        wait_until(lambda: any("连接成功" in r.getMessage() for r in caplog.records), "the admission's log line")
    records = [r for r in caplog.records if r.name == "durirera"]
    admitted = next(r for r in records if "连接成功" in r.getMessage())
    assert admitted.levelno == logging.INFO and "[INFO](Server)" in admitted.getMessage()
    assert not any(r.getMessage().endswith("\n") for r in records)
    # Every line of the file came through logging, in the same order.
    file_lines = [line for line in log_text(tmp_path).splitlines() if line]
    assert file_lines == [r.getMessage() for r in records]


CONSOLE_HOST = textwrap.dedent("""
    import subprocess, sys, threading, time, durirera
    port, camsim, folder, csv, console = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] == "1"
    plates, ended = [], threading.Event()
    with durirera.Server(port, log=folder, console=console, on_plate=plates.append,
                         on_white_list_end=lambda end: ended.set()) as server:
        camera = subprocess.Popen([camsim, "--server", f"127.0.0.1:{port}", "--plates", "2", "--interval-ms", "300"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while not server.cameras() and time.monotonic() < deadline:
            time.sleep(0.02)
        server.import_white_list("127.0.0.2", csv)
        ended.wait(15)
        camera.wait(30)  # it leaves once its plates are acknowledged
        while server.cameras() and time.monotonic() < deadline:
            time.sleep(0.05)
    sys.stderr.write(f"{len(plates)} plates, white list {'ended' if ended.is_set() else 'not ended'}\\n")
""")


@needs("zezavaEnableConsoleOutput")
@pytest.mark.parametrize("console,printed", [(False, False), (True, True)])
def test_the_library_writes_to_standard_output_only_when_asked(samples, tmp_path, console, printed):
    # A run with plates, a white-list upload and a disconnect, in a process
    # of its own whose standard output is captured whole.
    from conftest import _required, free_port
    csv = tmp_path / "list.csv"
    shutil.copy(f"{samples}/whitelist-en.csv", csv)
    for _ in range(10):
        port = free_port()
        run = subprocess.run([sys.executable, "-c", CONSOLE_HOST, str(port), _required("DURIRERA_CAMSIM"),
                              str(tmp_path), str(csv), "1" if console else "0"], capture_output=True, timeout=90)
        if b"returned -4" not in run.stderr:
            break
    assert run.returncode == 0 and b"2 plates, white list ended" in run.stderr, run.stderr
    if printed:
        assert b"connected in" in run.stdout and b"cilent disconnect" in run.stdout
    else:
        assert run.stdout == b""


EXIT_WITHOUT_CLOSE = textwrap.dedent("""
    import logging, subprocess, sys, time, durirera
    logging.basicConfig(level=logging.DEBUG, stream=sys.stderr)
    port, camsim, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    plates = []
    server = durirera.Server(port, log=durirera.Log(folder, level=7), on_plate=plates.append,
                             on_camera=lambda event: None)
    camera = subprocess.Popen([camsim, "--server", f"127.0.0.1:{port}", "--plates", "1000", "--interval-ms", "5"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 15
    while len(plates) < 5 and time.monotonic() < deadline:
        time.sleep(0.01)
    print(len(plates) >= 5, flush=True)
    camera.kill()  # the process ends with its server still running
""")


def test_the_interpreter_ends_with_a_server_left_running(tmp_path):
    # Plates and log lines are still flowing when the program ends without
    # close(): the server is closed on the way out, and no library thread is
    # left calling into the ending interpreter.
    from conftest import _required, free_port
    for _ in range(10):
        port = free_port()
        run = subprocess.run([sys.executable, "-c", EXIT_WITHOUT_CLOSE, str(port), _required("DURIRERA_CAMSIM"),
                              str(tmp_path)], capture_output=True, timeout=60)
        if b"returned -4" not in run.stderr:
            break
    assert run.returncode == 0 and b"True" in run.stdout.split(), run.stderr[-2000:]
