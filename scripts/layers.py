#!/usr/bin/env python3
"""Checks the source tree's layers from its includes.

The folders of src/ stand in an order, each including only itself and those
below it; between modules (a header and its source) no chain of includes comes
back to where it started. A module's private headers (its parts and testing
headers) are included in src/ only by that module's own files: its record is
its own. Prints, per folder, the folders its files include,
then every include that runs upward and every circle, and fails on any.
"""
import os
import re
import sys

# Bottom first.
LAYERS = ["base", "audio", "gpu", "scene", "interface", "offline", "app", "web"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def module_of(path):
    """A module is a header and its source; a module's testing header is its own,
    and so is its parts header (what the sources it is split into share)."""
    name = os.path.splitext(path)[0]
    for suffix in ("_testing", "_parts"):
        if name.endswith(suffix):
            return name[: -len(suffix)]
    return name


def private_owner(included):
    """The module whose private header this is, or None for a contract."""
    name = os.path.splitext(included)[0]
    for suffix in ("_testing", "_parts"):
        if name.endswith(suffix):
            return name[: -len(suffix)]
    return None


def owns(module_path, owner):
    """Whether a file (without its extension) is one of the module's own: the
    header and source, or one of the sources the module is split into."""
    return module_path == owner or module_path.startswith(owner + "_")


def main(root):
    source = os.path.join(root, "src")
    rank = {name: i for i, name in enumerate(LAYERS)}
    uses = {}       # folder -> folders included
    modules = {}    # module -> modules included
    faults = []
    for folder, _, files in os.walk(source):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, source)
            layer = relative.split(os.sep)[0]
            if layer not in rank:
                faults.append(f"{relative}: in no layer (the layers are {', '.join(LAYERS)})")
                continue
            module = module_of(relative)
            with open(path, encoding="utf-8") as text:
                for included in INCLUDE.findall(text.read()):
                    target = included.split("/")[0]
                    if target not in rank:
                        continue  # beside the file, or a third party's
                    uses.setdefault(layer, set()).add(target)
                    if rank[target] > rank[layer]:
                        faults.append(f"{relative}: includes {included}, from the {target} layer above {layer}")
                    owner = private_owner(included)
                    if owner and not owns(os.path.splitext(relative)[0], owner):
                        faults.append(f"{relative}: includes {included}, private to {owner}")
                    other = module_of(included)
                    if other != module:
                        modules.setdefault(module, set()).add(other)

    # Circles between modules, each reported once from its smallest member.
    seen = set()

    def walk(start, node, trail):
        for after in sorted(modules.get(node, ())):
            if after == start:
                circle = trail + [start]
                key = frozenset(circle)
                if key not in seen and start == min(circle):
                    seen.add(key)
                    faults.append("circle: " + " -> ".join(circle))
            elif after not in trail and after > start:
                walk(start, after, trail + [after])

    for module in sorted(modules):
        walk(module, module, [module])

    for layer in LAYERS:
        below = sorted(uses.get(layer, set()) - {layer}, key=rank.get)
        print(f"{layer:10} includes {', '.join(below) if below else 'nothing else'}")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
