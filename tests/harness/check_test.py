#!/usr/bin/env python3
"""The harness's row context and counted skips, seen from outside: runs
harness_selftest.exe (selftest.cpp) on groups of its cases and compares what
it printed and its exit code, line for line."""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from checks import check, verdict  # noqa: E402

PROGRAM = sys.argv[1]

# group -> (exit code, the lines printed, file:line shown as "L")
CASES = {
    "mixed_": (1, [
        'FAIL mixed_row_fails [two] (selftest.cpp:L): got == row.value -- expected 2, got 20',
        'FAIL mixed_row_fails (selftest.cpp:L): !"outside every row"',
        "FAIL mixed_row_fails",
        "FAIL mixed_nested_rows [outer 1] [inner 0] (selftest.cpp:L): i != 1 || j != 0",
        "FAIL mixed_nested_rows",
        'FAIL mixed_detail [row 1] (selftest.cpp:L): got == "a" -- got b',
        'FAIL mixed_detail [row 1] (selftest.cpp:L): got -- expected "a", got "b"',
        "FAIL mixed_detail",
        "skip mixed_skip (selftest.cpp:L): no display here",
        "skip mixed_skip",
        "ok   mixed_passes",
        "5 case(s), 5 failure(s), 1 skip(s)",
    ]),
    "skipping_": (0, [
        "ok   skipping_passes",
        "skip skipping_one [row 7] (selftest.cpp:L): the peer is away",
        "skip skipping_one",
        "2 case(s), 0 failure(s), 1 skip(s)",
    ]),
    "allskip_": (77, [
        "skip allskip_first (selftest.cpp:L): first",
        "skip allskip_first",
        "skip allskip_second (selftest.cpp:L): second, built",
        "skip allskip_second",
        "2 case(s), 0 failure(s), 2 skip(s)",
        "every case skipped",
    ]),
    "left_": (1, [
        'FAIL left_row_returns (selftest.cpp:L): !"after the row"',
        "FAIL left_row_returns",
        "1 case(s), 1 failure(s)",
    ]),
    "none_such": (2, ["no test case ran"]),
}

for group, (code, expected) in CASES.items():
    p = subprocess.run([os.path.join(HERE, "wine-run"), PROGRAM, group], capture_output=True, text=True,
                       timeout=120)
    lines = [re.sub(r"\.cpp:\d+\)", ".cpp:L)", line) for line in p.stdout.replace("\r", "").splitlines()]
    check(lines == expected, group + ": what the harness prints", "\n" + "\n".join(lines))
    check(p.returncode == code, group + ": exit code %d" % code, p.returncode)

sys.exit(verdict("harness"))
