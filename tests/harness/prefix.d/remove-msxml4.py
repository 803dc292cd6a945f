#!/usr/bin/env python3
"""Removes MSXML 4.0 from a stopped Wine prefix's registry as far as COM can
tell, in both views: the classes its DLL serves, every ProgID naming one of
them, and its type library (version 4.0 of MSXML's library id). MSXML 3.0 and
6.0 stay. Usage: remove-msxml4.py PREFIX"""
import re
import sys

LIBRARY = "typelib\\{f5078f18-c551-11d3-89b9-0000f81fe221}\\4.0"
CLASSES = re.compile(r"^software\\classes\\(wow6432node\\)?", re.I)


def sections(text):
    """(key, lines) per registry section; key None for the file's head."""
    key, lines = None, []
    for line in text.splitlines(keepends=True):
        m = re.match(r"^\[(.*)\](?: \d+)?\s*$", line)
        if m:
            yield key, lines
            key, lines = m.group(1).replace("\\\\", "\\"), []
        lines.append(line)
    yield key, lines


def default_value(lines):
    for line in lines:
        m = re.match(r'^@="(.*)"\s*$', line)
        if m:
            return m.group(1).replace("\\\\", "\\")
    return None


def main(prefix):
    path = prefix + "/system.reg"
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        text = f.read()
    parsed = list(sections(text))
    # Class keys (below Classes, or Classes\Wow6432Node) served by msxml4.dll.
    doomed_classes = set()
    for key, lines in parsed:
        m = key and re.match(CLASSES.pattern + r"clsid\\(\{[^}]+\})\\inprocserver32$", key, re.I)
        if m and (default_value(lines) or "").lower().endswith("msxml4.dll"):
            doomed_classes.add(m.group(2).lower())
    # ProgIDs whose CLSID names one of them.
    doomed_roots = set()
    for key, lines in parsed:
        m = key and re.match(CLASSES.pattern + r"([^\\]+)\\clsid$", key, re.I)
        if m and (default_value(lines) or "").lower() in doomed_classes:
            doomed_roots.add((m.group(1) or "").lower() + m.group(2).lower())
    for c in doomed_classes:
        doomed_roots.update({"clsid\\" + c, "wow6432node\\clsid\\" + c})
    doomed_roots.update({LIBRARY, "wow6432node\\" + LIBRARY})

    def doomed(key):
        m = key and CLASSES.match(key)
        if not m:
            return False
        rest = key[m.end(0) - len(m.group(1) or ""):].lower()
        return any(rest == r or rest.startswith(r + "\\") for r in doomed_roots)

    kept = [line for key, lines in parsed if not doomed(key) for line in lines]
    removed = sum(1 for key, _ in parsed if doomed(key))
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("".join(kept))
    print(f"remove-msxml4: {len(doomed_classes)} classes, {removed} keys removed")
    if not doomed_classes:
        sys.exit("remove-msxml4: no MSXML 4.0 class found")


if __name__ == "__main__":
    main(sys.argv[1])
