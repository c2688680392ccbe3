"""The console's front door: slow and idle clients cannot hold the console,
heads are bounded in time, bytes and lines, and a stream slot comes back as
soon as its client has gone."""
import socket
import time

import pytest

from conftest import request, wait_until
from test_api import get_json


def address(gate):
    host, port = gate.url.split("//")[1].split(":")
    return host, int(port)


def raw(gate, data, timeout=15):
    """Sends data on a new connection and reads the answer until it closes."""
    s = socket.create_connection(address(gate), timeout=timeout)
    try:
        s.sendall(data)
        got = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return got
            got += chunk
    finally:
        s.close()


HEAD_REFUSALS = [
    # what is sent, the status the front answers
    (b"GET /api/cameras HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"X-Big: " + b"b" * 20000 + b"\r\n\r\n", b"431"),
    (b"GET /api/cameras HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"X-A: a\r\n" * 150 + b"\r\n", b"431"),
    (b"POST /api/cameras/x/open HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", b"411"),
    (b"POST /api/cameras/x/open HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -5\r\n\r\n", b"400"),
]


def test_heads_past_their_limits_are_refused(gate):
    for data, status in HEAD_REFUSALS:
        answer = raw(gate, data)
        assert answer.split(b" ")[1] == status, (data[:60], answer[:200])
        assert b'{"error":' in answer


def test_one_request_per_connection_and_the_answer_is_whole(gate):
    two = (b"GET /api/cameras HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n"
           b"GET /api/passes HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    answer = raw(gate, two)
    assert answer.startswith(b"HTTP/1.1 200") and answer.count(b"HTTP/1.1 ") == 1, answer[:300]
    assert b'"cameras"' in answer


def test_a_head_that_trickles_past_its_deadline_is_cut(gate):
    s = socket.create_connection(address(gate), timeout=30)
    s.sendall(b"GET /api/cameras HTTP/1.1\r\n")
    started = time.monotonic()
    answer = b""
    try:
        for i in range(25):  # one header line a second, never the end of the head
            s.sendall(b"X-Slow-%d: 1\r\n" % i)
            time.sleep(1)
    except OSError:
        pass
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    except OSError:
        pass
    s.close()
    assert b" 408 " in answer, answer
    assert time.monotonic() - started < 20


def test_slow_and_idle_clients_leave_the_console_and_the_cameras_served(gate):
    idle, slow = [], []
    host, port = address(gate)
    try:
        for _ in range(600):
            idle.append(socket.create_connection((host, port), timeout=10))
        for _ in range(100):
            s = socket.create_connection((host, port), timeout=10)
            s.sendall(b"GET /api/cameras HTTP/1.1\r\nHost: 127.0.0.1\r\n")  # and never the rest
            slow.append(s)
        status, body = get_json(gate.url + "/api/cameras", timeout=5)
        assert status == 200
        cam = gate.camsim("--plates", "1", "--interval-ms", "100")
        cam.wait_line(r"1 plate result\(s\) delivered", timeout=20)
        wait_until(lambda: get_json(gate.url + "/api/passes", timeout=5)[1]["passes"])
    finally:
        for s in idle + slow:
            s.close()


def test_a_gone_stream_client_gives_its_slot_back(gate):
    host, port = address(gate)

    def open_streams(n):
        streams = []
        for _ in range(n):
            s = socket.create_connection((host, port), timeout=10)
            s.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            streams.append(s)
        answers = [s.recv(64) for s in streams]
        return streams, answers

    streams, answers = open_streams(32)  # every slot
    assert all(a.startswith(b"HTTP/1.1 200") for a in answers), answers[:3]
    extra = raw(gate, b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    assert extra.startswith(b"HTTP/1.1 503"), extra[:100]
    for s in streams:
        s.close()

    # The slots are free again within a keep-alive or two, not after 10 s.
    again = []
    deadline = time.monotonic() + 5
    try:
        while len(again) < 32:
            assert time.monotonic() < deadline, f"only {len(again)} slots came back"
            [s], [answer] = open_streams(1)
            if answer.startswith(b"HTTP/1.1 200"):
                again.append(s)
            else:
                s.close()
                time.sleep(0.2)
    finally:
        for s in again:
            s.close()
