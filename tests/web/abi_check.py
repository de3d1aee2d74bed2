#!/usr/bin/env python3
"""Checks the field offsets in src/web/webgpu.js against the compiler's layout.

The library reads descriptors from the wasm heap by hand-written offsets; one
wrong number silently reads the neighbouring field. This script takes the
offsets table out of the library, writes a C file printing offsetof/sizeof for
every entry, builds it with em++ for wasm32, runs it with node and compares.

Usage: python3 tests/web/abi_check.py   (from the repository root)
"""
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
LIBRARY = ROOT / "src/web/webgpu.js"
INCLUDE = ROOT / ".deps/wgpu/include"

# Table names that stand for several C structs with one layout.
ALIASES = {
    "CallbackInfo": ["WGPUBufferMapCallbackInfo", "WGPUDeviceLostCallbackInfo",
                     "WGPURequestAdapterCallbackInfo", "WGPURequestDeviceCallbackInfo"],
}


def offsets_table():
    text = LIBRARY.read_text()
    block = re.search(r"// offsets-begin\n(.*?)// offsets-end", text, re.S).group(1)
    # The block is `O: {...},`: let node turn the literal into JSON.
    literal = block.strip().removeprefix("O:").strip().rstrip(",")
    out = subprocess.run(["node", "-e", f"process.stdout.write(JSON.stringify({literal}))"],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    table = offsets_table()
    checks = []  # (label, C expression, expected)
    for name, fields in table.items():
        for struct in ALIASES.get(name, ["WGPU" + name]):
            for field, offset in fields.items():
                if field == "$size":
                    checks.append((f"{struct}.$size", f"sizeof({struct})", offset))
                else:
                    checks.append((f"{struct}.{field}", f"offsetof({struct}, {field})", offset))
    lines = ["#include <stddef.h>", "#include <stdio.h>", "#include <webgpu/wgpu.h>", "int main(void) {"]
    for label, expression, _ in checks:
        lines.append(f'    printf("%s %zu\\n", "{label}", (size_t){expression});')
    lines += ["    return 0;", "}"]
    with tempfile.TemporaryDirectory() as tmp:
        source = pathlib.Path(tmp) / "abi.c"
        source.write_text("\n".join(lines) + "\n")
        program = pathlib.Path(tmp) / "abi.js"
        subprocess.run(["em++", "-x", "c", "-O0", f"-I{INCLUDE}", str(source), "-o", str(program)],
                       check=True, env=dict(os.environ, EMCC_CORES="1"))
        # This Emscripten fetches the .wasm when fetch exists, which fails for a file path.
        out = subprocess.run(["node", "--no-experimental-fetch", str(program)],
                             check=True, capture_output=True, text=True).stdout
    actual = dict(line.split() for line in out.splitlines())
    wrong = [(label, expected, actual[label]) for label, _, expected in checks if int(actual[label]) != expected]
    for label, expected, real in wrong:
        print(f"{label}: library says {expected}, compiler says {real}")
    print(f"{len(checks)} offsets checked, {len(wrong)} wrong")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
