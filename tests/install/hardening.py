#!/usr/bin/env python3
"""Checks that a build's shipped binaries carry their hardening: stack canaries
(calls to __stack_chk_fail, libssp linked in rather than imported), the
checked copies of _FORTIFY_SOURCE in the component and the command line,
ASLR (dynamic base, and high-entropy addresses on x64) and DEP (NX compatible).

  hardening.py OBJDUMP BUILD ARCH
"""
import re
import subprocess
import sys

DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA = 0x40, 0x100, 0x20
# Binaries with code of their own: path in the build, and whether the
# compiler found copies to check there (the component and the command line
# copy into sized buffers; the others may not).
CODE = [("Lintrop.DLL", True), ("standins/soap/SoapToolkit30.dll", False), ("handler/QuandixHandler.dll", False),
        ("cli/lintrop.exe", True)]
RESOURCES_ONLY = ["resources/lang/qel_DEU.dll"]
# DLLs that would mean a runtime library linked dynamically.
RUNTIMES = re.compile(r"libssp|libgcc|libstdc\+\+|libwinpthread", re.I)


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def headers(objdump, path):
    text = run(objdump, "-p", path)
    flags = int(re.search(r"^DllCharacteristics\s+([0-9a-fA-F]+)", text, re.M).group(1), 16)
    return flags, re.findall(r"DLL Name: (\S+)", text)


def problems(objdump, build, arch):
    found = []
    wanted = DYNAMIC_BASE | NX_COMPAT | (HIGH_ENTROPY_VA if arch == "x64" else 0)
    for name, fortified in [(n, f) for n, f in CODE] + [(n, None) for n in RESOURCES_ONLY]:
        path = "%s/%s" % (build, name)
        flags, imports = headers(objdump, path)
        if flags & wanted != wanted:
            found.append("%s: DllCharacteristics %#x lacks %#x" % (name, flags, wanted & ~flags))
        for dll in imports:
            if RUNTIMES.search(dll):
                found.append("%s imports %s" % (name, dll))
        if fortified is None:
            continue
        code = run(objdump, "-d", path)
        canaries = len(re.findall(r"call.*<_*stack_chk_fail>", code))
        if canaries == 0:
            found.append("%s: no function checks a stack canary" % name)
        if fortified and not re.search(r"call.*<_*[a-z]+_chk>", code):
            found.append("%s: no checked copy (_FORTIFY_SOURCE)" % name)
        print("%s: %d canary checks, DllCharacteristics %#x" % (name, canaries, flags))
    return found


def main(argv):
    objdump, build, arch = argv[1:4]
    found = problems(objdump, build, arch)
    for line in found:
        print("FAIL: " + line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
