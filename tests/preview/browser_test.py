"""quiltra preview in a real browser: headless Chromium driven by Selenium.

The page is used as a person would (sliders dragged, values typed, the
centre dragged on the image, keyframes set, the timeline scrubbed), and the
frame it shows is compared pixel for pixel with what `quiltra render` writes
for the same state, with what the saved project renders and with what the
copied command renders. Response times are measured by the page itself and
printed, never asserted.

Environment: QUILTRA_EXE (the built quiltra), EXAMPLE_IMAGE (a still),
PREVIEW_ARTIFACTS (where the screenshots and the measured times go).
"""
import base64
import http.client
import json
import os
import re
import shlex
import signal
import statistics
import subprocess
import tempfile

import cv2
import numpy as np
import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

QUILTRA = os.environ["QUILTRA_EXE"]
EXAMPLE = os.environ["EXAMPLE_IMAGE"]
ARTIFACTS = os.environ.get("PREVIEW_ARTIFACTS", tempfile.gettempdir())
CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("CHROMEDRIVER", "/usr/bin/chromedriver")
# Long enough for a loaded machine; a page that never gets there fails here.
PATIENCE = 60


class Preview:
    """A running `quiltra preview` and the API the page uses."""

    def __init__(self, workdir, image, *options):
        self.process = subprocess.Popen(
            [QUILTRA, "preview", image, *options], cwd=workdir,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})\n", line)
        if not match:
            self.process.kill()
            pytest.fail(f"no address from quiltra preview: {line!r} {self.process.stderr.read()}")
        self.url = line.strip()
        self.port = int(match.group(1))
        self.token = match.group(2)

    def status(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=PATIENCE)
        connection.request("GET", "/api/status", headers={"X-Quiltra-Token": self.token})
        return json.loads(connection.getresponse().read())

    def until(self, condition):
        while not condition(self.status()):
            pass

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        assert self.process.wait(timeout=PATIENCE) == 130, self.process.stderr.read()


@pytest.fixture(scope="module")
def browser():
    profile = tempfile.TemporaryDirectory(prefix="quiltra-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1280,860",
                 f"--user-data-dir={profile.name}"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    yield driver
    driver.quit()
    profile.cleanup()


@pytest.fixture()
def workdir():
    with tempfile.TemporaryDirectory(prefix="quiltra-preview-") as folder:
        yield folder


@pytest.fixture()
def start_preview(workdir):
    """Starts `quiltra preview` in the test's folder; whatever the test did,
    each one started is gone when it ends."""
    started = []

    def start(*args):
        started.append(Preview(workdir, *args))
        return started[-1]

    yield start
    for preview in started:
        if preview.process.poll() is None:
            preview.process.kill()
            preview.process.wait()


def wait(driver, condition):
    WebDriverWait(driver, PATIENCE, poll_frequency=0.02).until(lambda d: condition())


def page_script(driver, script, *args):
    return driver.execute_script("return " + script, *args)


def open_page(driver, preview):
    driver.get(preview.url)
    wait(driver, lambda: page_script(driver, "document.body.classList.contains('ready')"))


def settle(driver):
    wait(driver, lambda: page_script(driver, "window.quiltraPreview.idle()"))


def record(driver):
    return page_script(driver, "window.quiltraPreview.record")


def shown_frame(driver):
    frame = page_script(driver, "window.quiltraPreview.shownFrame()")
    pixels = np.frombuffer(base64.b64decode(frame["rgba"]), dtype=np.uint8)
    frame["pixels"] = pixels.reshape(frame["height"], frame["width"], 4)
    return frame


def read_rgba(file):
    image = cv2.imread(file, cv2.IMREAD_UNCHANGED)
    assert image is not None and image.shape[2] == 4, file
    return cv2.cvtColor(image, cv2.COLOR_BGRA2RGBA)


def expect_same_pixels(shown, file, what):
    expected = read_rgba(file)
    assert shown.shape == expected.shape, f"{what}: {shown.shape} against {expected.shape}"
    differ = np.argwhere(np.any(shown != expected, axis=2))
    assert len(differ) == 0, (
        f"{what}: {len(differ)} pixels differ, first at (x, y) = {tuple(differ[0][::-1])}: "
        f"{shown[tuple(differ[0])]} shown, {expected[tuple(differ[0])]} rendered")


def run_quiltra(*args, cwd=None):
    run = subprocess.run([QUILTRA, *args], cwd=cwd, capture_output=True, text=True,
                         timeout=PATIENCE)
    assert run.returncode == 0, run.stderr


def value_text(value):
    if isinstance(value, bool):
        return "on" if value else "off"
    if isinstance(value, list):
        return ",".join(repr(v) for v in value)
    return repr(value)


def render_options(state):
    """The state's own options, written here rather than taken from the page."""
    options = ["--fps", state["fps"], "--shutter-angle", repr(state["shutter-angle"]),
               "--quality", state["quality"]]
    for name, track in state["controls"].items():
        if isinstance(track, list) and track and isinstance(track[0], dict):
            text = ";".join(value_text(key["value"]) + "@" + repr(key["frame"])
                            + (":hold" if key["interpolation"] == "hold" and
                               not isinstance(key["value"], bool) else "")
                            for key in track)
        else:
            text = value_text(track)
        options.append(f"--{name}={text}")
    return options


def control(driver, name, part=""):
    return driver.find_element(By.CSS_SELECTOR, f'.control[data-name="{name}"] {part}'.strip())


def type_value(element, text):
    element.clear()
    element.send_keys(text, Keys.TAB)


def drag_slider(driver, slider, steps, step):
    actions = ActionChains(driver, duration=16).click_and_hold(slider)
    for _ in range(steps):
        actions.move_by_offset(step, 0)
    actions.release().perform()


def test_the_frame_shown_is_the_one_render_writes_and_saves(browser, workdir, start_preview):
    preview = start_preview(EXAMPLE, "--output-width", "150", "--output-height", "150",
                      "--save", os.path.join(workdir, "project.json"))
    open_page(browser, preview)
    browser.save_screenshot(os.path.join(ARTIFACTS, "preview-opened.png"))

    # The tile width dragged: drafts while moving, the full frame on release.
    drag_slider(browser, control(browser, "tile-width", "input[type=range]"), 4, -3)
    settle(browser)
    kinds = [shown["kind"] for shown in record(browser)["shown"]]
    assert "draft" in kinds and kinds[-1] == "full", kinds

    type_value(control(browser, "phase", "input[type=number]"), "90")
    type_value(browser.find_element(By.ID, "control-tile-height"), "45")
    control(browser, "mirror-edges", "input[type=checkbox]").click()
    # The centre dragged on the image.
    stage = browser.find_element(By.ID, "stage")
    actions = ActionChains(browser, duration=16).move_to_element_with_offset(stage, -60, -40)
    actions.click_and_hold()
    for _ in range(5):
        actions.move_by_offset(8, 5)
    actions.release().perform()
    settle(browser)
    center = page_script(browser, "window.quiltraPreview.projectDocument().controls")
    assert center["tile-center"] != [160, 120], center

    # Two keyframes of the phase, at frames 0 and 24, and a scrub to 12.
    type_value(browser.find_element(By.ID, "last-frame"), "24")
    control(browser, "phase", "button.key").click()
    scrubber = browser.find_element(By.ID, "scrubber")
    scrubber.send_keys(Keys.END)
    settle(browser)
    type_value(control(browser, "phase", "input[type=number]"), "270")
    settle(browser)
    scrubber.send_keys(Keys.HOME)
    for _ in range(12):
        scrubber.send_keys(Keys.ARROW_RIGHT)
    settle(browser)
    browser.save_screenshot(os.path.join(ARTIFACTS, "preview-keyframed.png"))

    # The state holds what was done to the page, and the frame shows that state.
    state = page_script(browser, "window.quiltraPreview.projectDocument()")
    controls = state["controls"]
    assert [(key["frame"], key["value"]) for key in controls["phase"]] == [(0, 90), (24, 270)]
    assert controls["tile-height"] == 45 and controls["mirror-edges"] is True, controls
    assert 0 < controls["tile-width"] < 100 and controls["output-width"] == 150, controls
    assert state["frames"] == "0-24", state
    assert control(browser, "phase", "input[type=number]").get_attribute("value") == "180"
    shown = shown_frame(browser)
    assert shown["kind"] == "full" and shown["number"] == record(browser)["shown"][-1]["number"]

    rendered = os.path.join(workdir, "rendered.png")
    run_quiltra("render", EXAMPLE, rendered, "--frames", "12", *render_options(state))
    expect_same_pixels(shown["pixels"], rendered, "quiltra render with the page's state")

    browser.find_element(By.ID, "save-project").click()
    wait(browser, lambda: "saved" in browser.find_element(By.ID, "status").text)
    run_quiltra("render", "--project", os.path.join(workdir, "project.json"), "--frames", "12",
                "--quiet")
    expect_same_pixels(shown["pixels"], os.path.join(workdir, "quiltra_0012.png"),
                       "the saved project")

    os.remove(os.path.join(workdir, "quiltra_0012.png"))
    browser.find_element(By.ID, "copy-command").click()
    wait(browser, lambda: browser.find_element(By.ID, "command").get_attribute("value"))
    words = shlex.split(browser.find_element(By.ID, "command").get_attribute("value"))
    assert words[:2] == ["quiltra", "render"], words
    run_quiltra(*words[1:], "--quiet", cwd=workdir)
    expect_same_pixels(shown["pixels"], os.path.join(workdir, "quiltra_0012.png"),
                       "the copied command")
    browser.find_element(By.ID, "close-command").click()
    preview.stop()


def test_two_rapid_moves_never_show_the_older_frame_after_the_newer(browser, start_preview):
    # Every render is held, so each move arrives while the one before waits.
    preview = start_preview(EXAMPLE, "--test-render-delay", "1500")
    open_page(browser, preview)
    settle(browser)
    before = record(browser)
    move = ("const slider = document.querySelector('.control[data-name=\"tile-width\"] "
            "input[type=range]'); slider.value = arguments[0]; "
            "slider.dispatchEvent(new Event('input'));")
    browser.execute_script(move, 30)
    preview.until(lambda status: status["rendering"])
    browser.execute_script(move, 40)
    preview.until(lambda status: status["waiting"] == 1)
    browser.execute_script(move, 50)
    settle(browser)

    after = record(browser)
    numbers = [shown["number"] for shown in after["shown"][len(before["shown"]):]]
    first = before["shown"][-1]["number"] + 1
    assert numbers == [first, first + 2], after
    assert after["dropped"] == [first + 1], after
    assert after["late"] == [], after
    assert preview.status()["renders"] == len(after["shown"])
    preview.stop()


def test_response_times_of_a_1080p_layer(browser, workdir, start_preview):
    layer = os.path.join(workdir, "layer-1080p.png")
    run_quiltra("render", EXAMPLE, layer, "--output-width", "600", "--output-height", "450",
                "--quiet")
    assert read_rgba(layer).shape == (1080, 1920, 4)
    preview = start_preview(layer, "--tile-width", "40", "--tile-height", "40")
    open_page(browser, preview)
    settle(browser)
    start = len(record(browser)["latencies"])

    # From the middle of the slider to about a quarter: tiles of a realistic size.
    drag_slider(browser, control(browser, "tile-width", "input[type=range]"), 8, -2)
    settle(browser)
    after = record(browser)
    latencies = after["latencies"][start:]
    drafts = [entry["ms"] for entry in latencies if entry["kind"] == "draft"]
    draft_renders = [entry["renderMs"] for entry in latencies if entry["kind"] == "draft"]
    fulls = [entry for entry in latencies if entry["kind"] == "full"]
    draft_sizes = {(shown["width"], shown["height"]) for shown in after["shown"]
                   if shown["kind"] == "draft"}
    assert drafts and fulls, latencies
    assert 15 < page_script(browser, "window.quiltraPreview.projectDocument()")[
        "controls"]["tile-width"] < 50
    # Drafts are reduced to what the screen shows; the release is the full frame.
    assert all(width < 1920 for width, _ in draft_sizes), draft_sizes
    assert (after["shown"][-1]["width"], after["shown"][-1]["height"]) == (1920, 1080)

    # The server's render time beside each: the rest is transfer and drawing.
    report = (f"1080p layer, drag of the tile width: {len(drafts)} changes shown as drafts "
              f"{sorted(draft_sizes)}, median {statistics.median(drafts):.0f} ms "
              f"(render {statistics.median(draft_renders):.0f} ms), slowest {max(drafts):.0f} ms; "
              f"release: full frame in {fulls[-1]['ms']:.0f} ms "
              f"(render {fulls[-1]['renderMs']:.0f} ms)")
    print("\n" + report)
    with open(os.path.join(ARTIFACTS, "response-times.txt"), "w") as out:
        out.write(report + "\n")
    preview.stop()
