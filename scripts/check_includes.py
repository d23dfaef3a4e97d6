#!/usr/bin/env python3
"""Fails when a source file includes a header from a room above its own, or a room's
library links one above it.

The program is built in rooms, each depending only on the rooms below it (README, Layout).
This reads every `#include "..."` line under src/ and tools/, finds the room of the file
and of the header it names, and prints each include that runs upward, with its line; and
it reads the rooms' libraries in CMakeLists.txt (korva_room) and prints each link upward.

Usage: check_includes.py [ROOT]   (ROOT defaults to the repository this script is in)
Exit status: 0 when every include runs downward or stays in its room, 1 otherwise.
"""
import os
import re
import sys

# The rooms, lowest first, each a folder (or a file) of the repository. Rooms on one line
# share a level and may include each other.
ROOMS = [
    ["src/host"],
    ["src/pc"],
    ["src/platform"],
    ["src/door"],
    ["src/console"],
    ["src/session"],
    ["src/game"],
    ["src/app"],
    ["tools/sysop", "tools/question_file.h"],
    ["tools/league"],
    ["tools"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")


def level_of(path):
    """The level of the room holding `path` (relative to the root), or None."""
    best = None
    for level, rooms in enumerate(ROOMS):
        for room in rooms:
            if path == room or path.startswith(room + "/"):
                # The deepest room that holds the path is its own (tools/sysop, not tools).
                if best is None or len(room) > len(best[1]):
                    best = (level, room)
    return best


def resolve(root, including, name):
    """The repository path `name` reaches from the file `including`, or None."""
    for base in (os.path.dirname(including), "src", "tools"):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def check(root):
    upward = []
    for top in ("src", "tools"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for file_name in sorted(files):
                if not file_name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(folder, file_name), root)
                own = level_of(path)
                if own is None:
                    continue
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = resolve(root, path, m.group(1))
                        theirs = level_of(target) if target else None
                        if theirs and theirs[0] > own[0]:
                            upward.append(
                                f"{path}:{number}: {line.strip()}: {own[1]} lies below "
                                f"{theirs[1]} and may not include it")
    return upward


ROOM_LIBRARY = re.compile(r"korva_room\(([^)]*)\)")


def check_links(root):
    """Each korva_room(NAME DIR LINKS...) of CMakeLists.txt links only rooms below DIR."""
    path = os.path.join(root, "CMakeLists.txt")
    if not os.path.isfile(path):
        return []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    rooms = {}  # library -> (its line, its dir, what it links)
    for m in ROOM_LIBRARY.finditer(text):
        words = m.group(1).split()
        if len(words) < 2 or words[0] == "name":  # the function's own definition
            continue
        line = text.count("\n", 0, m.start()) + 1
        rooms[words[0]] = (line, "src/" + words[1], words[2:])
    upward = []
    for library, (line, folder, links) in rooms.items():
        own = level_of(folder)
        for linked in links:
            if linked not in rooms:
                continue
            theirs = level_of(rooms[linked][1])
            if own and theirs and theirs[0] >= own[0] and linked != library:
                upward.append(f"CMakeLists.txt:{line}: {library} links {linked}: {own[1]} "
                              f"does not lie above {theirs[1]}")
    return upward


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(
        os.path.dirname(os.path.abspath(__file__)))
    if not os.path.isdir(os.path.join(root, "src")):
        print(f"check_includes: no src/ under {root}", file=sys.stderr)
        return 2
    upward = check(root) + check_links(root)
    for finding in upward:
        print(finding)
    if upward:
        print(f"check_includes: {len(upward)} include(s) run upward", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
