#!/usr/bin/env python3
"""Builds tests/web/gpu_probe.cpp against src/web/webgpu.js and runs it in
headless Chromium (WebGPU on SwiftShader), failing on a wrong result, any
console error or page error. Saves a screenshot of the canvas next to the build.

Usage (from the repository root; needs Playwright and Chromium):
  .deps/web/venv/bin/python tests/web/gpu_probe.py [--no-build] [--repeat N]
"""
import argparse
import contextlib
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import time

from playwright.sync_api import sync_playwright

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = ROOT / "build-web-probe"
CHROMIUM_ARGS = ["--headless=new", "--no-sandbox", "--enable-unsafe-webgpu", "--enable-features=Vulkan,WebGPUService",
                 "--use-angle=vulkan", "--use-vulkan=swiftshader"]


def build():
    BUILD.mkdir(exist_ok=True)
    # At -O2 Emscripten's optimiser needs Debian's node modules.
    env = dict(os.environ, NODE_PATH="/usr/share/nodejs")
    subprocess.run(["em++", "-std=c++20", "-O2", "-I.deps/wgpu/include", "tests/web/gpu_probe.cpp",
                    "--js-library", "src/web/webgpu.js", "-sINVOKE_RUN=0", "-sEXPORTED_RUNTIME_METHODS=callMain",
                    "-sALLOW_MEMORY_GROWTH", "-o", str(BUILD / "probe.js")], cwd=ROOT, env=env, check=True)
    shutil.copy(ROOT / "tests/web/gpu_probe.html", BUILD / "index.html")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@contextlib.contextmanager
def serve(folder):
    """Serves folder on a free port of 127.0.0.1: WebGPU needs a secure origin."""
    port = free_port()
    server = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", str(port)], cwd=folder,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # Wait until it accepts connections.
        for _ in range(100):
            with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=0.1):
                break
            time.sleep(0.05)
        yield f"http://127.0.0.1:{port}/"
    finally:
        server.terminate()
        server.wait()


def run_once(browser, url, screenshot):
    page = browser.new_page()
    errors, warnings = [], []

    def on_console(message):
        if message.type == "error":
            errors.append(message.text)
        elif message.type == "warning":
            warnings.append(message.text)
        else:
            print("  console:", message.text)

    page.on("console", on_console)
    page.on("pageerror", lambda error: errors.append(f"page error: {error}"))
    page.goto(url)
    page.wait_for_function("globalThis.probeResult !== undefined", timeout=120_000)
    result = page.evaluate("globalThis.probeResult")
    if screenshot:
        page.locator("#canvas").screenshot(path=str(BUILD / "canvas.png"))
    page.close()
    for text in warnings:
        print("  warning:", text)
    for text in errors:
        print("  error:", text)
    print(result)
    return result == "probe ok" and not errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()
    if not args.no_build:
        build()
    failures = 0
    with serve(BUILD) as url, sync_playwright() as playwright:
        browser = playwright.chromium.launch(executable_path="/usr/bin/chromium", args=CHROMIUM_ARGS)
        for run in range(args.repeat):
            failures += not run_once(browser, url, screenshot=run == 0)
        browser.close()
    print(f"{args.repeat - failures}/{args.repeat} runs passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
