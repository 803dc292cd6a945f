#!/usr/bin/env python3
"""Files of the demo (the emulator's sample files, emulator/emu/samplefiles.py):
  files.py make FILE MEGABYTES [SEED]   a file of pseudo-random bytes (the same for a seed)
  files.py edit FILE OFFSET TEXT        TEXT inserted at OFFSET: the bytes after it move
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "emulator"))
from emu.samplefiles import edit, make  # noqa: E402

if __name__ == "__main__":
    {"make": make, "edit": edit}[sys.argv[1]](*sys.argv[2:])
