"""Files to upload to the emulator, for the demo and the end-to-end tests:
pseudo-random bytes (the same for a seed) and edits that move the bytes
after them, as a person's edit of a document does."""
import random


def make(path, megabytes, seed="lintrop"):
    with open(path, "wb") as f:
        f.write(random.Random(seed).randbytes(int(float(megabytes) * 1_000_000)))


def edit(path, offset, text):
    """TEXT inserted at OFFSET: the bytes after it move."""
    with open(path, "rb") as f:
        data = f.read()
    offset = min(int(offset), len(data))
    with open(path, "wb") as f:
        f.write(data[:offset] + text.encode() + data[offset:])
