#!/usr/bin/env python3
"""Turns what the DLLs' own registration wrote into the package's registry rows.

  harvest.py [--library ID=PROPERTY]... BEFORE.reg AFTER.reg OUT DIR64 DIR32 FILE...
                                                     (writes OUT-x64.wxi, OUT-x86.wxi)

BEFORE and AFTER are a Wine prefix's system.reg before and after both builds
registered themselves from DIR64 and DIR32 (Windows paths). Every value that
is new under Software\\Classes becomes a RegistryValue of the component of
its architecture: keys under the 32-bit view (Wow6432Node) belong to the x86
component (which Windows Installer writes into that view itself), values
naming a DIR32 file too; the rest (shared keys: ProgIDs, type library
entries) belongs to the x64 component. Paths become the installed files'
references ([#id]) and folders ([DIRECTORY]), so the rows are right wherever
the package is installed. FILE... are the file ids of the package as
ARCH:NAME=ID, to map a harvested path to its row.

--library ID=PROPERTY names a file whose type library the package chooses at
install time: each type library path of that file ([#ID]) becomes
[#ID][PROPERTY], where the package sets PROPERTY to the resource suffix
("\\2") of the library it registers, or leaves it empty for the first. The
harvest itself runs where the first library is the one registered.
"""
import re
import sys
from xml.sax.saxutils import quoteattr

CLASSES = "Software\\Classes\\"
VIEW32 = CLASSES + "Wow6432Node\\"
# A type library's path: TypeLib\{id}\VERSION\LCID\win32|win64.
LIBRARY_PATH = re.compile(r"^TypeLib\\\{[^}]+\}\\[^\\]+\\[0-9a-fA-F]+\\win(32|64)$", re.I)


def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x":
                m = re.match(r"[0-9a-fA-F]{1,4}", text[i + 2:])
                out.append(chr(int(m.group(0), 16)))
                i += 2 + len(m.group(0))
                continue
            out.append({"n": "\n", "r": "\r", "t": "\t", "0": "\0"}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def parse(path):
    """{key: {name: (type, value)}} of a Wine registry file."""
    keys, current = {}, None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                current = unescape(line[1:line.rindex("]")])
                keys.setdefault(current, {})
            elif current is not None and (line.startswith('"') or line.startswith("@")):
                if line.startswith("@"):
                    name, rest = "", line[2:]
                else:
                    m = re.match(r'"((?:[^"\\]|\\.)*)"=(.*)', line)
                    name, rest = unescape(m.group(1)), m.group(2)
                if rest.startswith('"'):
                    keys[current][name] = ("string", unescape(rest[1:-1]))
                elif rest.startswith("str(2):"):
                    keys[current][name] = ("expandable", unescape(rest[8:-1]))
                elif rest.startswith("dword:"):
                    keys[current][name] = ("integer", str(int(rest[6:], 16)))
                else:
                    keys[current][name] = ("other", rest)
    return keys


def main(argv):
    argv = list(argv)
    chosen = {}
    while len(argv) > 2 and argv[1] == "--library":
        ident, prop = argv[2].split("=", 1)
        chosen[ident] = prop
        del argv[1:3]
    before, after, out, dir64, dir32 = argv[1:6]
    files = {}
    for build in argv[6:]:
        arch_name, ident = build.split("=", 1)
        arch, name = arch_name.split(":", 1)
        files[(arch, name.lower())] = ident
    dirs = {"x64": (dir64, "INSTALLDIR64"), "x86": (dir32, "INSTALLDIR32")}
    old, new = parse(before), parse(after)

    def localise(value):
        """The value with the harvest folders' paths replaced; the architecture they name."""
        for arch, (folder, prop) in dirs.items():
            low = value.lower()
            head = folder.lower() + "\\"
            if low.startswith(head):
                name = value[len(head):]
                ident = files.get((arch, name.lower()))
                if ident is None and re.search(r"\\\d+$", name) and files.get((arch, re.sub(r"\\\d+$", "", name).lower())):
                    raise SystemExit("harvest: %s: a library other than the file's first was registered; "
                                     "harvest where MSXML 4.0 is registered" % value)
                if ident is None:
                    raise SystemExit("harvest: %s names a file the package does not carry" % value)
                return "[#%s]" % ident, arch
            if low == folder.lower():
                return "[%s]" % prop, arch
        return value, None

    rows = {"x64": [], "x86": []}
    suffixed = {}
    for key in sorted(new):
        if not key.startswith(CLASSES):
            continue
        fresh = key not in old
        values = {n: v for n, v in new[key].items() if fresh or old[key].get(n) != v}
        if key.startswith(VIEW32):
            owner, hkcr = "x86", key[len(VIEW32):]
        else:
            owner, hkcr = None, key[len(CLASSES):]
        if not values:
            # A key that holds nothing but exists (such as "Programmable"):
            # only a new leaf, so that no key of the system is claimed.
            leaf = fresh and not any(k.startswith(key + "\\") for k in new)
            if leaf:
                rows[owner or "x64"].append((hkcr, None, None, None))
            continue
        for name in sorted(values):
            kind, value = values[name]
            if kind == "other":
                raise SystemExit("harvest: %s %s: a value of a type the package does not carry" % (key, name))
            value, arch = localise(value)
            m = re.match(r"^\[#([^\]]+)\]$", value)
            if not name and m and m.group(1) in chosen and LIBRARY_PATH.match(hkcr):
                value += "[%s]" % chosen[m.group(1)]
                suffixed[m.group(1)] = suffixed.get(m.group(1), 0) + 1
            rows[owner or arch or "x64"].append((hkcr, name, kind, value))
    for ident in chosen:
        if not suffixed.get(ident):
            raise SystemExit("harvest: %s registered no type library path" % ident)

    for arch in ("x64", "x86"):
        with open("%s-%s.wxi" % (out, arch), "w") as f:
            f.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n")
            f.write("<!-- Made by installer/harvest.py from the DLLs' own registration. -->\n<Include>\n")
            for hkcr, name, kind, value in rows[arch]:
                if name is None:
                    # "*": made on install, removed on uninstall (a key without values).
                    f.write("  <RegistryValue Root=\"HKCR\" Key=%s Name=\"*\" Type=\"string\" Value=\"\"/>\n" % quoteattr(hkcr))
                    continue
                attrs = "Root=\"HKCR\" Key=%s" % quoteattr(hkcr)
                if name:
                    attrs += " Name=%s" % quoteattr(name)
                if kind == "string" and value.startswith("#"):
                    value = "#" + value  # a leading # would make the value a number
                attrs += " Type=\"%s\" Value=%s" % (kind, quoteattr(value))
                f.write("  <RegistryValue %s/>\n" % attrs)
            f.write("</Include>\n")
    print("harvest: %d rows for x64, %d for x86" % (len(rows["x64"]), len(rows["x86"])))


if __name__ == "__main__":
    main(sys.argv)
