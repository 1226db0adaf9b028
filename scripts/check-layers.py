#!/usr/bin/env python3
"""Checks that every include between the folders of src/ goes down the layers.

The folders, from the top: the test host's entry, the shell, the cloud control channel,
the browser runtime, the DevTools bridge, the shared state, the message model, the
updater, the network clients, the framework layer and the common headers. A file may
include files of its own folder and of any folder below it; an include of a folder above
(or of a folder not listed here) is reported. Exits 1 and lists the places when it finds any.
"""
import pathlib
import re
import sys

LAYERS = [
    "test_host",
    "shell",
    "channel",
    "browser",
    "bridge",
    "state",
    "messages",
    "updater",
    "net",
    "framework",
    "common",
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main(src):
    root = pathlib.Path(src)
    rank = {name: i for i, name in enumerate(LAYERS)}
    faults = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h"):
            continue
        rel = path.relative_to(root)
        if len(rel.parts) < 2:
            faults.append(f"{path}: lies loose at the top of {src}; every file belongs to a folder")
            continue
        own = rel.parts[0]
        if own not in rank:
            faults.append(f"{path}: folder {own}/ is not one of the layers")
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            folder = target.split("/", 1)[0] if "/" in target else own
            if folder not in rank:
                faults.append(f"{path}: includes {target}, outside the layers")
            elif rank[folder] < rank[own]:
                faults.append(f"{path}: includes {target}: {folder}/ lies above {own}/")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "src"))
