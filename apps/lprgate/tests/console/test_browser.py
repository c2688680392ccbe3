"""The console in a real browser: Debian's chromium, headless, through
chromium-driver. Saves a screenshot of the lane grid for people to look at."""
import os
import shutil
import tempfile
import time

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support import ui


def WebDriverWait(driver, timeout, **kwargs):
    # The page re-renders tiles and rows as events arrive: an element found a
    # moment ago may be gone, which is no failure, so the wait looks again.
    return ui.WebDriverWait(driver, timeout, ignored_exceptions=(StaleElementReferenceException,), **kwargs)

from conftest import Gate, request, wait_until

# The wire's plate field holds 15 bytes and its head text 28: the full
# markup rides in the head text, a shorter one in the plate.
XSS_TEXT = "<img src=x onerror=alert(1)>"
XSS_PLATE = "<img src=x>"


@pytest.fixture
def browser():
    profile = tempfile.mkdtemp(prefix="lprgate-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for arg in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage", "--window-size=1400,1000", f"--user-data-dir={profile}"):
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    driver.set_page_load_timeout(20)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


def tile(driver, name):
    found = driver.find_elements(By.CSS_SELECTOR, f'.tile[data-camera="{name}"]')
    return found[0] if found else None


def tile_text(driver, name, selector):
    for _ in range(5):  # a tile re-rendered between the look-up and the read
        try:
            t = tile(driver, name)
            return t.find_element(By.CSS_SELECTOR, selector).text if t else None
        except StaleElementReferenceException:
            time.sleep(0.05)
    raise AssertionError(f"tile {name} kept changing under {selector}")


def test_console_in_browser(tmp_path, browser):
    gate = Gate(tmp_path)
    try:
        whitelist_dir = tmp_path / "received"
        cam = gate.camsim("--duration-ms", "60000", "--whitelist-dir", str(whitelist_dir),
                          local_ip="127.0.0.2")
        cam.wait_line("admitted")
        browser.get(gate.url + "/")
        wait = WebDriverWait(browser, 10)
        wait.until(lambda d: tile(d, "127.0.0.2") is not None and "online" in tile(d, "127.0.0.2").get_attribute("class"))
        wait.until(lambda d: d.find_element(By.ID, "stream-state").text == "live")

        # A plate result appears with its picture within 2 s.
        plater = gate.camsim("--plates", "1", "--interval-ms", "200", "--plate", "京A12345",
                             "--colour", "blue", local_ip="127.0.0.3")
        delivered, _ = plater.wait_line(r"plate result #1 delivered")
        WebDriverWait(browser, 2.0, poll_frequency=0.05).until(
            lambda d: tile_text(d, "127.0.0.3", ".plate") == "京A12345")
        assert time.monotonic() - delivered < 2.0
        WebDriverWait(browser, 2.0).until(lambda d: d.execute_script(
            "const t = document.querySelector('.tile[data-camera=\"127.0.0.3\"]');"
            "const i = t.querySelector('.shot'); return i.complete && i.naturalWidth > 0 && !t.querySelector('.rect').hidden;"))
        assert "blue" in tile_text(browser, "127.0.0.3", ".colour")

        # A plate text that looks like markup stays text.
        evil = gate.camsim("--plates", "1", "--interval-ms", "200", "--plate", XSS_PLATE, "--head", XSS_TEXT,
                           local_ip="127.0.0.4")
        evil.wait_line(r"plate result #1 delivered")
        WebDriverWait(browser, 3).until(lambda d: tile_text(d, "127.0.0.4", ".plate") == XSS_PLATE)
        assert tile_text(browser, "127.0.0.4", ".head") == XSS_TEXT
        assert browser.find_elements(By.CSS_SELECTOR, '.tile[data-camera="127.0.0.4"] .pass img') == []
        assert browser.execute_script("return document.querySelectorAll('#lane-grid img[src=\"x\"]').length") == 0

        # Open reaches the camera.
        mark = len(cam.lines)
        tile(browser, "127.0.0.2").find_element(By.CSS_SELECTOR, ".btn-open").click()
        cam.wait_line(r"<- 'R' open the barrier", timeout=5, start=mark)
        WebDriverWait(browser, 3).until(lambda d: "open command sent" in tile_text(d, "127.0.0.2", ".message"))

        # A white-list upload's progress bar reaches 100 %.
        csv = tmp_path / "whitelist.csv"
        shutil.copy(os.path.join(os.environ["SAMPLES_DIR"], "whitelist-en.csv"), csv)
        t = tile(browser, "127.0.0.2")
        t.find_element(By.CSS_SELECTOR, ".wl-file").send_keys(str(csv))
        t.find_element(By.CSS_SELECTOR, ".wl-upload").click()
        WebDriverWait(browser, 20).until(
            lambda d: tile(d, "127.0.0.2").find_element(By.CSS_SELECTOR, ".wl-progress").get_attribute("value") == "100")
        assert tile_text(browser, "127.0.0.2", ".wl-percent") == "100 %"
        cam.wait_line(r"white list", timeout=5)

        browser.execute_script("window.scrollTo(0, 0)")
        artifacts = os.environ.get("ARTIFACTS_DIR", str(tmp_path))
        os.makedirs(artifacts, exist_ok=True)
        assert browser.save_screenshot(os.path.join(artifacts, "lane-grid.png"))

        # The history finds the plate by its start.
        browser.find_element(By.ID, "nav-history").click()
        box = browser.find_element(By.CSS_SELECTOR, "#search input[name=plate]")
        box.clear()
        box.send_keys("京A")
        browser.find_element(By.CSS_SELECTOR, "#search button[type=submit]").click()
        WebDriverWait(browser, 5).until(
            lambda d: [e.text for e in d.find_elements(By.CSS_SELECTOR, "#results .result-plate")] == ["京A12345"])
        WebDriverWait(browser, 3).until(lambda d: d.execute_script(
            "const i = document.querySelector('#results tbody tr img');"
            " return i && i.complete && i.naturalWidth > 0"))
        assert browser.save_screenshot(os.path.join(artifacts, "history.png"))

        # Nothing on the page ran an alert or failed in its script.
        errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE" and "favicon" not in e["message"]]
        assert errors == []
    finally:
        code = gate.stop()
    assert code == 0


def chromium(language, downloads):
    profile = tempfile.mkdtemp(prefix="lprgate-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for arg in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage", "--window-size=1400,1000", f"--user-data-dir={profile}",
                f"--lang={language}"):
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {"intl.accept_languages": language,
                                              "download.default_directory": str(downloads)})
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    driver.set_page_load_timeout(20)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
    return driver, profile


# The browser's language, and what the page says in it.
LANGUAGES = [
    ("zh-CN", {"nav": "历史记录", "live": "实时", "colour": "蓝", "found": "1 条记录", "state": "正常",
               "left": "离线 — 相机关闭了连接"}),
    ("en-US", {"nav": "History", "live": "live", "colour": "blue", "found": "1 pass", "state": "ok",
               "left": "offline — closed by the camera"}),
]


@pytest.mark.parametrize("language,words", LANGUAGES, ids=[l[0] for l in LANGUAGES])
def test_a_lot_operators_day_in_the_browser(tmp_path, language, words):
    """A named lane shows its camsim plate; a camera that leaves says why; a
    search by the digits finds it; the export downloads; the day chart shows the pass; all in the
    browser's language, and the switch on the page is remembered."""
    downloads = tmp_path / "downloads"
    downloads.mkdir()
    gate = Gate(tmp_path)
    driver, profile = chromium(language, downloads)
    artifacts = os.environ.get("ARTIFACTS_DIR", str(tmp_path))
    os.makedirs(artifacts, exist_ok=True)
    short = language[:2]
    try:
        idle = gate.camsim("--duration-ms", "60000", local_ip="127.0.0.2")
        idle.wait_line("admitted")
        status, _, _ = request(gate.url + "/api/lanes/127.0.0.3", method="POST",
                               body='{"name": "东门入口"}', headers={"Content-Type": "application/json"})
        assert status == 200
        driver.get(gate.url + "/")
        wait = WebDriverWait(driver, 10)
        wait.until(lambda d: d.find_element(By.ID, "stream-state").text == words["live"])
        assert driver.find_element(By.ID, "nav-history").text == words["nav"]

        # The operator names the idle camera on its tile.
        wait.until(lambda d: tile(d, "127.0.0.2") is not None)
        t = tile(driver, "127.0.0.2")
        t.find_element(By.CSS_SELECTOR, ".lane-name").send_keys("地库出口")
        t.find_element(By.CSS_SELECTOR, ".lane-save").click()
        wait.until(lambda d: tile_text(d, "127.0.0.2", ".camera-name") == "地库出口")

        # The named lane shows its camera's plate.
        plater = gate.camsim("--plates", "1", "--interval-ms", "200", "--plate", "京A12345", "--colour", "blue",
                             "--duration-ms", "60000", local_ip="127.0.0.3")
        plater.wait_line(r"plate result #1 delivered")
        wait.until(lambda d: tile_text(d, "127.0.0.3", ".plate") == "京A12345")
        assert tile_text(driver, "127.0.0.3", ".camera-name") == "东门入口"
        assert words["colour"] in tile_text(driver, "127.0.0.3", ".colour")
        driver.execute_script("window.scrollTo(0, 0)")
        assert driver.save_screenshot(os.path.join(artifacts, f"lanes-{short}.png"))

        # A camera that leaves says why, in the page's language.
        idle.stop()
        wait.until(lambda d: tile_text(d, "127.0.0.2", ".online-text") == words["left"])

        # The digits find it; the address carries the search.
        driver.find_element(By.ID, "nav-history").click()
        box = driver.find_element(By.CSS_SELECTOR, "#search input[name=plate]")
        box.clear()
        box.send_keys("12345")
        driver.find_element(By.CSS_SELECTOR, "#search button[type=submit]").click()
        wait.until(lambda d: [e.text for e in d.find_elements(By.CSS_SELECTOR, "#results .result-plate")] == ["京A12345"])
        assert driver.find_element(By.CSS_SELECTOR, "#results .result-lane").text == "东门入口"
        assert driver.find_element(By.ID, "search-message").text == words["found"]
        assert "plate=12345" in driver.current_url
        assert driver.save_screenshot(os.path.join(artifacts, f"history-{short}.png"))

        # The export of the search downloads.
        driver.find_element(By.ID, "export-csv").click()
        csv_file = downloads / "passes.csv"
        wait_until(lambda: csv_file.exists() and csv_file.stat().st_size > 0, timeout=10)
        data = csv_file.read_bytes()
        assert data.startswith(b"\xef\xbb\xbf") and "京A12345".encode() in data and "东门入口".encode() in data
        assert data.count(b"\n") == 2

        # A link with the search shows the same passes.
        driver.get(gate.url + "/history?plate=A123&lane=" + "%E4%B8%9C%E9%97%A8%E5%85%A5%E5%8F%A3")
        wait.until(lambda d: [e.text for e in d.find_elements(By.CSS_SELECTOR, "#results .result-plate")] == ["京A12345"])
        assert driver.find_element(By.CSS_SELECTOR, "#search input[name=plate]").get_attribute("value") == "A123"

        # The day at a glance: the pass in its hour.
        driver.find_element(By.ID, "nav-day").click()
        row = '#day-lanes tr[data-camera="127.0.0.3"]'
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, row + ' .day-bars[data-total="1"]'))
        assert len(driver.find_elements(By.CSS_SELECTOR, row + ' rect[data-count="1"]')) == 1
        assert driver.find_element(By.CSS_SELECTOR, row + " .day-today").text == "1"
        assert driver.find_element(By.CSS_SELECTOR, row + " .day-state").text == words["state"]
        assert driver.save_screenshot(os.path.join(artifacts, f"day-{short}.png"))

        # The switch on the page, remembered after a reload.
        other = dict(LANGUAGES)["en-US" if short == "zh" else "zh-CN"]
        driver.find_element(By.ID, "language").click()
        wait.until(lambda d: d.find_element(By.ID, "nav-history").text == other["nav"])
        driver.refresh()
        wait.until(lambda d: d.find_element(By.ID, "nav-history").text == other["nav"])
        wait.until(lambda d: d.find_element(By.CSS_SELECTOR, row + " .day-state").text == other["state"])

        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE" and "favicon" not in e["message"]]
        assert errors == []
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
        assert gate.stop() == 0
