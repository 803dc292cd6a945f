"""What the emulator's log says it received for the uploads logged after a
point in it: one entry per SetModuleData (ops_modules writes the line), the
chunks and bytes sent against the file's. The demo and the end-to-end tests
read the log through this."""
import re

LINE = re.compile(r"SetModuleData (\S+): (\d+) chunks received \((\d+) bytes\), (\d+) in the file, (\d+) bytes")


def uploads(log, offset):
    with open(log, "rb") as f:
        f.seek(offset)
        text = f.read().decode("utf-8", "replace")
    return [{"module": m.group(1), "sent": int(m.group(2)), "sent_bytes": int(m.group(3)),
             "chunks": int(m.group(4)), "size": int(m.group(5))} for m in LINE.finditer(text)]
