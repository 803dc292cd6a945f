#!/usr/bin/env python3
"""What the emulator received for the uploads logged after a point in its log:
  uploads.py LOG OFFSET [--json]
one line per SetModuleData: the chunks and bytes sent against the file's.
`mark` (uploads.py LOG) prints the log's present end, the OFFSET of a later call."""
import json
import os
import re
import sys

LINE = re.compile(r"SetModuleData (\S+): (\d+) chunks received \((\d+) bytes\), (\d+) in the file, (\d+) bytes")


def uploads(log, offset):
    with open(log, "rb") as f:
        f.seek(offset)
        text = f.read().decode("utf-8", "replace")
    return [{"module": m.group(1), "sent": int(m.group(2)), "sent_bytes": int(m.group(3)),
             "chunks": int(m.group(4)), "size": int(m.group(5))} for m in LINE.finditer(text)]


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
