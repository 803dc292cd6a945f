#!/usr/bin/env python3
"""Fails when an include or import crosses the layers the wrong way.

The product's folders stand on floors (lowest first). A file may include one
of its own folder, or of a folder on a lower floor; never one on its own floor
in another folder, never one higher up. Headers generated from an .idl belong
to the folder of their .idl. The hosts beside the product (command line,
benchmarks, tests) may use the product; the product never uses them. The
emulator, a peer, neither uses the tests nor the demo.

usage: tools/check-layers.py [ROOT]      (prints each wrong arrow; exit 1 if any)
       tools/check-layers.py --self-test  (the check finds each kind of wrong arrow)
"""
import os
import re
import sys

# folder -> floor. The longest matching prefix decides.
FLOORS = {
    "base": 0,            # COM and handle holders, text, errors, DOM, gzip, WinInet
    "resources": 0,       # type library, dialog templates, strings
    "standins/atl": 1,    # the small ATL subset (on base's holders and exception boundary)
    "standins/soap": 2,   # SoapToolkit30.dll
    "handler": 2,         # QuandixHandler.dll
    "core": 3,            # SOAP engine, service operations, faults, settings, messages
    "dialogs": 4,         # the connect and account dialogs
    "module": 5,          # upload, module client
    "client": 6,          # the client object: operations, session, sign-in and account exchanges
    "server": 7,          # DLL entry, class objects, registration
    # Hosts: above the product, each may use the ones before it.
    "cli": 10,
    "bench": 11,
    "tests": 12,
}
GENERATED = {
    "Lintrop.h": "resources",
    "Soap30.h": "standins/soap",
    "SoapToolkit30.h": "standins/soap",
    "QuandixHandler.h": "handler",
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCES = (".c", ".cpp", ".h", ".idl")


def folder_of(path):
    best = None
    for f in FLOORS:
        if path == f or path.startswith(f + "/"):
            if best is None or len(f) > len(best):
                best = f
    return best


def resolve(root, src, name):
    for cand in (os.path.join(os.path.dirname(src), name), name):
        cand = os.path.normpath(cand)
        if os.path.exists(os.path.join(root, cand)):
            return cand
    return None


def check_includes(root, wrong):
    for top in FLOORS:
        base = os.path.join(root, top)
        for dirpath, _, files in os.walk(base):
            for fn in files:
                if not fn.endswith(SOURCES):
                    continue
                src = os.path.relpath(os.path.join(dirpath, fn), root)
                home = folder_of(src)
                if home != top:
                    continue  # walked again from its own (longer) folder
                with open(os.path.join(root, src), encoding="utf-8", errors="replace") as fh:
                    text = fh.read()
                for m in INCLUDE.finditer(text):
                    name = m.group(1)
                    target = GENERATED.get(name)
                    if target is None:
                        path = resolve(root, src, name)
                        if path is None:
                            continue  # a system header
                        target = folder_of(path)
                        if target is None:
                            wrong.append("%s includes %s, outside every layer" % (src, path))
                            continue
                    if target == home:
                        continue
                    line = text.count("\n", 0, m.start()) + 1
                    if FLOORS[target] > FLOORS[home]:
                        wrong.append("%s:%d includes %s (%s, floor %d) from floor %d"
                                     % (src, line, name, target, FLOORS[target], FLOORS[home]))
                    elif FLOORS[target] == FLOORS[home] and FLOORS[home] < 10:
                        wrong.append("%s:%d includes %s from %s, a folder beside it on floor %d"
                                     % (src, line, name, target, FLOORS[home]))


def check_python(root, wrong):
    # A path built up out of the emulator's folder into the tests or the demo,
    # or an import of the test service's package.
    upward = re.compile(r'(pardir|\.\.).*["\'](tests|demo)["\']')
    package = re.compile(r'^\s*(from|import)\s+testservice\b')
    for dirpath, _, files in os.walk(os.path.join(root, "emulator")):
        for fn in files:
            if fn.endswith(".py"):
                src = os.path.relpath(os.path.join(dirpath, fn), root)
                with open(os.path.join(root, src), encoding="utf-8") as fh:
                    for n, line in enumerate(fh, 1):
                        if upward.search(line) or package.search(line):
                            wrong.append("%s:%d reaches out of the emulator: %s" % (src, n, line.strip()))


def self_test():
    import tempfile
    # files of a small tree -> the number of wrong arrows the check must find
    cases = [
        ({"core/a.cpp": '#include "base/com.h"\n', "base/com.h": ""}, 0),
        ({"core/a.cpp": '#include "client/b.h"\n', "client/b.h": ""}, 1),             # up
        ({"client/a.cpp": '#include "../client/b.h"\n#include "b.h"\n', "client/b.h": ""}, 0),
        ({"handler/a.cpp": '#include "standins/soap/b.h"\n', "standins/soap/b.h": ""}, 1),  # sideways
        ({"base/a.h": '#include "Lintrop.h"\n#include "Soap30.h"\n'}, 2),                # generated: beside, up
        ({"dialogs/a.cpp": '#include "../client/b.h"\n', "client/b.h": "",
          "client/c.cpp": '#include "dialogs/a.h"\n', "dialogs/a.h": ""}, 1),             # a circle's upper half
        ({"emulator/emu/a.py": 'p = os.path.join(here, os.pardir, "tests")\n'}, 1),
        ({"emulator/emu/a.py": "from testservice import dime\n"}, 1),
        ({"tests/a.cpp": '#include "server/b.h"\n', "server/b.h": ""}, 0),               # hosts use the product
    ]
    failed = 0
    for files, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
                with open(os.path.join(root, name), "w") as fh:
                    fh.write(text)
            wrong = []
            check_includes(root, wrong)
            check_python(root, wrong)
            if len(wrong) != expected:
                failed += 1
                print("FAIL %s: %d found, %d expected: %s" % (sorted(files), len(wrong), expected, wrong))
    print("self-test: %d of %d cases right" % (len(cases) - failed, len(cases)))
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), os.pardir))
    wrong = []
    check_includes(root, wrong)
    check_python(root, wrong)
    for w in wrong:
        print(w)
    if wrong:
        print("%d arrow(s) against the layers" % len(wrong))
        return 1
    print("layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
