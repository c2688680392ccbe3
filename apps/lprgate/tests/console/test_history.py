"""What a lot's operators do with lprgate: lane names, a search by any part
of the plate, exports of a search, the day at a glance; its messages in
Chinese and English."""
import csv
import io
import json
import os
import re
import sqlite3
import time
import urllib.parse
import zipfile

import pytest

from conftest import Gate, request, wait_until
from test_api import get_json, passes, post

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = os.path.join(HERE, "..", "..", "src")

# The plates of the search fixture: GBK plates, and texts with the
# characters a LIKE pattern would take for wildcards.
PLATES = [("127.0.0.2", "京A12345", "blue"), ("127.0.0.3", "沪B67890", "yellow"), ("127.0.0.4", "A%_1", "blue"),
          ("127.0.0.4", "AX91", "blue"), ("127.0.0.5", "无牌", "white"), ("127.0.0.5", "=1+2", "white")]


def send_plates(gate, plates):
    """Each plate from its camera; waits until all are stored. The stored
    passes, oldest first."""
    for camera, plate, colour in plates:
        cam = gate.camsim("--plates", "1", "--interval-ms", "100", "--plate", plate, "--colour", colour,
                          local_ip=camera)
        cam.wait_line(r"plate result #1 delivered")
        cam.stop()
    wait_until(lambda: len(passes(gate, limit=500)["passes"]) >= len(plates))
    return list(reversed(passes(gate, limit=500)["passes"]))


@pytest.fixture
def stored(gate):
    return gate, send_plates(gate, PLATES)


SEARCHES = [
    # query, plates found (newest first)
    ({"plate": "12345"}, ["京A12345"]),           # the digits, not the start
    ({"plate": "A123"}, ["京A12345"]),
    ({"plate": "京"}, ["京A12345"]),              # one character: no index, the same answer
    ({"plate": "67"}, ["沪B67890"]),
    ({"plate": "%"}, ["A%_1"]),                   # % and _ are characters, no wildcards
    ({"plate": "_"}, ["A%_1"]),
    ({"plate": "a%_"}, ["A%_1"]),                 # any case
    ({"plate": "X9"}, ["AX91"]),
    ({"plate": "zzz"}, []),
    ({"plate": "1", "colour": "3"}, ["AX91", "A%_1", "京A12345"]),
    ({"colour": "4"}, ["沪B67890"]),
    ({"noplate": "1"}, ["无牌"]),
    ({"camera": "127.0.0.4"}, ["AX91", "A%_1"]),
    ({"lane": "127.0.0.3"}, ["沪B67890"]),         # an unnamed lane by its key
]


def test_search_by_any_part_of_the_plate(stored):
    gate, stored_passes = stored
    newest = stored_passes[-1]["time"]
    for query, expected in SEARCHES:
        got = [p["plate"] for p in passes(gate, **query)["passes"]]
        assert got == expected, (query, got)
    # The plate the camera sent (GBK) is kept as it came.
    first = passes(gate, plate="12345")["passes"][0]
    assert first["plateGbk"] == "京A12345".encode("gbk").hex()
    assert passes(gate, plate="12345", **{"from": newest + 1})["passes"] == []
    status, answer = get_json(gate.url + "/api/passes?colour=9")
    assert status == 400 and "colour" in answer["error"]


def test_lane_names(gate):
    cam = gate.camsim("--duration-ms", "20000", local_ip="127.0.0.2")
    cam.wait_line("admitted")
    wait_until(lambda: get_json(gate.url + "/api/cameras")[1]["cameras"])
    url = gate.url + "/api/lanes/"
    assert post(url + "127.0.0.2", json.dumps({"name": "东门入口"}), {"Content-Type": "application/json"}) == \
        (200, {"camera": "127.0.0.2", "name": "东门入口"})
    # Names are one per lane; bad names are refused.
    for camera, body, status in [("127.0.0.3", {"name": "东门入口"}, 409),
                                 ("127.0.0.3", {"name": "x" * 65}, 400),
                                 ("127.0.0.3", {"name": "a\nb"}, 400),
                                 ("127.0.0.3", {"name": "ALL"}, 400),
                                 ("127.0.0.3", {"label": "x"}, 400)]:
        got, answer = post(url + camera, json.dumps(body), {"Content-Type": "application/json"})
        assert got == status and answer["error"], (camera, body, answer)

    lanes = {l["camera"]: l for l in get_json(gate.url + "/api/lanes")[1]["lanes"]}
    assert lanes["127.0.0.2"]["name"] == "东门入口" and lanes["127.0.0.2"]["online"]
    cameras = {c["name"]: c for c in get_json(gate.url + "/api/cameras")[1]["cameras"]}
    assert cameras["127.0.0.2"]["lane"] == "东门入口"

    # A command may name the lane.
    mark = len(cam.lines)
    status, answer = post(gate.url + "/api/cameras/" + urllib.parse.quote("东门入口") + "/open")
    assert status == 200 and answer["code"] == 0, answer
    cam.wait_line(r"<- 'R' open the barrier", timeout=5, start=mark)
    cam.stop()

    # Passes carry the name; an unnamed camera shows by its key; the search
    # takes the name.
    send_plates(gate, [("127.0.0.2", "京A12345", "blue"), ("127.0.0.3", "沪B67890", "blue")])
    by_plate = {p["plate"]: p for p in passes(gate)["passes"]}
    assert by_plate["京A12345"]["lane"] == "东门入口" and by_plate["沪B67890"]["lane"] == "127.0.0.3"
    assert [p["plate"] for p in passes(gate, lane="东门入口")["passes"]] == ["京A12345"]

    # An empty name removes it; the name survives a restart.
    assert post(url + "127.0.0.3", json.dumps({"name": "地库出口"}), {"Content-Type": "application/json"})[0] == 200
    assert post(url + "127.0.0.3", json.dumps({"name": ""}), {"Content-Type": "application/json"})[0] == 200
    lanes = {l["camera"]: l["name"] for l in get_json(gate.url + "/api/lanes")[1]["lanes"]}
    assert lanes.get("127.0.0.3", "") == "" and lanes["127.0.0.2"] == "东门入口"


def test_lane_names_from_the_ini_file_and_kept_across_restarts(tmp_path):
    ini = tmp_path / "lprgate.ini"
    ini.write_text("[lanes]\n127.0.0.2 = 东门入口\n127.0.0.3 = 地库出口\n", encoding="utf-8")
    gate = Gate(tmp_path, extra=("--config", str(ini)))
    try:
        names = {l["camera"]: l["name"] for l in get_json(gate.url + "/api/lanes")[1]["lanes"]}
        assert names == {"127.0.0.2": "东门入口", "127.0.0.3": "地库出口"}
        # A name set in the console is kept over the file's.
        assert post(gate.url + "/api/lanes/127.0.0.2", json.dumps({"name": "东门"}),
                    {"Content-Type": "application/json"})[0] == 200
    finally:
        assert gate.stop() == 0
    again = Gate(tmp_path, extra=("--config", str(ini)), data=gate.data)
    try:
        names = {l["camera"]: l["name"] for l in get_json(again.url + "/api/lanes")[1]["lanes"]}
        assert names == {"127.0.0.2": "东门", "127.0.0.3": "地库出口"}
    finally:
        assert again.stop() == 0


def read_csv(gate, query="", headers=None):
    status, got_headers, body = request(gate.url + "/api/passes.csv" + query, headers=headers or {})
    assert status == 200 and got_headers["Content-Type"].startswith("text/csv"), (status, body[:200])
    assert body.startswith(b"\xef\xbb\xbf"), body[:10]
    return list(csv.reader(io.StringIO(body[3:].decode("utf-8"), newline="")))


def test_csv_export_of_a_search(stored):
    gate, stored_passes = stored
    post(gate.url + "/api/lanes/127.0.0.2", json.dumps({"name": "东门入口"}), {"Content-Type": "application/json"})
    rows = read_csv(gate)
    assert rows[0] == ["id", "time", "lane", "camera", "plate", "colour", "confidence", "head", "picture"]
    assert len(rows) == 1 + len(PLATES)
    body = {r[4]: r for r in rows[1:]}
    jing = body["京A12345"]
    assert jing[2] == "东门入口" and jing[3] == "127.0.0.2" and jing[5] == "blue"
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", jing[1])
    assert jing[8] == f"/api/passes/{jing[0]}/picture"
    # A plate that looks like a formula stays text in a spreadsheet.
    assert "'=1+2" in body
    # The export is of the search; the header follows the language.
    assert [r[4] for r in read_csv(gate, "?plate=12345")[1:]] == ["京A12345"]
    chinese = read_csv(gate, "?colour=4", {"Accept-Language": "zh-CN,zh;q=0.9"})
    assert chinese[0][:5] == ["编号", "时间", "车道", "相机", "车牌"] and chinese[1][5] == "黄"
    assert read_csv(gate, "?colour=4&lang=en", {"Accept-Language": "zh-CN"})[0][0] == "id"


def test_picture_zip_of_a_search(stored):
    gate, stored_passes = stored
    status, headers, body = request(gate.url + "/api/passes.zip?colour=3&max=2")
    assert status == 200 and headers["Content-Type"] == "application/zip"
    z = zipfile.ZipFile(io.BytesIO(body))
    assert z.testzip() is None
    names = z.namelist()
    newest_blue = [p for p in reversed(stored_passes) if p["colour"] == 3][:2]
    assert [n.split("_")[0] for n in names] == [str(p["id"]) for p in newest_blue]
    assert names[0].endswith("_AX91.jpg") and all("/" not in n and ".." not in n for n in names)
    for name, p in zip(names, newest_blue):
        assert z.read(name) == request(gate.url + p["pictureUrl"])[2]
    # The plate's characters that could make a path never reach a name.
    names = zipfile.ZipFile(io.BytesIO(request(gate.url + "/api/passes.zip?plate=%25")[2])).namelist()
    assert len(names) == 1 and names[0].endswith("_A1.jpg"), names
    assert get_json(gate.url + "/api/passes.zip?max=1001")[0] == 400


def vm_hwm_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))


def test_a_large_export_streams_in_bounded_memory(tmp_path):
    """100,000 passes leave as a CSV of tens of MB while lprgate's peak
    memory grows by a fraction of it."""
    gate = Gate(tmp_path)
    assert gate.stop() == 0
    db = sqlite3.connect(str(gate.data / "passes.db"))
    head = "H" * 150
    now = int(time.time() * 1000)
    db.executemany(
        "INSERT INTO passes (time_ms, camera, plate, plate_gbk, colour, confidence, rect_left, rect_top,"
        " rect_right, rect_bottom, head_text, head_code, picture_path, picture_size)"
        " VALUES (?, ?, ?, ?, 3, 90, 0, 0, 0, 0, ?, 0, x'', 0)",
        ((now - 100000 + i, "10.0.0.%d" % (i % 200), "A%05d" % i, b"A%05d" % i, head) for i in range(100000)))
    db.commit()
    db.close()
    gate = Gate(tmp_path, data=gate.data)
    try:
        pid = gate.process.proc.pid
        before = vm_hwm_kb(pid)
        import http.client
        u = urllib.parse.urlsplit(gate.url)
        conn = http.client.HTTPConnection(u.hostname, u.port, timeout=60)
        conn.request("GET", "/api/passes.csv")
        response = conn.getresponse()
        assert response.status == 200 and response.getheader("Transfer-Encoding") == "chunked"
        size, lines = 0, 0
        while True:
            chunk = response.read(65536)
            if not chunk:
                break
            size += len(chunk)
            lines += chunk.count(b"\n")
        conn.close()
        grown = vm_hwm_kb(pid) - before
        assert lines == 100001
        assert size > 20 * 1024 * 1024
        # A sanitizer's allocator keeps freed memory aside: there the
        # figure says nothing about lprgate.
        if not any(k in os.environ for k in ("ASAN_OPTIONS", "TSAN_OPTIONS")):
            assert grown * 1024 < size / 4, (grown, size)
    finally:
        assert gate.stop() == 0


def test_counts_per_hour_of_a_day_in_the_lots_time_zone(tmp_path, monkeypatch):
    monkeypatch.setenv("TZ", "Asia/Shanghai")
    gate = Gate(tmp_path)
    assert gate.stop() == 0
    # 2026-12-24 in Shanghai (UTC+8): 00:30 twice, 13:05 once; 23:59 of the
    # day before and 00:00 of the day after count elsewhere.
    day = 1798041600000  # 2026-12-24 00:00 +08:00
    times = {"127.0.0.2": [day + 1800000, day + 1900000, day + 13 * 3600000 + 300000],
             "127.0.0.3": [day - 60000, day + 86400000]}
    db = sqlite3.connect(str(gate.data / "passes.db"))
    for camera, ts in times.items():
        for t in ts:
            db.execute("INSERT INTO passes (time_ms, camera, plate, plate_gbk, colour, confidence, rect_left,"
                       " rect_top, rect_right, rect_bottom, head_text, head_code, picture_path, picture_size)"
                       " VALUES (?, ?, 'A1', x'', 3, 90, 0, 0, 0, 0, '', 0, x'', 0)", (t, camera))
    db.commit()
    db.close()
    gate = Gate(tmp_path, data=gate.data)
    try:
        status, data = get_json(gate.url + "/api/day?date=2026-12-24")
        assert status == 200 and data["start"] == day and data["hours"] == 24
        lanes = {l["camera"]: l for l in data["lanes"]}
        counts = lanes["127.0.0.2"]["counts"]
        assert counts[0] == 2 and counts[13] == 1 and sum(counts) == 3
        assert "127.0.0.3" not in lanes  # no pass that day, not named, not online
        # A live camera's pass counts today, in this hour.
        cam = gate.camsim("--plates", "1", "--interval-ms", "100", "--duration-ms", "20000", local_ip="127.0.0.4")
        cam.wait_line(r"plate result #1 delivered")
        wait_until(lambda: any(l["camera"] == "127.0.0.4" and l["today"] == 1
                               for l in get_json(gate.url + "/api/day")[1]["lanes"]))
        data = get_json(gate.url + "/api/day")[1]
        today = {l["camera"]: l for l in data["lanes"]}["127.0.0.4"]
        hour = (today["lastPass"] - data["start"]) // 3600000
        assert today["counts"][hour] == 1 and today["online"] and not today["quiet"]
        assert get_json(gate.url + "/api/info")[1]["timeZone"] == "Asia/Shanghai"
        for bad in ("2026-13-01", "2026-02-30", "yesterday"):
            assert get_json(gate.url + "/api/day?date=" + bad)[0] == 400
    finally:
        assert gate.stop() == 0


def test_a_command_without_a_body_is_accepted(gate):
    cam = gate.camsim("--duration-ms", "20000")
    cam.wait_line("admitted")
    wait_until(lambda: get_json(gate.url + "/api/cameras")[1]["cameras"])
    mark = len(cam.lines)
    status, _, body = request(gate.url + "/api/cameras/127.0.0.2/open", method="POST")  # no Content-Length
    assert status == 200 and json.loads(body)["code"] == 0, body
    cam.wait_line(r"<- 'R' open the barrier", timeout=5, start=mark)


LANGUAGES = [
    # Accept-Language, Chinese messages
    ("zh-CN,zh;q=0.9,en;q=0.8", True),
    ("zh", True),
    ("en-US,en;q=0.9,zh-CN;q=0.8", False),
    ("en;q=0.5,zh-TW;q=0.6", True),
    ("zh;q=0.5,en;q=0.5", True),      # equal weights: the first
    ("en,zh", False),
    ("fr-FR", False),
    ("", False),
]


@pytest.mark.parametrize("accept,chinese", LANGUAGES)
def test_messages_in_the_language_asked_for(gate, accept, chinese):
    status, answer = get_json(gate.url + "/api/passes/999999", headers={"Accept-Language": accept})
    assert status == 404
    assert answer["error"] == ("没有这条通行记录" if chinese else "no such pass")


def literals(path, *patterns):
    with open(os.path.join(SOURCES, path), encoding="utf-8") as f:
        text = f.read()
    return {m for p in patterns for m in re.findall(p, text, re.M)}


def test_every_message_of_the_console_has_its_chinese_form():
    """The English texts the console's handlers answer with, each in the
    Chinese table: a new message without its translation fails here."""
    text = r'"((?:[^"\\]|\\.)*)"'
    table = literals("http/http_messages.cpp", r"^\s*\{" + text + ",")
    prefixes = [t[:-1] for t in table if t.endswith("*")]
    said = set()
    for name in ("http_server.cpp", "http_history.cpp", "http_reply.cpp"):
        said |= literals("http/" + name, r"sendError\(res, \d+,\s*" + text,
                         r'"((?:from|to|before|limit|colour|noplate) must be [^"]*)"')
    said |= literals("library/camera_commands.cpp", r"meaning = " + text,
                     r'\{"\w+", \w+, "\w+", ' + text + r"\}", r"meaningOf\([^,]+, [^,]+, " + text + r"\)")
    said |= literals("http/http_front_posix.cpp", r'refuse\(c, \d+, "[^"]*", ' + text)
    assert len(said) > 40
    missing = sorted(s for s in said if s not in table and not any(s.startswith(p) for p in prefixes))
    assert missing == []


def test_retention_also_removes_the_librarys_old_daily_logs(tmp_path):
    gate = Gate(tmp_path)
    assert gate.stop() == 0
    logs = gate.data / "log" / "Log"
    logs.mkdir(parents=True, exist_ok=True)
    today = time.strftime("%Y%m%d")
    names = {"ReReziRodedu_20200101.log": False,       # older than the retention: goes
             f"ReReziRodedu_{today}.log": True,         # today's stays
             "notes_2020.log": True,                    # not a daily log's name
             "ReReziRodedu_20200101.txt": True,
             "ReReziRodedu_2020010x.log": True}
    for name in names:
        (logs / name).write_text("x")
    again = Gate(tmp_path, extra=("--retention-days", "7"), data=gate.data)
    try:
        again.process.wait_line(r"retention: 1 daily logs of the library older than 7 days removed")
        assert {n: (logs / n).exists() for n in names} == names
    finally:
        assert again.stop() == 0
