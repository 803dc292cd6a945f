"""What the Python test scripts share: a check that counts failures and
prints one line a case, and Windows paths of files on the Z: drive."""
import os

failures = 0


def check(ok, what, detail=""):
    global failures
    if not ok:
        failures += 1
    print("%s %s%s" % ("ok  " if ok else "FAIL", what, "" if ok or not detail else ": " + str(detail)[:2000]))
    return ok


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def verdict(name):
    """The closing line of a case and its exit code."""
    print("%s: %s" % (name, "passed" if failures == 0 else "%d failures" % failures))
    return 1 if failures else 0
