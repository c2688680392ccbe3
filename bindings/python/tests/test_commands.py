"""Commands, refusals and text checks against one admitted camsim camera."""
import queue

import pytest

import conftest
import durirera
from conftest import start_server, take, wait_until

CAMERA = "127.0.0.2"  # camsim's first address for a loopback server


# (method, arguments, what camsim prints when the command arrives)
COMMANDS = [
    ("open", (), "<- 'R' open the barrier"),
    ("close_barrier", (), "close the barrier"),
    ("hold_open", (), "<- 'L' hold the barrier open"),
    ("release", (), "<- 'O' release the barrier"),
    ("reboot", (), "<- 'B' reboot"),
    ("led_text", ("欢迎光临;",), 'LED free text "欢迎光临;"'),
    ("led_pass", ("京A12345",), "<- 'P' LED pass display"),
    ("led_status", (2, 2, 42), "LED status display"),
    ("voice_setting", (5, 6, 7, 1, 0), "voice settings: speed 5 tone 6 volume 7 voice 1 basis 0"),
    ("speak", ("欢迎光临", True), 'speak (interrupt 1) "欢迎光临"'),
    ("speak", ("欢迎光临".encode("gbk"),), 'speak (interrupt 0) "欢迎光临"'),
    ("capture", (), "(capture request)"),
]


@pytest.fixture(scope="module")
def lane():
    """One server with one admitted camera for the command tests."""
    states = queue.Queue()
    server, port = start_server(on_state=states.put)
    cam = conftest.Camsim(port, "--duration-ms 60000")
    try:
        wait_until(lambda: CAMERA in server.cameras(), "the camera's admission")
        yield server, cam, states
    finally:
        server.close()
        cam.stop()


@pytest.mark.parametrize("method,arguments,seen", COMMANDS, ids=[f"{c[0]}-{i}" for i, c in enumerate(COMMANDS)])
def test_command_reaches_the_camera(lane, method, arguments, seen):
    server, cam, _ = lane
    assert getattr(server, method)(CAMERA, *arguments) == 0
    cam.wait_for(seen)


def test_led_pass_with_fields_and_state_and_version(lane):
    server, cam, states = lane
    assert server.led_pass(CAMERA, "京A12345", entry_time="10:00", field6=3) == 0
    assert server.version(CAMERA) == "IPC_Charge_A_4.0"
    assert server.query_status(CAMERA) == 0
    state = take(states, "state report")
    assert (state.camera, state.type0, state.type1) == (CAMERA, (1, 1, 0, 1), (0, 1))


# (call, expected code, export named in the message)
REFUSALS = [
    (lambda s: s.open("127.0.0.99"), -2, "zezavaOpen"),
    (lambda s: s.open("gate one"), -1, "zezavaOpen"),
    (lambda s: s.close_barrier(None), -1, "zezavaClose"),
    (lambda s: s.led_text(CAMERA, "no final semicolon"), -4, "zezavaLedShow_ZF1"),
    (lambda s: s.led_text(CAMERA, "x" * 1019 + ";"), -1, "zezavaLedShow_ZF1"),
    (lambda s: s.led_status(CAMERA, 3, 1, 1), -6, "zezavaLedShow_Z3"),
    (lambda s: s.voice_setting(CAMERA, 5, 5, 5, 2, 0), -7, "zqVoiceSetting"),
    (lambda s: s.speak(CAMERA, None), -4, "zqBroadcastContent"),
    (lambda s: s.version("127.0.0.99"), -2, "zezavaGetVersion"),
    (lambda s: s.white_list_progress("ALL"), -1, "zezavaQueryWhiteListProgress"),
    (lambda s: s.import_white_list(CAMERA, "/nonexistent/list.csv"), -1, "zezavaImportWhiteList"),
    (lambda s: s.enable_log(True, 8), -1, "zezavaEnableSaveLog"),
    (lambda s: s.enable_archive(True, "/nonexistent/x/"), -3, "zezavaEnableSaveImage"),
    (lambda s: s.set_addressing(3), -1, "zezavaSetCommunicateWay"),
]


@pytest.mark.parametrize("call,code,export", REFUSALS)
def test_refusal_raises_error_naming_the_cause(lane, call, code, export):
    server, _, _ = lane
    with pytest.raises(durirera.Error) as e:
        call(server)
    assert (e.value.code, e.value.export) == (code, export)
    assert str(e.value).startswith(f"{export} returned {code}: ")


@pytest.mark.parametrize("text,error", [("\U0001F600", UnicodeEncodeError), ("欢迎\0光临", ValueError),
                                        (b"a\0b", ValueError)])
def test_text_the_library_would_garble_is_refused(lane, text, error):
    server, _, _ = lane
    with pytest.raises(error):
        server.speak(CAMERA, text)


def test_second_server_while_one_runs(lane):
    with pytest.raises(durirera.Error) as e:
        durirera.Server(1)
    assert e.value.code == -6
    assert lane[0].running
