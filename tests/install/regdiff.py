#!/usr/bin/env python3
"""Fails when a Wine registry file holds, after an uninstall, what it did not
hold before the install: a new key with values under the classes or the
installer's keys, a key the package writes (read from the package's
registry includes), or any new key or value that names Lintrop; or when it
lacks what it held: a key or value under the classes that the install or the
uninstall removed or changed (another program's registration).

  regdiff.py BEFORE.reg AFTER.reg [REGISTRY.wxi...]
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "installer"))
import harvest  # noqa: E402

CLASSES = "software\\classes\\"
WATCHED = (CLASSES, "software\\microsoft\\windows\\currentversion\\installer",
           "software\\microsoft\\windows\\currentversion\\uninstall")


def main(argv):
    before, after = harvest.parse(argv[1]), harvest.parse(argv[2])
    old = {k.lower() for k in before}
    ours = set()
    for wxi in argv[3:]:
        for key in re.findall(r'Key="([^"]+)"', open(wxi).read()):
            key = key.replace("&amp;", "&").lower()
            ours.add("software\\classes\\" + key)
            ours.add("software\\classes\\wow6432node\\" + key)
    left = []
    for key, values in after.items():
        low = key.lower()
        fresh = low not in old
        if fresh and values and low.startswith(WATCHED):
            left.append("new key with values: %s" % key)
        elif fresh and low in ours:
            left.append("key of the package: %s" % key)
        elif "lintrop" in low and fresh:
            left.append("new key: %s" % key)
        else:
            for name, (kind, value) in values.items():
                if "lintrop" in (name + str(value)).lower() and before.get(key, {}).get(name) != (kind, value):
                    left.append("value %s\\%s = %s" % (key, name, value))
    now = {k.lower(): v for k, v in after.items()}
    touched = []
    for key, values in before.items():
        low = key.lower()
        if not low.startswith(CLASSES):
            continue
        if low not in now:
            touched.append("removed key: %s" % key)
            continue
        for name, entry in values.items():
            if now[low].get(name) != entry:
                touched.append("changed value: %s\\%s = %s (was %s)" % (key, name, now[low].get(name), entry[1]))
    for line in sorted(left):
        print("left after the uninstall: " + line)
    for line in sorted(touched):
        print("not as before the install: " + line)
    return 1 if left or touched else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
