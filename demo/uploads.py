#!/usr/bin/env python3
"""What the emulator received for the uploads logged after a point in its log:
  uploads.py LOG OFFSET [--json]
one line per SetModuleData: the chunks and bytes sent against the file's.
`mark` (uploads.py LOG) prints the log's present end, the OFFSET of a later call.
The log is read by the emulator's emulator/emu/uploadlog.py."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "emulator"))
from emu.uploadlog import uploads  # noqa: E402


def main(argv):
    if len(argv) == 2:
        print(os.path.getsize(argv[1]))
        return 0
    found = uploads(argv[1], int(argv[2]))
    if "--json" in argv:
        print(json.dumps(found))
    elif not found:
        print("   the service received no chunks (nothing changed)")
    for u in [] if "--json" in argv else found:
        print("   sent %(sent)d of %(chunks)d chunks, %(sent_bytes)d of %(size)d bytes" % u
              + " (%.1f%%)" % (100.0 * u["sent_bytes"] / max(u["size"], 1)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
