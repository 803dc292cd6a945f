#!/usr/bin/env python3
"""Writes the gzip decoder's differential table as C++ rows: streams made by
zlib, streams written bit by bit (codes zlib's encoder never makes: a single
distance code, none, incomplete and over-subscribed ones), and damaged copies
of both (every truncation, flipped trailers, bad headers, random bit flips).
What each row must decode to is zlib's own verdict, taken member by member.

usage: gzip_cases.py OUT.inc
"""
import random
import struct
import sys
import zlib


def verdict(data):
    """zlib's reading of `data` as gzip members in a row, each a stream of
    its own: ('ok', bytes), ('truncated', None) or ('corrupt', None)."""
    out, rest = b"", data
    if not rest:
        return "truncated", None
    while rest:
        d = zlib.decompressobj(31)
        try:
            part = d.decompress(rest) + d.flush()
        except zlib.error:
            return "corrupt", None
        if not d.eof:
            return "truncated", None
        out += part
        rest = d.unused_data
    return "ok", out


def header(flags=0, extra=b"", name=b"", comment=b"", hcrc=None):
    h = bytes([0x1F, 0x8B, 8, flags, 1, 2, 3, 4, 0, 3])
    if flags & 4:
        h += struct.pack("<H", len(extra)) + extra
    if flags & 8:
        h += name + b"\0"
    if flags & 16:
        h += comment + b"\0"
    if flags & 2:
        h += struct.pack("<H", zlib.crc32(h) & 0xFFFF if hcrc is None else hcrc)
    return h


def trailer(payload):
    return struct.pack("<II", zlib.crc32(payload), len(payload) & 0xFFFFFFFF)


def member(body, payload, **head):
    return header(**head) + body + trailer(payload)


def raw(payload, level=6, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(payload) + c.flush()


class Bits:
    """Deflate's bit order: fields low bit first, Huffman codes high bit first."""

    def __init__(self):
        self.bytes, self.acc, self.n = bytearray(), 0, 0

    def put(self, value, count):
        self.acc |= value << self.n
        self.n += count
        while self.n >= 8:
            self.bytes.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def code(self, codes, symbol):
        # A symbol the code lacks (a code meant to be refused) as one zero bit.
        value, length = codes.get(symbol, (0, 1))
        self.put(int(format(value, "0%db" % length)[::-1], 2), length)

    def done(self):
        if self.n:
            self.bytes.append(self.acc & 0xFF)
        self.acc = self.n = 0
        return bytes(self.bytes)


def canonical(lengths):
    codes, code, nxt = {}, 0, {}
    for length in range(1, 16):
        code = (code + sum(1 for l in lengths if l == length - 1 and l)) << 1
        nxt[length] = code
    for symbol, length in enumerate(lengths):
        if length:
            codes[symbol] = (nxt[length], length)
            nxt[length] += 1
    return codes


LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131,
               163, 195, 227, 258]
LENGTH_EXTRA = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4 + [0]
DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049,
             3073, 4097, 6145, 8193, 12289, 16385, 24577]
DIST_EXTRA = [0, 0, 0, 0] + [i // 2 for i in range(2, 28)]


def dynamic(lit, dist, items, last=True, clen=None, bits=None):
    """One dynamic block with the given code lengths. `items`: byte values,
    (length, distance) pairs and 256 for the block's end. `clen`: the
    code-length code's lengths for symbols 0..18 (default: 0..15 four bits)."""
    b = bits or Bits()
    clen = clen or [4] * 16 + [0, 0, 0]
    order = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]
    b.put(1 if last else 0, 1)
    b.put(2, 2)
    b.put(len(lit) - 257, 5)
    b.put(len(dist) - 1, 5)
    b.put(19 - 4, 4)
    for s in order:
        b.put(clen[s], 3)
    cc = canonical(clen)
    for length in list(lit) + list(dist):
        b.code(cc, length)
    lc, dc = canonical(lit), canonical(dist)
    for item in items:
        if isinstance(item, tuple):
            length, distance = item
            ls = max(i for i in range(29) if LENGTH_BASE[i] <= length)
            b.code(lc, 257 + ls)
            b.put(length - LENGTH_BASE[ls], LENGTH_EXTRA[ls])
            ds = max(i for i in range(30) if DIST_BASE[i] <= distance)
            b.code(dc, ds)
            b.put(distance - DIST_BASE[ds], DIST_EXTRA[ds])
        else:
            b.code(lc, item)
    return b if bits else b.done()


def lits(extra=None):
    """A complete literal/length code: bytes nine bits long, 'a'..'p' eight,
    the end code and lengths 257..285 six (240/512 + 32/512 + 240/512)."""
    lengths = [9] * 256 + [6] * 30
    for c in range(ord("a"), ord("q")):
        lengths[c] = 8
    if extra:
        extra(lengths)
    return lengths


def check_complete(lengths):
    return sum(2.0 ** -l for l in lengths if l) == 1.0


rows = []


def row(name, data, expect=None):
    """`expect`: what zlib must say ('ok', 'truncated', 'corrupt'), the
    decoder too; 'refused' (random damage) asks only that the decoder refuse
    what zlib refuses; None takes zlib's verdict whatever it is."""
    result, output = verdict(data)
    if expect == "refused":
        assert result != "ok", name
    elif expect is not None and expect != result:
        raise SystemExit("%s: zlib says %s, the table says %s" % (name, result, expect))
    rows.append((name, data, expect if expect == "refused" else result, output or b"", ""))


text = b"".join(b"word%d " % (i % 37) for i in range(400))
noise = bytes(random.Random(7).randrange(256) for _ in range(3000))
far = noise[:2000] + b"x" * 30000 + noise[:2000]  # back-references 32000 bytes long

valid = {
    "empty, stored": member(raw(b"", 0), b""),
    "empty, default": member(raw(b""), b""),
    "text, stored": member(raw(text, 0), text),
    "text, fixed codes": member(raw(text, 9, zlib.Z_FIXED), text),
    "text, huffman only": member(raw(text, 6, zlib.Z_HUFFMAN_ONLY), text),
    "text, run lengths": member(raw(text, 6, zlib.Z_RLE), text),
    "text, level 1": member(raw(text, 1), text),
    "text, level 9": member(raw(text, 9), text),
    "noise, level 9": member(raw(noise, 9), noise),
    "far references": member(raw(far, 9), far),
    "all header fields": member(raw(text), text, flags=2 | 4 | 8 | 16, extra=b"ab\x02\x00xy", name=b"reply.xml",
                                comment=b"a comment"),
    "header check value only": member(raw(b"hello"), b"hello", flags=2),
    "three members": member(raw(b"abc"), b"abc") + member(raw(b""), b"") + member(raw(text), text),
}
# An empty stored block first, then the data in a second block.
b = Bits()
b.put(0, 1)
b.put(0, 2)
valid["empty stored block first"] = member(b.done() + b"\0\0\xff\xff" + raw(b"after", 0), b"after")

# A distance code of one symbol (one bit) and a distance code of none: both
# legal, and what other encoders write for short blocks.
one_dist = [1] + [0] * 29
valid["single distance code"] = member(
    dynamic(lits(), one_dist, [ord("a"), (10, 1), 256]), b"a" * 11)
valid["no distance code"] = member(dynamic(lits(), [0], [ord("a"), ord("b"), 256]), b"ab")
# A literal/length code of the end code alone, one bit long.
valid["end code alone"] = member(dynamic([0] * 256 + [1], [0], [256]), b"")
for name, data in valid.items():
    row(name, data, "ok")

# Codes that leave bit patterns unused, or promise more than there are.
def lit_incomplete(lengths):
    lengths[ord("z")] = 0


def lit_over(lengths):
    lengths[ord("z")] = 7


assert check_complete(lits()) and not check_complete(lits(lit_incomplete))
row("incomplete literal code", member(dynamic(lits(lit_incomplete), one_dist, [ord("a"), 256]), b"a"), "corrupt")
row("over-subscribed literal code", member(dynamic(lits(lit_over), one_dist, [ord("a"), 256]), b"a"), "corrupt")
row("incomplete distance code", member(dynamic(lits(), [2, 2] + [0] * 28, [ord("a"), (3, 1), 256]), b"aaaa"),
    "corrupt")
row("over-subscribed distance code", member(dynamic(lits(), [1, 1, 1] + [0] * 27, [ord("a"), 256]), b"a"),
    "corrupt")
row("one distance code of two bits", member(dynamic(lits(), [2] + [0] * 29, [ord("a"), (3, 1), 256]), b"aaaa"),
    "corrupt")
row("incomplete code-length code", member(dynamic(lits(), one_dist, [ord("a"), 256],
                                                  clen=[4] * 15 + [5, 0, 0, 0]), b"a"), "corrupt")
row("single code-length code", member(dynamic([0] * 256 + [1], [0], [256], clen=[0] + [1] + [0] * 17), b""),
    "corrupt")
row("literal code of one two-bit symbol", member(dynamic([0] * 256 + [2], [0], [256]), b""), "corrupt")
row("no end-of-block code", member(dynamic(lits(lambda l: l.__setitem__(256, 0)), one_dist, [ord("a")]), b"a"),
    "corrupt")

# A distance code of none, used; the unused pattern of a one-symbol code, used.
b = dynamic(lits(), [0], [ord("a")], bits=Bits())
b.code(canonical(lits()), 257)
row("length with no distance code", member(b.done() + b"\0" * 4, b"aaaa"), "corrupt")
b = dynamic(lits(), one_dist, [ord("a")], bits=Bits())
b.code(canonical(lits()), 257)
b.put(1, 1)  # the pattern the one-bit distance code leaves unused
b.code(canonical(lits()), 256)
unused = b.done()
row("unused distance pattern", member(unused, b"aaaa"), "corrupt")
# The same where the input ends with it: broken, not cut.
b = dynamic(lits(), one_dist, [ord("a")], bits=Bits())
b.code(canonical(lits()), 257)
b.put(1, 1)
row("unused distance pattern at the end", header() + b.done(), "corrupt")
row("distance before the start", member(dynamic(lits(), one_dist, [(3, 1), 256]), b"aaa"), "corrupt")
# A second member whose first symbol reaches back into the first member.
row("reference into the previous member", member(raw(b"abc"), b"abc") +
    member(dynamic(lits(), [0, 0, 1] + [0] * 27, [(3, 3), 256]), b"abc"), "corrupt")

# Headers.
good = valid["all header fields"]
body = raw(b"hello")
row("header check value wrong", member(body, b"hello", flags=2, hcrc=(zlib.crc32(header(2)[:10]) + 1) & 0xFFFF),
    "corrupt")
row("header check value of all fields wrong",
    member(raw(text), text, flags=2 | 4 | 8 | 16, extra=b"ab\x02\x00xy", name=b"reply.xml", comment=b"a comment",
           hcrc=0), "corrupt")
row("not gzip", b"\x1f\x8c" + good[2:], "corrupt")
row("method 7", good[:2] + b"\x07" + good[3:], "corrupt")
row("reserved flag", member(body, b"hello", flags=0x20), "corrupt")
row("zlib stream", zlib.compress(b"hello"), "corrupt")
row("zero bytes after the member", valid["text, level 9"] + b"\0\0\0\0", "corrupt")
row("text after the member", valid["text, level 9"] + b"garbage", "corrupt")

# Blocks.
row("block type 3", header() + b"\x07" + b"\0" * 12, "corrupt")
row("stored lengths disagree", header() + b"\x01\x05\x00\xfb\xfe" + b"hello" + trailer(b"hello"), "corrupt")
fixed_lit = canonical([8] * 144 + [9] * 112 + [7] * 24 + [8] * 8)
fixed_dist = canonical([5] * 32)
for name, items in (("fixed literal code 286", [286]), ("fixed literal code 287", [287]),
                    ("fixed distance code 30", [ord("a"), 257, ("d", 30)]),
                    ("fixed distance code 31", [ord("a"), 257, ("d", 31)])):
    b = Bits()
    b.put(1, 1)
    b.put(1, 2)
    for item in items:
        if isinstance(item, tuple):
            b.code(fixed_dist, item[1])
        else:
            b.code(fixed_lit, item)
    b.code(fixed_lit, 256)
    row(name, member(b.done(), b"a" * 4), "corrupt")

# Trailers: each byte flipped.
for name in ("text, level 9", "three members", "empty, stored"):
    data = valid[name]
    for i in range(1, 9):
        damaged = bytearray(data)
        damaged[-i] ^= 0x01 if i % 2 else 0x80
        row("%s, trailer byte -%d flipped" % (name, i), bytes(damaged), "corrupt")

# Every truncation of a few streams, as one row each: a letter for each
# length the stream is cut to ('t' truncated, 'o' whole: a cut at a member
# boundary is a shorter stream of whole members, and zlib says so; those
# get a row of their own, with their bytes).
for name in ("text, level 9", "all header fields", "three members", "single distance code", "empty stored block first",
             "text, stored", "noise, level 9"):
    data = valid[name]
    cuts = ""
    for cut in range(len(data)):
        result = verdict(data[:cut])[0]
        cuts += result[0]
        if result == "ok":
            row("%s, cut to %d bytes" % (name, cut), data[:cut], "ok")
    assert set(cuts) <= {"t", "o"}, name
    rows.append(("%s, every cut" % name, data, "ok", verdict(data)[1], cuts))

# Random damage: one to three bits flipped anywhere.
rng = random.Random(1952)
names = sorted(n for n in valid if len(valid[n]) < 4000)
for n in range(1500):
    name = names[n % len(names)]
    damaged = bytearray(valid[name])
    for _ in range(1 + n % 3):
        bit = rng.randrange(len(damaged) * 8)
        damaged[bit // 8] ^= 1 << (bit % 8)
    row("%s, damaged %d" % (name, n), bytes(damaged), "refused" if verdict(bytes(damaged))[0] != "ok" else None)


def literal(data):
    return '"' + "".join("\\x%02x" % c for c in data) + '"'


with open(sys.argv[1], "w") as f:
    f.write("// Made by gzip_cases.py.\n")
    for name, data, kind, output, cuts in rows:
        f.write('{"%s", %s, %d, GzipCase::%s, %s, %d, "%s"},\n' % (
            name, literal(data) if data else '""', len(data), kind.capitalize(),
            literal(output) if output else '""', len(output), cuts))
