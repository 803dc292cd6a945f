#!/usr/bin/env python3
"""The README's Layout drawing names every product folder at the start of a
row, on the floor tools/check-layers.py gives it, and nothing else: a folder
drawn on the wrong floor, inside another's row or not at all fails.

usage: layout_test.py ROOT
"""
import os
import re
import runpy
import sys

ROW = re.compile(r"^\s{2}(?P<floor>\d)?\s+(?P<folder>[a-z][a-z/]*/)\s")


def floors_of_check(root):
    # The check's own table, read from its file (its name has a dash: no import).
    floors = runpy.run_path(os.path.join(root, "tools", "check-layers.py"))["FLOORS"]
    # The product's floors; the hosts beside it (10 and up) are not drawn.
    return {folder: floor for folder, floor in floors.items() if floor < 10}


def drawn_floors(readme):
    with open(readme, encoding="utf-8") as fh:
        text = fh.read()
    section = text.split("\n## Layout\n", 1)[1].split("\n## ", 1)[0]
    block = section.split("```", 2)[1]
    drawn, floor = {}, None
    for line in block.splitlines():
        m = ROW.match(line)
        if not m:
            continue
        if m.group("floor") is not None:
            floor = int(m.group("floor"))
        folder = m.group("folder").rstrip("/")
        if folder in drawn:
            raise SystemExit(f"FAIL: {folder}/ is drawn twice")
        drawn[folder] = floor
    return drawn


def main():
    root = os.path.abspath(sys.argv[1])
    expected = floors_of_check(root)
    drawn = drawn_floors(os.path.join(root, "README.md"))
    wrong = []
    for folder, floor in sorted(expected.items(), key=lambda kv: (kv[1], kv[0])):
        if folder not in drawn:
            wrong.append(f"{folder}/ (floor {floor}) is not drawn at the start of a row")
        elif drawn[folder] != floor:
            wrong.append(f"{folder}/ is drawn on floor {drawn[folder]}, the layers check has it on {floor}")
    for folder in sorted(set(drawn) - set(expected)):
        wrong.append(f"{folder}/ is drawn but is no floor of the layers check")
    for w in wrong:
        print("FAIL: " + w)
    if not wrong:
        print(f"layout: the drawing names the {len(expected)} product folders on their floors")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
