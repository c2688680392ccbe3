"""The store and the HTTP API of lprgate with camsim cameras."""
import json
import os
import sqlite3
import stat
import threading
import time
import urllib.parse

import pytest

from conftest import Gate, request, wait_until

SAMPLES = os.environ.get("SAMPLES_DIR", "")


def get_json(url, **kw):
    status, headers, body = request(url, **kw)
    assert headers.get("Content-Type", "").startswith("application/json"), (status, body[:200])
    return status, json.loads(body)


def post(url, body="", headers=None):
    return get_json(url, method="POST", body=body, headers=headers or {})


def passes(gate, **query):
    status, data = get_json(gate.url + "/api/passes?" + urllib.parse.urlencode(query))
    assert status == 200, data
    return data


class EventStream:
    """Reads /api/events in the background and keeps its messages."""

    def __init__(self, url, headers=None):
        import http.client
        u = urllib.parse.urlsplit(url)
        self.conn = http.client.HTTPConnection(u.hostname, u.port, timeout=30)
        self.conn.request("GET", "/api/events", headers=headers or {})
        self.response = self.conn.getresponse()
        assert self.response.status == 200
        self.events = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait(lambda t, d: t == "open")

    def _read(self):
        kind, data = None, None
        try:
            for raw in self.response:
                line = raw.decode("utf-8").rstrip("\n")
                if line.startswith("event: "):
                    kind = line[7:]
                elif line.startswith("data: "):
                    data = json.loads(line[6:])
                elif line == ": open":
                    kind, data = "open", {}
                elif line == "" and kind:
                    with self.cond:
                        self.events.append((kind, data))
                        self.cond.notify_all()
                    kind, data = None, None
        except Exception:
            pass

    def wait(self, match, timeout=10):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for kind, data in self.events:
                    if match(kind, data):
                        return data
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no such event; got {self.events[-10:]}")
                self.cond.wait(left)

    def close(self):
        self.conn.close()


# ---- passes: stored, searched, served ------------------------------------------

def test_passes_are_stored_searchable_and_served(gate):
    stream = EventStream(gate.url)
    cam = gate.camsim("--plates", "3", "--interval-ms", "100", "--plate", "京A12345", "--plate", "沪B67890",
                      "--colour", "blue", "--confidence", "88", "--rect", "220,250,420,300")
    cam.wait_line(r"done: 1 camera\(s\), 3 plate result\(s\) delivered")
    wait_until(lambda: len(passes(gate)["passes"]) == 3)
    stream.wait(lambda k, d: k == "pass" and d["pass"]["plate"] == "沪B67890")
    stream.wait(lambda k, d: k == "online" and d["camera"] == "127.0.0.2")
    stream.wait(lambda k, d: k == "offline" and d["camera"] == "127.0.0.2")

    everything = passes(gate)["passes"]
    assert [p["plate"] for p in everything] == ["京A12345", "沪B67890", "京A12345"]  # newest first
    newest = everything[0]
    assert newest["camera"] == "127.0.0.2" and newest["colour"] == 3 and newest["confidence"] == 88
    assert newest["rect"] == [220, 250, 420, 300]
    assert newest["plateGbk"] == "京A12345".encode("gbk").hex()

    # Search by plate start, by camera, by time, and paging.
    assert [p["id"] for p in passes(gate, plate="京A")["passes"]] == [everything[0]["id"], everything[2]["id"]]
    assert passes(gate, plate="京A12345")["passes"][0]["id"] == newest["id"]
    assert passes(gate, plate="京B")["passes"] == []
    assert passes(gate, camera="127.0.0.9")["passes"] == []
    assert len(passes(gate, camera="127.0.0.2")["passes"]) == 3
    assert passes(gate, **{"from": newest["time"] + 1})["passes"] == []
    assert len(passes(gate, to=newest["time"] + 1)["passes"]) == 3
    page = passes(gate, limit=2)
    assert len(page["passes"]) == 2 and page["next"] == everything[1]["id"]
    rest = passes(gate, limit=2, before=page["next"])
    assert [p["id"] for p in rest["passes"]] == [everything[2]["id"]] and rest["next"] is None

    # One pass, and its picture as the camera sent it.
    status, one = get_json(f"{gate.url}/api/passes/{newest['id']}")
    assert status == 200 and one == newest
    status, headers, jpeg = request(gate.url + newest["pictureUrl"])
    assert status == 200 and headers["Content-Type"] == "image/jpeg"
    assert jpeg[:2] == b"\xff\xd8" and len(jpeg) == newest["pictureSize"]
    assert headers["Cross-Origin-Resource-Policy"] == "same-origin"
    for missing in ("/api/passes/999999", "/api/passes/999999/picture", "/api/passes/abc"):
        status, body = get_json(gate.url + missing)
        assert status == 404 and body["error"]

    # The camera view keeps the last pass after the camera left.
    status, cams = get_json(gate.url + "/api/cameras")
    [camera] = cams["cameras"]
    assert camera["name"] == "127.0.0.2" and camera["online"] is False
    assert camera["lastPass"]["id"] == newest["id"]
    stream.close()


def test_store_survives_a_restart_and_retention_removes_old_passes(tmp_path):
    gate = Gate(tmp_path)
    cam = gate.camsim("--plates", "2", "--interval-ms", "100")
    cam.wait_line(r"2 plate result\(s\) delivered")
    wait_until(lambda: len(passes(gate)["passes"]) == 2)
    assert gate.stop() == 0

    # Make the older pass 30 days old, then start again with 7 days' retention.
    db = sqlite3.connect(str(gate.data / "passes.db"))
    db.text_factory = bytes
    assert db.execute("PRAGMA user_version").fetchone()[0] >= 1
    assert db.execute("PRAGMA journal_mode").fetchone()[0] == b"wal"
    old_id, old_path = db.execute("SELECT id, picture_path FROM passes ORDER BY id LIMIT 1").fetchone()
    assert b"/pictures/CaptureImage/" in old_path
    assert os.path.isfile(old_path)
    db.execute("UPDATE passes SET time_ms = time_ms - 30 * 86400000 WHERE id = ?", (old_id,))
    db.commit()
    db.close()

    again = Gate(tmp_path, extra=("--retention-days", "7"), data=gate.data)
    try:
        # Retention runs beside the cameras, just after the start.
        left = wait_until(lambda: [p for p in passes(again)["passes"] if p["id"] != old_id] == passes(again)["passes"]
                          and passes(again)["passes"])
        assert [p["id"] for p in left] == [old_id + 1]
        assert not os.path.exists(old_path)
        status, _, _ = request(f"{again.url}/api/passes/{left[0]['id']}/picture")
        assert status == 200
    finally:
        assert again.stop() == 0


# ---- commands reach the camera ---------------------------------------------------

COMMANDS = [
    # action, JSON body, what camsim receives
    ("open", None, r"<- 'R' open the barrier"),
    ("close", None, r"<- '.' .*close|<- 'S'"),
    ("hold", None, r"<- 'L' hold the barrier open"),
    ("release", None, r"<- 'O' release the barrier"),
    ("capture", None, r"<- 'G' capture request"),
    ("query", None, r"<- '.'.*(state|signal)"),
    ("led", {"text": "欢迎光临"}, r'LED free text "欢迎光临;"'),
    ("led", {"plate": "京A12345"}, r"LED pass display"),
    ("voice", {"text": "一路顺风", "interrupt": 1}, r"一路顺风"),
]


def test_commands_reach_the_camera(gate):
    cam = gate.camsim("--duration-ms", "30000")
    cam.wait_line("admitted")
    wait_until(lambda: get_json(gate.url + "/api/cameras")[1]["cameras"])
    stream = EventStream(gate.url)
    for action, body, seen in COMMANDS:
        mark = len(cam.lines)
        if body is None:
            status, answer = post(f"{gate.url}/api/cameras/127.0.0.2/{action}")
        else:
            status, answer = post(f"{gate.url}/api/cameras/127.0.0.2/{action}", json.dumps(body),
                                  {"Content-Type": "application/json"})
        assert status == 200 and answer["code"] == 0, (action, answer)
        cam.wait_line(seen, timeout=5, start=mark)
        stream.wait(lambda k, d, a=action: k == "command" and d["action"] == a)
    # A state report comes back as an event and into the camera view.
    stream.wait(lambda k, d: k == "state" and d["camera"] == "127.0.0.2")
    assert get_json(gate.url + "/api/cameras")[1]["cameras"][0]["state"] is not None

    # Every command is in the store with its result.
    db = sqlite3.connect(str(gate.data / "passes.db"))
    rows = db.execute("SELECT source, camera, action, code FROM commands ORDER BY id").fetchall()
    db.close()
    assert [r[2] for r in rows] == [c[0] for c in COMMANDS]
    assert all(r[0] == "console" and r[1] == "127.0.0.2" and r[3] == 0 for r in rows)
    stream.close()


REFUSED_COMMANDS = [
    # path, body, content type, status, words in the message
    ("/api/cameras/127.0.0.9/open", "", None, 404, "no camera"),
    ("/api/cameras/127.0.0.2/explode", "", None, 404, "unknown action"),
    ("/api/cameras/127.0.0.2/led", "{not json", "application/json", 400, "JSON"),
    ("/api/cameras/127.0.0.2/led", '{"colour": 1}', "application/json", 400, "text"),
    ("/api/cameras/127.0.0.2/led", '{"text": "hi"}', "text/plain", 415, "application/json"),
    ("/api/cameras/127.0.0.2/led", json.dumps({"text": "长" * 600}), "application/json", 400, "too long"),
    ("/api/cameras/127.0.0.2/voice", '{"text": "hi", "interrupt": 7}', "application/json", 400, "interrupt"),
    ("/api/cameras/127.0.0.2/voice", json.dumps({"text": "x" * 20000}), "application/json", 413, "16 KiB"),
    ("/api/cameras/" + "x" * 80 + "/open", "", None, 400, "64 bytes"),
]


@pytest.mark.parametrize("path,body,ctype,status,words", REFUSED_COMMANDS,
                         ids=[f"{c[0].split('/')[-1]}-{c[3]}-{c[4]}" for c in REFUSED_COMMANDS])
def test_refused_commands_answer_json(gate, path, body, ctype, status, words):
    cam = gate.camsim("--duration-ms", "20000")
    cam.wait_line("admitted")
    wait_until(lambda: get_json(gate.url + "/api/cameras")[1]["cameras"])
    got, answer = post(gate.url + path, body, {"Content-Type": ctype} if ctype else {})
    assert got == status and words in answer["error"], answer


# ---- white lists -------------------------------------------------------------------

def sample(name):
    with open(os.path.join(SAMPLES, name), "rb") as f:
        return f.read()


def test_whitelist_upload_runs_to_the_end(gate, tmp_path):
    received = tmp_path / "received"
    cam = gate.camsim("--duration-ms", "30000", "--whitelist-dir", str(received))
    cam.wait_line("admitted")
    wait_until(lambda: get_json(gate.url + "/api/cameras")[1]["cameras"])
    stream = EventStream(gate.url)
    status, answer = post(gate.url + "/api/whitelist?camera=127.0.0.2", sample("whitelist-zh.csv"),
                          {"Content-Type": "text/csv"})
    assert status == 202 and answer["code"] == 0, answer
    end = stream.wait(lambda k, d: k == "whitelist-end", timeout=20)
    assert end["state"] == 4 and end["progress"] == 100
    cam.wait_line(r"white list .*(complete|stored|MD5)", timeout=5)
    cams = get_json(gate.url + "/api/cameras")[1]["cameras"]
    assert cams[0]["whitelist"] == {"progress": 100, "state": 4}
    stream.close()


def test_whitelist_with_a_bad_row_is_refused_with_its_row(gate):
    refuse_bad_row(gate)


def test_the_bad_row_is_named_also_with_the_library_log_off(tmp_path):
    # The converter's message comes from the library's check, not from
    # reading its log back.
    gate = Gate(tmp_path, extra=("--log-level", "0"))
    try:
        refuse_bad_row(gate)
    finally:
        assert gate.stop() == 0


def test_a_camera_that_left_shows_why(gate):
    stream = EventStream(gate.url)
    cam = gate.camsim("--plates", "1", "--interval-ms", "100")
    cam.wait_line(r"1 plate result\(s\) delivered")
    offline = stream.wait(lambda k, d: k == "offline" and d["camera"] == "127.0.0.2")
    assert offline["reason"] == {"code": 1, "text": "closed by the camera"}, offline
    [camera] = get_json(gate.url + "/api/cameras")[1]["cameras"]
    assert camera["online"] is False and camera["leftReason"]["text"] == "closed by the camera"
    # Online came before the pass, offline after it, and the store keeps why.
    kinds = [k for k, d in stream.events if k in ("online", "pass", "offline")]
    assert kinds == ["online", "pass", "offline"], kinds
    db = sqlite3.connect(str(gate.data / "passes.db"))
    rows = db.execute("SELECT online, reason, reason_text FROM online_changes ORDER BY id").fetchall()
    db.close()
    assert rows == [(1, 0, ""), (0, 1, "closed by the camera")], rows
    stream.close()


def refuse_bad_row(gate):
    cam = gate.camsim("--duration-ms", "20000")
    cam.wait_line("admitted")
    wait_until(lambda: get_json(gate.url + "/api/cameras")[1]["cameras"])
    good = sample("whitelist-en.csv").decode("gbk").splitlines()
    fields = good[2].split(",")
    fields[6] = "2026-13-45 99:00:00"  # the begin time of the second data row
    bad = "\r\n".join(good[:2] + [",".join(fields)] + good[3:]).encode("gbk")
    mark = len(cam.lines)
    status, answer = post(gate.url + "/api/whitelist?camera=127.0.0.2", bad, {"Content-Type": "text/csv"})
    assert status == 422 and answer["code"] == -100, answer
    assert "第3行" in answer["error"] and "G" in answer["error"], answer
    time.sleep(0.5)
    assert "white list announced" not in "\n".join(l for _, l in cam.lines[mark:])


def test_whitelist_upload_limits(gate):
    status, answer = post(gate.url + "/api/whitelist?camera=127.0.0.2", b"a" * (4 * 1024 * 1024 + 1),
                          {"Content-Type": "text/csv"})
    assert status == 413 and answer["error"]
    status, answer = post(gate.url + "/api/whitelist", b"a,b\r\n", {"Content-Type": "text/csv"})
    assert status == 400 and "camera" in answer["error"]
    status, answer = post(gate.url + "/api/whitelist?camera=127.0.0.2", b"", {"Content-Type": "text/csv"})
    assert status == 400 and "empty" in answer["error"]


# ---- safe by default ------------------------------------------------------------------

BAD_REQUESTS = [
    # method, path, headers, body, status
    ("GET", "/api/passes?limit=abc", {}, None, 400),
    ("GET", "/api/passes?limit=0", {}, None, 400),
    ("GET", "/api/passes?from=-5", {}, None, 400),
    ("GET", "/api/passes?before=99999999999999999999999", {}, None, 400),
    ("GET", "/api/passes?plate=" + "A" * 2000, {}, None, 400),
    ("GET", "/api/nothing", {}, None, 404),
    ("PUT", "/api/cameras/127.0.0.2/open", {}, "", 405),
    ("DELETE", "/api/passes/1", {}, None, 405),
    ("POST", "/api/cameras/127.0.0.2/open", {"Origin": "http://evil.example"}, "", 403),
    ("POST", "/api/cameras/127.0.0.2/open", {"Sec-Fetch-Site": "cross-site"}, "", 403),
    ("GET", "/api/cameras", {"Host": "evil.example"}, None, 421),
    ("POST", "/api/cameras/127.0.0.2/open", {"Host": "rebound.example:8080"}, "", 421),
    ("GET", "/api/cameras", {"X-Big": "b" * 20000}, None, None),  # refused by the server: any 4xx
]


# Numbers past the range of a 64-bit integer once overflowed while read.
NUMBER_REFUSALS = [
    ("before=-1", "before must be a pass id"),
    ("before=9999999999999999999", "before must be a pass id"),
    ("from=9223372036854775808", "from must be UTC milliseconds"),
    ("to=9999999999999999999", "to must be UTC milliseconds"),
    ("limit=9999999999999999999", "limit must be a number 1-500"),
]


def test_numbers_out_of_range_are_refused_with_what_they_must_be(gate):
    for query, words in NUMBER_REFUSALS:
        status, body = get_json(f"{gate.url}/api/passes?{query}")
        assert status == 400 and words in body["error"], (query, body)
    for path in ("/api/passes/9999999999999999999", "/api/passes/9223372036854775807/picture"):
        status, body = get_json(gate.url + path)
        assert status == 404, (path, body)


def test_bad_requests_get_4xx_and_nothing_breaks(gate):
    for method, path, headers, body, expected in BAD_REQUESTS:
        status, got_headers, raw = request(gate.url + path, method=method, headers=headers, body=body)
        if expected is None:
            assert 400 <= status < 500, (path, status)
            continue
        assert status == expected, (method, path, headers, status, raw[:200])
        if path.startswith("/api/"):
            assert json.loads(raw)["error"], raw
    # Raw bytes that are no HTTP at all, and a request cut off halfway.
    import socket
    host, port = gate.url.split("//")[1].split(":")
    for junk in (b"\x00\xff\xfe garbage\r\n\r\n", b"POST /api/whitelist?camera=x HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                 b"Content-Length: 1000\r\n\r\nonly a few bytes"):
        s = socket.create_connection((host, int(port)), timeout=5)
        s.sendall(junk)
        s.shutdown(socket.SHUT_WR)
        s.recv(4096)
        s.close()
    # Same-origin POSTs from the page still work, and the server still answers.
    status, answer = post(gate.url + "/api/cameras/127.0.0.9/open", "",
                          {"Origin": gate.url, "Sec-Fetch-Site": "same-origin"})
    assert status == 404 and answer["code"] == -2
    assert get_json(gate.url + "/api/cameras")[0] == 200
    status, headers, page = request(gate.url + "/")
    assert status == 200 and b"lane-grid" in page
    assert "default-src 'self'" in headers["Content-Security-Policy"]
    assert headers["X-Content-Type-Options"] == "nosniff"


def test_token_is_required_when_asked_for(tmp_path):
    gate = Gate(tmp_path, extra=("--require-token",))
    try:
        token_file = gate.data / "console-token"
        mode = stat.S_IMODE(os.stat(token_file).st_mode)
        assert mode == 0o600, oct(mode)
        token = token_file.read_text().strip()
        assert len(token) == 64
        # The token is never printed or logged; its file's path may be.
        assert token not in gate.process.text()
        for log in (gate.data / "log").rglob("*"):
            assert log.is_dir() or token.encode() not in log.read_bytes()

        for path in ("/api/cameras", "/api/passes", "/api/events", "/api/passes/1/picture"):
            status, answer = get_json(gate.url + path)
            assert status == 401 and "token" in answer["error"]
        status, answer = post(gate.url + "/api/cameras/127.0.0.2/open")
        assert status == 401
        status, headers, _ = request(gate.url + "/")
        assert status == 200 and "login" in _ .decode() or status == 303  # followed to the login form
        # A wrong token, then the right one by header and by the login form's cookie.
        assert get_json(gate.url + "/api/cameras", headers={"Authorization": "Bearer " + "0" * 64})[0] == 401
        assert get_json(gate.url + "/api/cameras", headers={"Authorization": "Bearer " + token})[0] == 200
        import http.client
        host, port = gate.url.split("//")[1].split(":")
        conn = http.client.HTTPConnection(host, int(port), timeout=10)
        conn.request("POST", "/login", body="token=" + token,
                     headers={"Content-Type": "application/x-www-form-urlencoded"})
        r = conn.getresponse()
        r.read()
        assert r.status == 303
        cookie = r.getheader("Set-Cookie")
        assert "HttpOnly" in cookie and "SameSite=Strict" in cookie
        assert get_json(gate.url + "/api/cameras", headers={"Cookie": cookie.split(";")[0]})[0] == 200
        conn.request("POST", "/login", body="token=wrong",
                     headers={"Content-Type": "application/x-www-form-urlencoded"})
        r = conn.getresponse()
        r.read()
        assert r.status == 303 and "failed" in r.getheader("Location") and r.getheader("Set-Cookie") is None
        conn.close()
    finally:
        assert gate.stop() == 0
    # The same token at the next start.
    again = Gate(tmp_path, extra=("--require-token",), data=gate.data)
    try:
        assert get_json(again.url + "/api/cameras", headers={"Authorization": "Bearer " + token})[0] == 200
    finally:
        assert again.stop() == 0


def test_a_token_file_others_may_read_is_refused(tmp_path):
    data = tmp_path / "data"
    data.mkdir()
    (data / "console-token").write_text("a" * 64 + "\n")
    os.chmod(data / "console-token", 0o644)
    import subprocess
    r = subprocess.run([os.environ["LPRGATE_BIN"], "--port", "1", "--http", "127.0.0.1:0", "--data", str(data)],
                       capture_output=True, text=True, timeout=20)
    assert r.returncode == 1 and "may be read by others" in r.stderr
    assert "a" * 64 not in r.stderr + r.stdout


OPTION_ERRORS = [
    (["--port", "0"], "--port"),
    (["--http", "nowhere"], "--http"),
    (["--mqtt-password", "secret"], "password-file"),
    (["--frobnicate"], "unknown option"),
]


@pytest.mark.parametrize("args,words", OPTION_ERRORS)
def test_option_errors(tmp_path, args, words):
    import subprocess
    r = subprocess.run([os.environ["LPRGATE_BIN"], *args], capture_output=True, text=True, timeout=20,
                       cwd=str(tmp_path))
    assert r.returncode == 2 and words in r.stderr
    assert "secret" not in r.stderr


def test_a_password_file_the_gate_cannot_read_is_an_error(tmp_path):
    import shutil
    import subprocess
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        pytest.skip("needs root and setpriv to run lprgate as another user")
    import tempfile
    # A folder the other user can look into (pytest's own are private).
    folder = tempfile.mkdtemp(prefix="lprgate-secret-")
    os.chmod(folder, 0o755)
    secret = os.path.join(folder, "mqtt-password")
    with open(secret, "w") as f:
        f.write("secret\n")
    os.chmod(secret, 0o600)  # owner-only, and the owner is not the gate's user
    r = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                        os.environ["LPRGATE_BIN"], "--mqtt", "127.0.0.1:1", "--mqtt-user", "gate",
                        "--mqtt-password-file", str(secret)],
                       capture_output=True, text=True, timeout=20, cwd="/")
    shutil.rmtree(folder)
    assert r.returncode == 2 and "cannot be read" in r.stderr, (r.returncode, r.stderr)
    assert "secret\n" not in r.stderr


def test_settings_come_from_the_ini_file(tmp_path):
    data = tmp_path / "from-ini"
    (tmp_path / "lprgate.ini").write_text(f"[gate]\nhttp = 127.0.0.1:0\ndata = {data}\nretention_days = 3\n")
    import subprocess
    from conftest import Process, free_port
    proc = Process([os.environ["LPRGATE_BIN"], "--port", str(free_port())], cwd=str(tmp_path))
    try:
        _, m = proc.wait_line(r"console at (http://[^ ]+/)", timeout=15)
        assert get_json(m.group(1) + "api/cameras")[0] == 200
        assert (data / "passes.db").is_file() and (data / "console-token").is_file()
    finally:
        assert proc.stop() == 0
    # A password in an INI file that others may read is refused, and not shown.
    ini = tmp_path / "open.ini"
    ini.write_text("[mqtt]\nhost = 127.0.0.1:1883\npassword = hunter2\n")
    os.chmod(ini, 0o644)
    r = subprocess.run([os.environ["LPRGATE_BIN"], "--config", str(ini)], capture_output=True, text=True, timeout=20)
    assert r.returncode == 2 and "chmod 600" in r.stderr and "hunter2" not in r.stderr


def test_whitelist_to_all_cameras(gate, tmp_path):
    cams = [gate.camsim("--duration-ms", "30000", local_ip=ip) for ip in ("127.0.0.2", "127.0.0.3")]
    for c in cams:
        c.wait_line("admitted")
    wait_until(lambda: len(get_json(gate.url + "/api/cameras")[1]["cameras"]) == 2)
    stream = EventStream(gate.url)
    status, answer = post(gate.url + "/api/whitelist?camera=ALL", sample("whitelist-en.csv"),
                          {"Content-Type": "text/csv"})
    assert status == 202, answer
    for name in ("127.0.0.2", "127.0.0.3"):
        end = stream.wait(lambda k, d, n=name: k == "whitelist-end" and d["camera"] == n, timeout=20)
        assert end["state"] == 4
    stream.close()
