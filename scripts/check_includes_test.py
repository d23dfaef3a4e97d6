#!/usr/bin/env python3
"""The include check itself: on a copy of the repository's sources it passes, and each
include planted upward in the copy makes it fail, naming the file, the line and the include.

Usage: check_includes_test.py [ROOT]
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check_includes.py")

# (file that gets the include, the include planted): each runs upward.
PLANTED = [
    ("src/pc/uart.cpp", '#include "door/serial.h"'),
    ("src/host/line.h", '#include "pc/machine.h"'),
    ("src/door/serial.cpp", '#include "console/input.h"'),
    ("src/console/output.cpp", '#include "session/dropfile.h"'),
    ("src/platform/platform.cpp", '#include "door/door_state.h"'),
    ("src/session/session.cpp", '#include "game/game_state.h"'),
    ("src/game/menu.cpp", '#include "../../tools/sysop/chores.h"'),
]


def run(root):
    return subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(HERE)
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, "repo")
        for top in ("src", "tools"):
            shutil.copytree(os.path.join(root, top), os.path.join(copy, top))
        shutil.copy(os.path.join(root, "CMakeLists.txt"), copy)
        clean = run(copy)
        if clean.returncode != 0:
            failures.append("the unchanged sources fail:\n" + clean.stdout + clean.stderr)
        for path, include in PLANTED:
            target = os.path.join(copy, path)
            with open(target, encoding="utf-8") as f:
                original = f.read()
            lines = original.split("\n")
            lines.insert(1, include)  # line 2, below the first line
            with open(target, "w", encoding="utf-8") as f:
                f.write("\n".join(lines))
            planted = run(copy)
            with open(target, "w", encoding="utf-8") as f:
                f.write(original)
            expected = f"{path}:2: {include}"
            if planted.returncode != 1:
                failures.append(f"{expected}: exit {planted.returncode}, not 1")
            if expected not in planted.stdout:
                failures.append(f"{expected}: not named in\n{planted.stdout}")
        # A room's library that links one above it.
        cmake = os.path.join(copy, "CMakeLists.txt")
        with open(cmake, encoding="utf-8") as f:
            original = f.read()
        planted_link = "korva_room(korva_pc pc korva_host)"
        if planted_link not in original:
            failures.append(f"no '{planted_link}' in CMakeLists.txt to plant a link in")
        else:
            with open(cmake, "w", encoding="utf-8") as f:
                f.write(original.replace(planted_link, "korva_room(korva_pc pc korva_host korva_door)"))
            planted = run(copy)
            if planted.returncode != 1 or "korva_pc links korva_door" not in planted.stdout:
                failures.append("an upward link is not named:\n" + planted.stdout)
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
