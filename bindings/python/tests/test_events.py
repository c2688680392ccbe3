"""Camera events, white-list progress and the white-list check."""
import queue
import shutil
import threading

import pytest

import durirera
from conftest import CAMERA_IP as CAMERA
from conftest import needs, start_server, take, wait_until
from durirera import EventKind, Left, Refused

pytestmark = needs("InitZQCameraEventCallbackFun")


class Recorder:
    """Events and plates in the order they were delivered."""

    def __init__(self):
        self.seen = []
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)

    def __call__(self, value):
        with self.changed:
            self.seen.append(value)
            self.changed.notify_all()

    def wait_for(self, test, what):
        with self.changed:
            if not self.changed.wait_for(lambda: any(test(v) for v in self.seen), timeout=15):
                raise AssertionError(f"no {what}; seen {[self.brief(v) for v in self.seen]}")

    @staticmethod
    def brief(value):
        if isinstance(value, durirera.Plate):
            return f"Plate({value.camera}, {value.plate})"
        return value

    def events(self):
        with self.lock:
            return [v for v in self.seen if isinstance(v, durirera.CameraEvent)]


def test_admitted_before_the_first_plate_and_left_after_the_last(camsim):
    record = Recorder()
    server, port = start_server(on_camera=record, on_plate=record)
    with server:
        camsim(port, "--plates 3 --interval-ms 20")  # ends once its results are acknowledged
        record.wait_for(lambda v: isinstance(v, durirera.CameraEvent) and v.kind == EventKind.LEFT, "left event")
    kinds = [v.kind if isinstance(v, durirera.CameraEvent) else "plate" for v in record.seen]
    assert kinds == [EventKind.ADMITTED, "plate", "plate", "plate", EventKind.LEFT]
    admitted, left = record.events()
    assert (admitted.camera, admitted.code, admitted.text, admitted.reason) == (CAMERA, 0, "IPC_Charge_A_4.0", None)
    assert (left.camera, left.reason) == (CAMERA, Left.CLOSED)


# (addressing, the camsim runs, the refusal expected)
REFUSALS = [
    (durirera.IP_TEXT, ["--version IPC_Charge_A_3.9"], Refused.VERSION, "IPC_Charge_A_3.9"),
    (durirera.DEVICE_ID, ["--id-prefix GATE --duration-ms 20000", "--id-prefix GATE --local-ip 127.0.0.3"],
     Refused.DUPLICATE, "GATE001"),
]


@pytest.mark.parametrize("addressing,runs,reason,text", REFUSALS, ids=["version", "duplicate-id"])
def test_refused_cameras_say_why(camsim, addressing, runs, reason, text):
    record = Recorder()
    server, port = start_server(addressing=addressing, on_camera=record)
    try:
        with server:
            for options in runs:
                camsim(port, options + " --connect-wait-ms 2000")
                if options is not runs[-1]:
                    record.wait_for(lambda v: v.kind == EventKind.ADMITTED, "admission")
            record.wait_for(lambda v: v.kind == EventKind.REFUSED, "refusal")
            refused = next(e for e in record.events() if e.kind == EventKind.REFUSED)
            assert (refused.reason, refused.text) == (reason, text)
    finally:
        server.set_addressing(durirera.IP_TEXT)


# (camsim options under IP addressing, the reason the switch to device IDs drops the last one)
SWITCH_DROPS = [
    ("--device-id ALL", Left.NO_ID),
    ("--cameras 2 --device-id GATE9", Left.DUPLICATE),
]


@pytest.mark.parametrize("options,reason", SWITCH_DROPS, ids=["no-usable-id", "duplicate-id"])
def test_the_switch_to_device_ids_drops_a_camera_with_a_left_reason(camsim, options, reason):
    record = Recorder()
    server, port = start_server(on_camera=record)
    try:
        with server:
            camsim(port, options + " --duration-ms 20000")
            cameras = 2 if "--cameras 2" in options else 1
            record.wait_for(lambda v: sum(isinstance(e, durirera.CameraEvent) and e.kind == EventKind.ADMITTED
                                          for e in record.seen) == cameras, "the admissions")
            server.set_addressing(durirera.DEVICE_ID)
            record.wait_for(lambda v: v.kind == EventKind.LEFT, "the drop")
            left = next(e for e in record.events() if e.kind == EventKind.LEFT)
            assert left.reason is reason
    finally:
        server.set_addressing(durirera.IP_TEXT)


def test_close_tells_each_camera_left_and_nothing_after_it_returns(camsim):
    record = Recorder()
    server, port = start_server(on_camera=record)
    camsim(port, "--cameras 2 --duration-ms 20000")
    record.wait_for(lambda v: sum(e.kind == EventKind.ADMITTED for e in record.seen) == 2, "two admissions")
    server.close()
    count = len(record.seen)
    left = [e for e in record.events() if e.kind == EventKind.LEFT]
    assert sorted(e.camera for e in left) == ["127.0.0.2", "127.0.0.3"]
    assert {e.reason for e in left} == {Left.SOCKET_CLOSE}
    threading.Event().wait(0.3)
    assert len(record.seen) == count


def test_white_list_progress_climbs_to_complete_before_the_end(camsim, samples, tmp_path):
    csv = tmp_path / "list.csv"
    shutil.copy(f"{samples}/whitelist-zh.csv", csv)
    record = Recorder()
    server, port = start_server(on_white_list_progress=record, on_white_list_end=record)
    with server:
        camsim(port, "--duration-ms 30000")
        wait_until(lambda: server.cameras() == [CAMERA], "the camera's admission")
        assert server.import_white_list(CAMERA, csv) == 0
        record.wait_for(lambda v: isinstance(v, durirera.WhiteListEnd), "white-list end")
    steps = [v for v in record.seen if isinstance(v, durirera.WhiteListProgress)]
    assert steps and all(s.camera == CAMERA for s in steps)
    assert [s.progress for s in steps] == sorted(s.progress for s in steps)
    assert (steps[-1].progress, steps[-1].state, steps[-1].complete) == (100, 4, True)
    assert isinstance(record.seen[-1], durirera.WhiteListEnd)


@needs("zezavaCheckWhiteList")
def test_check_white_list_gives_the_upload_result_and_message_and_writes_nothing(samples, tmp_path):
    good = tmp_path / "good.csv"
    shutil.copy(f"{samples}/whitelist-en.csv", good)
    lines = good.read_bytes().splitlines()
    faulty = tmp_path / "faulty.csv"
    faulty.write_bytes(b"\r\n".join(lines[:2] + [lines[2].replace(b"2026-3-1 8:00", b"2026-13-1 8:00", 1)]))
    cases = [
        (good, 0, ""),
        (faulty, -100, "第3行"),
        (tmp_path / "list.xls", -4, None),
        (tmp_path / "missing.csv", -1, None),
    ]
    (tmp_path / "list.xls").write_bytes(b"x")
    for path, code, message in cases:
        result = durirera.check_white_list(path)
        assert result.code == code, (path, result)
        assert result.ok == (code == 0)
        if message is not None:
            assert message in result.message and ("月份错了" in result.message) == (path == faulty)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["faulty.csv", "good.csv", "list.xls"]
