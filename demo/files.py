#!/usr/bin/env python3
"""Files of the demo and the end-to-end tests:
  files.py make FILE MEGABYTES [SEED]   a file of pseudo-random bytes (the same for a seed)
  files.py edit FILE OFFSET TEXT        TEXT inserted at OFFSET: the bytes after it move
"""
import random
import sys


def make(path, megabytes, seed="lintrop"):
    with open(path, "wb") as f:
        f.write(random.Random(seed).randbytes(int(float(megabytes) * 1_000_000)))


def edit(path, offset, text):
    with open(path, "rb") as f:
        data = f.read()
    offset = min(int(offset), len(data))
    with open(path, "wb") as f:
        f.write(data[:offset] + text.encode() + data[offset:])


if __name__ == "__main__":
    {"make": make, "edit": edit}[sys.argv[1]](*sys.argv[2:])
