#!/usr/bin/env python3
"""Checks that a library's sources include downwards only.

    check-layers.py LIBRARY_DIR

LIBRARY_DIR/src/README.md lists the layers in order, one numbered line each
naming its folder ("3. `file/` — ..."); that list is the only statement of
the order. Every file under src/ must lie in a listed folder, every listed
folder must exist and say what it owns in a README.md, and no file may
include a header of a layer listed after its own. Exit status 1, with one
line per fault, when any of that does not hold.
"""

import pathlib
import re
import sys

LAYER_LINE = re.compile(r"^\s*\d+\.\s+`([a-z_]+)/`")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.MULTILINE)


def read_layers(src):
    readme = src / "README.md"
    if not readme.exists():
        return None
    layers = []
    for line in readme.read_text(encoding="utf-8").splitlines():
        match = LAYER_LINE.match(line)
        if match:
            layers.append(match.group(1))
    return layers


def faults_of(src):
    layers = read_layers(src)
    if not layers:
        return [f"{src / 'README.md'}: no numbered list of layer folders"]
    rank = {name: i for i, name in enumerate(layers)}
    faults = []
    if len(rank) != len(layers):
        faults.append(f"{src / 'README.md'}: a layer is listed twice")
    for name in layers:
        folder = src / name
        if not folder.is_dir():
            faults.append(f"{folder}: listed layer has no folder")
        elif not (folder / "README.md").exists():
            faults.append(f"{folder}: no README.md saying what the layer owns")
    for path in sorted(src.rglob("*")):
        if not path.is_file() or path.suffix not in (".h", ".cc"):
            continue
        relative = path.relative_to(src)
        own = relative.parts[0] if len(relative.parts) > 1 else None
        if own not in rank:
            faults.append(f"{path}: not inside a listed layer folder")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            included = match.group(1)
            first = included.split("/")[0]
            if "/" not in included:
                # A bare name is a public header or a system one; a header of
                # a layer is always named with its folder.
                if any((src / layer / included).exists() for layer in layers):
                    faults.append(f"{path}: includes \"{included}\" without its layer folder")
                continue
            if first in rank and rank[first] > rank[own]:
                line = text.count("\n", 0, match.start()) + 1
                faults.append(f"{path}:{line}: {own}/ includes {included}, from a layer above it")
    return faults


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    src = pathlib.Path(argv[1]) / "src"
    faults = faults_of(src)
    for fault in faults:
        print(fault)
    if not faults:
        print(f"{src}: every include points down the layers")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
