"""The Python binding against libDURIRera and the camera simulator."""
import gc
import queue
import shutil
import threading
import time

import durirera
from conftest import sample_picture, start_server, take, wait_until

CAMERA = "127.0.0.2"  # camsim's first address for a loopback server


def test_plate_results_arrive_whole_and_decoded(camsim, tmp_path):
    plates = queue.Queue()
    server, port = start_server(on_plate=plates.put)
    with server:
        gc.collect()  # the library keeps the callback pointers: none may be collected
        assert durirera.sdk_version() == "DURIRera_V3.3.0"
        # Cycled: an ASCII-lettered plate, then one with GBK characters only
        # a correct decoder gets right.
        camsim(port, "--plates 2 --interval-ms 100 --plate 京A12345 --plate 粤B6789学 --colour blue",
               "--colour yellow --confidence 87 --rect 11,22,333,444 --duration-ms 20000")
        for text, colour in [("京A12345", 3), ("粤B6789学", 4)]:
            p = take(plates, "plate result")
            assert (p.camera, p.plate, p.colour, p.confidence) == (CAMERA, text, colour, 87)
            assert p.plate_bytes == text.encode("gbk")
            assert p.rectangle == (11, 22, 333, 444)
            assert p.head_text == "CAMSIM"
            assert p.picture == sample_picture(tmp_path, text, "11,22,333,444")
            assert p.picture_path == "" and p.picture_path_bytes == b""
        assert server.cameras() == [CAMERA]


def test_archived_picture_path_opens_the_file(camsim, tmp_path):
    plates = queue.Queue()
    server, port = start_server(on_plate=plates.put)
    with server:
        archive = tmp_path / "归档"
        archive.mkdir()
        assert server.enable_archive(True, str(archive) + "/") == 2
        try:
            camsim(port, "--plates 1 --plate 京A12345 --duration-ms 20000")
            p = take(plates, "plate result")
            with open(p.picture_path, "rb") as f:
                assert f.read() == p.picture
            assert "京A12345".encode("gbk") in p.picture_path_bytes
        finally:
            server.enable_archive(False)


def test_white_list_upload_ends_in_the_callback(camsim, samples, tmp_path):
    csv = tmp_path / "white list.csv"
    shutil.copy(f"{samples}/whitelist-en.csv", csv)
    ends = queue.Queue()
    server, port = start_server(on_white_list_end=ends.put)
    with server:
        cam = camsim(port, "--duration-ms 30000")
        wait_until(lambda: server.cameras() == [CAMERA], "the camera's admission")
        assert server.import_white_list(CAMERA, csv) == 0
        end = take(ends, "white-list end")
        assert (end.camera, end.progress, end.state, end.complete) == (CAMERA, 100, 4, True)
        assert server.white_list_progress(CAMERA) == (100, 4)
        cam.wait_for("size ok, MD5 ok")


def test_a_raising_callback_is_printed_and_the_others_still_run(camsim, capsys):
    plates = queue.Queue()
    server, port = start_server()

    def faulty(plate):
        raise RuntimeError("the application's own fault")

    server.on_plate(faulty)
    server.on_plate(plates.put)
    with server:
        camsim(port, "--plates 2 --interval-ms 100 --duration-ms 20000")
        take(plates, "plate result")
        take(plates, "second plate result")
        assert server.cameras() == [CAMERA]
    err = capsys.readouterr().err
    assert err.count("RuntimeError: the application's own fault") == 2
    assert "the on_plate callback 'faulty' raised" in err


def test_callbacks_run_while_other_threads_keep_the_interpreter_busy(camsim):
    plates = queue.Queue()
    stop = threading.Event()

    def busy():  # pure Python work: holds the interpreter lock whenever it may
        n = 0
        while not stop.is_set():
            n += 1

    workers = [threading.Thread(target=busy) for _ in range(2)]
    for w in workers:
        w.start()
    try:
        server, port = start_server(on_plate=plates.put)
        with server:
            camsim(port, "--plates 3 --interval-ms 50 --duration-ms 20000")
            for _ in range(3):
                take(plates, "plate result")
    finally:
        stop.set()
        for w in workers:
            w.join()


def test_close_returns_promptly_and_no_callback_follows_it(camsim):
    after_close = []
    closed = threading.Event()
    first = threading.Event()

    def slow(plate):
        if closed.is_set():
            after_close.append(plate)
        first.set()
        time.sleep(0.03)  # still running when close() is called

    server, port = start_server(on_plate=slow)
    camsim(port, "--plates 1000 --interval-ms 0 --duration-ms 20000 --quiet")
    assert first.wait(15)
    started = time.monotonic()
    server.close()
    closed.set()
    assert time.monotonic() - started < 5
    time.sleep(0.5)
    assert after_close == []
    assert not server.running
    server.close()  # twice is harmless


def test_close_from_a_callback_and_start_again(camsim):
    stopped = threading.Event()
    holder = {}

    def stop_here(plate):
        holder["server"].close()
        stopped.set()

    server, port = start_server(on_plate=stop_here)
    holder["server"] = server
    camsim(port, "--plates 1 --duration-ms 20000")
    assert stopped.wait(15)
    again = None
    deadline = time.monotonic() + 15
    while again is None:  # the port is free again at once; retry only for a slow stop
        try:
            again = durirera.Server(port)
        except durirera.Error as e:
            assert e.code in (-6, -4) and time.monotonic() < deadline
            time.sleep(0.05)
    with again:
        assert again.running and not server.running
