#!/usr/bin/env python3
"""The piece's page in headless Chromium (WebGPU on SwiftShader), driven by
Playwright over a loopback server with the page's headers.

Every test fails on a console error, an uncaught page error or a GPU
validation error ("[gpu] ..." from the program). The page is small (480 x 270)
because SwiftShader draws on the CPU.

Usage: web_test.py [BUILD_FOLDER] [unittest options]
       web_test.py BUILD_FOLDER --measure [SECONDS]   frames per second of each
           scene at 960 x 540 over a run of SECONDS (60), printed as a table
"""
import base64
import contextlib
import io
import math
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave

from playwright.sync_api import sync_playwright

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(sys.argv[1]).resolve() if len(sys.argv) > 1 and not sys.argv[1].startswith("-") else ROOT / "build-web"
DESKTOP = ROOT / "build" / "orrelin"
SCENES = ["shell", "pulse", "fibers", "swirl", "dust", "orb", "burst", "nebula"]
# The frequency the fake microphone plays.
TONE_HZ = 1500.0
CHROMIUM_ARGS = ["--headless=new", "--no-sandbox", "--enable-unsafe-webgpu", "--enable-features=Vulkan,WebGPUService",
                 "--use-angle=vulkan", "--use-vulkan=swiftshader", "--use-fake-device-for-media-stream",
                 "--use-fake-ui-for-media-stream", "--autoplay-policy=user-gesture-required"]


def wav_bytes(seconds, rate, channels, sample):
    """A 16-bit WAV of sample(t) (-1..1) in every channel."""
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = bytearray()
        for n in range(int(seconds * rate)):
            value = int(max(-1.0, min(1.0, sample(n / rate))) * 32767)
            frames += struct.pack("<h", value) * channels
        w.writeframes(bytes(frames))
    return out.getvalue()


def music_like(t):
    """Something with onsets, a bass and a melody, for the analysis to chew on."""
    beat = t % 0.5
    kick = math.sin(2 * math.pi * 55 * t) * math.exp(-beat * 9)
    tone = 0.3 * math.sin(2 * math.pi * (330 + 110 * int(t * 2 % 4)) * t)
    hat = 0.2 * math.sin(t * 91234.7) * math.exp(-((t + 0.25) % 0.5) * 40)
    return 0.6 * kick + tone + hat


def parse_state(text):
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


def control(state, index):
    """The centre of control `index` from the state, in page points."""
    enabled, x, y, w, h = state[f"control{index}"].split()
    assert enabled == "1", f"control {index} is not enabled: {state[f'control{index}']}"
    return float(x) + float(w) / 2, float(y) + float(h) / 2


class Server:
    """scripts/web_serve.py on a free port of 127.0.0.1."""

    def __init__(self, folder):
        self.process = subprocess.Popen([sys.executable, str(ROOT / "scripts/web_serve.py"), str(folder), "0"],
                                        stdout=subprocess.PIPE, text=True)
        self.url = f"http://127.0.0.1:{int(self.process.stdout.readline().split()[1])}/index.html"

    def stop(self):
        self.process.terminate()
        self.process.wait()


server = None
playwright = None
browser = None
scratch = None


def setUpModule():
    global server, playwright, browser, scratch
    scratch = tempfile.TemporaryDirectory()
    tone = pathlib.Path(scratch.name) / "tone.wav"
    tone.write_bytes(wav_bytes(2.0, 48000, 1, lambda t: 0.5 * math.sin(2 * math.pi * TONE_HZ * t)))
    server = Server(BUILD)
    playwright = sync_playwright().start()
    browser = playwright.chromium.launch(executable_path="/usr/bin/chromium",
                                         args=CHROMIUM_ARGS + [f"--use-file-for-fake-audio-capture={tone}"])


def tearDownModule():
    browser.close()
    playwright.stop()
    server.stop()
    scratch.cleanup()


class Page:
    """One tab of the piece, with every console error and GPU error kept."""

    def __init__(self, context, width=480, height=270):
        self.page = context.new_page()
        self.page.set_viewport_size({"width": width, "height": height})
        self.faults = []
        # Pickers are taken from the start: the browser's own would open in
        # their place while a late listener was still being set up.
        self.choosers = []
        self.page.on("filechooser", self.choosers.append)
        self.page.on("console", self.on_console)
        self.page.on("pageerror", lambda error: self.faults.append(f"page error: {error}"))
        self.page.goto(server.url)

    def on_console(self, message):
        if message.type == "error" or "[gpu]" in message.text:
            self.faults.append(f"console {message.type}: {message.text}")

    def state(self):
        return parse_state(self.page.evaluate("window.orrelinState()"))

    def wait_for(self, check, what, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            state = self.state()
            if check(state):
                return state
            time.sleep(0.2)
        raise AssertionError(f"{what}: not within {seconds} s; last state {self.state()}")

    def ready(self):
        # The default track is decoded and waits for the visitor.
        return self.wait_for(lambda s: s.get("ready") == "1" and s.get("locked") == "1", "ready with the track")

    def click(self, x, y):
        self.page.mouse.click(x, y)


class PageTest(unittest.TestCase):
    def setUp(self):
        self.context = browser.new_context()
        self.pages = []

    def open(self, **size):
        page = Page(self.context, **size)
        self.pages.append(page)
        return page

    def tearDown(self):
        faults = [fault for page in self.pages for fault in page.faults]
        self.context.close()
        self.assertEqual(faults, [], "errors in the page")


class Playing(PageTest):
    def test_a_click_starts_the_default_track_and_keys_choose_scenes(self):
        page = self.open()
        state = page.ready()
        self.assertEqual(state["title"], "Calder Reef - Tidewell")
        self.assertEqual(page.page.title(), "Calder Reef - Tidewell — Orrelin")
        self.assertEqual(state["playing"], "0")
        page.click(240, 135)
        page.wait_for(lambda s: s["playing"] == "1", "playing after a click")
        for key, scene in [("3", "fibers"), ("ArrowRight", "swirl"), ("8", "nebula"), ("ArrowLeft", "burst")]:
            page.page.keyboard.press(key)
            page.wait_for(lambda s: s["scene"] == scene, f"{key} selects {scene}", 10)
        page.page.keyboard.press("Space")
        page.wait_for(lambda s: s["playing"] == "0", "Space pauses", 10)

    def test_files_chosen_or_dropped_play_under_their_names_or_say_why(self):
        tune = wav_bytes(3.0, 44100, 2, music_like)
        cases = [
            ("choose", "Tide Pool.wav", tune, lambda s: s["title"] == "Tide Pool" and s["playing"] == "1"),
            ("drop", "Second Wave.wav", tune, lambda s: s["title"] == "Second Wave" and s["playing"] == "1"),
            ("choose", "broken.mp3", b"not audio at all" * 64,
             lambda s: s["message"] == "Couldn't decode 'broken.mp3'."),
        ]
        page = self.open()
        page.ready()
        page.click(240, 135)  # the menu offers files once the piece has started
        page.wait_for(lambda s: s["playing"] == "1", "playing after a click")
        for way, name, data, expected in cases:
            with self.subTest(way=way, name=name):
                if way == "choose":
                    # The menu fades while music plays untouched: a move brings it back.
                    page.page.mouse.move(200, 100)
                    state = page.wait_for(lambda s: s["control2"].startswith("1"), "the menu is back", 10)
                    page.choosers.clear()
                    page.click(*control(state, 2))
                    page.page.wait_for_timeout(100)
                    for _ in range(100):
                        if page.choosers:
                            break
                        page.page.wait_for_timeout(100)
                    self.assertTrue(page.choosers, "Choose opened no file picker")
                    page.choosers[0].set_files({"name": name, "mimeType": "audio/wav", "buffer": data})
                else:
                    page.page.evaluate("""([name, data]) => {
                        const bytes = Uint8Array.from(atob(data), c => c.charCodeAt(0));
                        const transfer = new DataTransfer();
                        transfer.items.add(new File([bytes], name, {type: 'audio/wav'}));
                        window.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true}));
                    }""", [name, base64.b64encode(data).decode()])
                page.wait_for(expected, f"{name} {way}", 30)

    def test_listening_hears_the_microphone(self):
        page = self.open()
        page.ready()
        page.click(*control(page.state(), 3))
        page.wait_for(lambda s: s["listening"] == "1", "listening", 20)
        # The browser changes the level of what it captures, not its pitch.
        deadline = time.monotonic() + 20
        heard = 0.0
        while time.monotonic() < deadline:
            heard = page.page.evaluate("window.orrelinLoudestHz()")
            if abs(heard - TONE_HZ) < 30:
                break
            time.sleep(0.3)
        self.assertLess(abs(heard - TONE_HZ), 30, f"the loudest band is at {heard:.0f} Hz")


class Settings(PageTest):
    def test_a_tuning_setting_survives_a_reload(self):
        page = self.open()
        state = page.ready()
        self.assertEqual(state["boxes"], "1")
        page.click(*control(state, 21))  # the cog, CONTROL_SETTINGS
        state = page.wait_for(lambda s: s["tuning"] == "1", "the panel opens", 10)
        time.sleep(0.6)  # the panel has slid into place
        page.click(*control(page.state(), 31))  # Boxes, CONTROL_BOXES
        page.wait_for(lambda s: s["boxes"] == "0", "Boxes switched off", 10)
        time.sleep(1.5)  # the page keeps the settings once a second
        page.page.reload()
        state = page.ready()
        self.assertEqual(state["boxes"], "0")


class Failures(PageTest):
    def test_without_webgpu_the_page_says_so(self):
        self.context.add_init_script("Object.defineProperty(Navigator.prototype, 'gpu', {get: () => undefined})")
        page = Page(self.context)
        message = page.page.locator("#message")
        message.wait_for(state="visible", timeout=20000)
        self.assertIn("This piece needs a GPU with WebGPU support.", message.inner_text())
        # The message is the page's one error, said on purpose.
        self.assertEqual(len(page.faults), 1)
        self.assertIn("WebGPU", page.faults[0])


@unittest.skipUnless(DESKTOP.exists(), "the desktop build is needed to compare with")
class SameAsDesktop(PageTest):
    def test_the_analysis_of_a_track_is_the_desktops(self):
        with tempfile.TemporaryDirectory() as folder:
            track = pathlib.Path(folder) / "beat.wav"
            track.write_bytes(wav_bytes(6.0, 48000, 2, music_like))
            csv = pathlib.Path(folder) / "features.csv"
            subprocess.run([str(DESKTOP), "analyse", str(track), "--csv", str(csv)], check=True,
                           stdout=subprocess.DEVNULL)
            page = self.open()
            page.ready()
            web = page.page.evaluate("([data]) => window.orrelinAnalyse(Uint8Array.from(atob(data), "
                                     "c => c.charCodeAt(0)), 'beat.wav')",
                                     [base64.b64encode(track.read_bytes()).decode()])
            desktop = csv.read_text()
            self.assertGreater(len(desktop.splitlines()), 300)
            self.assertEqual(web, desktop)

    def test_a_still_is_the_desktops_picture(self):
        # Two devices differ in their last bits, and a chaotic flow (Shell's)
        # carries that into where its finest particles lie after a second:
        # the bound is on the mean difference of 2 x 2 cells, in levels of 255.
        words = "--t 40 --width 160 --height 90 --preroll 1 --track tidewell --plain"
        page = self.open()
        page.ready()
        with tempfile.TemporaryDirectory() as folder:
            for scene in SCENES:
                with self.subTest(scene=scene):
                    subprocess.run([str(DESKTOP), "render", "stills", "--scenes", scene, "--out", folder] +
                                   words.split(), check=True, stdout=subprocess.DEVNULL)
                    desktop = next(pathlib.Path(folder).glob(f"{scene}-*.png")).read_bytes()
                    url = page.page.evaluate("(words) => window.orrelinCapture(words)", f"--scenes {scene} {words}")
                    self.assertIsNotNone(url)
                    web = base64.b64decode(url.split(",", 1)[1])
                    difference = mean_difference(page, desktop, web)
                    self.assertLess(difference, 5.0, f"{scene}: mean difference {difference:.2f}")


def mean_difference(page, a, b):
    """The mean absolute difference of two PNGs' RGB over cells of 2 x 2
    pixels, decoded by the page."""
    return page.page.evaluate("""async ([a, b]) => {
        const load = async data => {
            const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(data), c => c.charCodeAt(0))]));
            const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
            const context = canvas.getContext('2d');
            context.drawImage(bitmap, 0, 0);
            return context.getImageData(0, 0, bitmap.width, bitmap.height);
        };
        const [x, y] = [await load(a), await load(b)];
        if (x.width !== y.width || x.height !== y.height) return 255;
        const [w, h] = [x.width >> 1, x.height >> 1];
        let sum = 0;
        for (let j = 0; j < h; j++)
            for (let i = 0; i < w; i++)
                for (let c = 0; c < 3; c++) {
                    let d = 0;
                    for (const [u, v] of [[0, 0], [1, 0], [0, 1], [1, 1]]) {
                        const k = ((2 * j + v) * x.width + 2 * i + u) * 4 + c;
                        d += x.data[k] - y.data[k];
                    }
                    sum += Math.abs(d) / 4;
                }
        return sum / (w * h * 3);
    }""", [base64.b64encode(a).decode(), base64.b64encode(b).decode()])


def measure(seconds):
    """Frames per second of each scene at 960 x 540, the track playing."""
    setUpModule()
    try:
        context = browser.new_context()
        page = Page(context, 960, 540)
        page.ready()
        page.click(480, 270)
        page.wait_for(lambda s: s["playing"] == "1", "playing")
        each = seconds / len(SCENES)
        rows = []
        for index, scene in enumerate(SCENES):
            page.page.keyboard.press(str(index + 1))
            time.sleep(each / 2)  # settling
            samples = []
            end = time.monotonic() + each / 2
            while time.monotonic() < end:
                state = page.state()
                samples.append((float(state["fps"]), state["scale"], state["budget"]))
                time.sleep(0.5)
            samples.sort()
            fps, scale, budget = samples[len(samples) // 2]
            rows.append((scene, fps, scale, budget))
        print(f"{'scene':8} {'fps':>6} {'scale':>6} {'budget':>7}")
        for scene, fps, scale, budget in rows:
            print(f"{scene:8} {fps:6.1f} {scale:>6} {budget:>7}")
        print(f"errors in the page: {len(page.faults)}")
        for fault in page.faults[:10]:
            print("  " + fault)
        context.close()
        return 1 if page.faults else 0
    finally:
        tearDownModule()


if __name__ == "__main__":
    arguments = [a for a in sys.argv[1:] if a.startswith("-") or not pathlib.Path(a).is_dir()]
    if arguments and arguments[0] == "--measure":
        sys.exit(measure(float(arguments[1]) if len(arguments) > 1 else 60))
    unittest.main(argv=[sys.argv[0]] + arguments, verbosity=2)
