#!/usr/bin/env python3
"""The harvest's rows from small registry files (no Wine): a file's type
library paths end in the property the package sets to choose its library,
every other row naming the file stays as it was, and a harvest where the
second library was registered is refused.

  harvest_test.py
"""
import os
import subprocess
import sys
import tempfile

HARVEST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "installer", "harvest.py")
LIB = "{B10E99D9-C7F2-4E71-9BC2-6AB0C8962E55}"
CLS = "{BC6C2C6D-702C-469C-B9C5-3997E8E775D2}"


def reg(keys):
    """A Wine system.reg holding KEYS: {key: default value or None}."""
    text = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
    for key, value in keys.items():
        text += "[%s] 1700000000\n" % key.replace("\\", "\\\\")
        if value is not None:
            text += '@="%s"\n' % value.replace("\\", "\\\\")
        text += "\n"
    return text


BASE = {"Software\\Classes\\Interface": None}
# What registration from C:\h\x64 and C:\h\x86 wrote: the library's paths
# in both views, its help folder, a class naming the same file.
REGISTERED = {
    "Software\\Classes\\TypeLib\\%s\\1.0\\409\\win64" % LIB: "C:\\h\\x64\\Lintrop.DLL",
    "Software\\Classes\\TypeLib\\%s\\1.0\\0\\win64" % LIB: "C:\\h\\x64\\Lintrop.DLL",
    "Software\\Classes\\TypeLib\\%s\\1.0\\409\\win32" % LIB: "C:\\h\\x86\\Lintrop.DLL",
    "Software\\Classes\\TypeLib\\%s\\1.0\\HELPDIR" % LIB: "C:\\h\\x64",
    "Software\\Classes\\CLSID\\%s\\InprocServer32" % CLS: "C:\\h\\x64\\Lintrop.DLL",
}
FILES = ["x64:Lintrop.DLL=x64_Lintrop", "x86:Lintrop.DLL=x86_Lintrop"]
CHOSEN = ["--library", "x64_Lintrop=TLBRESOURCE64", "--library", "x86_Lintrop=TLBRESOURCE32"]


def row(key, value):
    return '<RegistryValue Root="HKCR" Key="%s" Type="string" Value="%s"/>' % (key, value)


def second(keys):
    """KEYS with the library paths naming resource 2 of the file."""
    return {k: v + "\\2" if "TypeLib" in k and v.endswith(".DLL") else v for k, v in keys.items()}


def harvest(options, registered):
    with tempfile.TemporaryDirectory() as tmp:
        before, after, out = (os.path.join(tmp, n) for n in ("before.reg", "after.reg", "registry"))
        open(before, "w").write(reg(BASE))
        open(after, "w").write(reg(dict(BASE, **registered)))
        run = subprocess.run([sys.executable, HARVEST] + options + [before, after, out, "C:\\h\\x64", "C:\\h\\x86"] + FILES,
                             capture_output=True, text=True)
        wxi = ""
        if run.returncode == 0:
            wxi = open(out + "-x64.wxi").read() + open(out + "-x86.wxi").read()
        return run.returncode, wxi, run.stderr


# (what, options, registration, rows that must be there, rows that must not, refusal text or None)
CASES = [
    ("chosen libraries", CHOSEN, REGISTERED,
     [row("TypeLib\\%s\\1.0\\409\\win64" % LIB, "[#x64_Lintrop][TLBRESOURCE64]"),
      row("TypeLib\\%s\\1.0\\0\\win64" % LIB, "[#x64_Lintrop][TLBRESOURCE64]"),
      row("TypeLib\\%s\\1.0\\409\\win32" % LIB, "[#x86_Lintrop][TLBRESOURCE32]"),
      row("TypeLib\\%s\\1.0\\HELPDIR" % LIB, "[INSTALLDIR64]"),
      row("CLSID\\%s\\InprocServer32" % CLS, "[#x64_Lintrop]")],
     ["[#x64_Lintrop][TLBRESOURCE32]", "[#x86_Lintrop][TLBRESOURCE64]"], None),
    ("no choice", [], REGISTERED,
     [row("TypeLib\\%s\\1.0\\409\\win64" % LIB, "[#x64_Lintrop]")], ["TLBRESOURCE"], None),
    ("second library registered", CHOSEN, second(REGISTERED), [], [], "harvest where MSXML 4.0 is registered"),
    ("second library, no choice", [], second(REGISTERED), [], [], "harvest where MSXML 4.0 is registered"),
    ("a chosen file without a library", ["--library", "x64_Soap=TLBRESOURCE64"], REGISTERED, [], [],
     "x64_Soap registered no type library path"),
]


def main():
    failures = 0
    for what, options, registered, present, absent, refusal in CASES:
        code, wxi, err = harvest(options, registered)
        problems = []
        if refusal is None:
            if code != 0:
                problems.append("refused: " + err.strip())
            problems += ["no row " + r for r in present if r not in wxi]
            problems += ["holds " + r for r in absent if r in wxi]
        elif code == 0 or refusal not in err:
            problems.append("not refused with \"%s\" (exit %d, %s)" % (refusal, code, err.strip()))
        for p in problems:
            print("FAIL %s: %s" % (what, p))
        failures += len(problems)
        if not problems:
            print("ok   %s" % what)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
