"""SetModuleData's chunk list taken in as the body arrives: in whatever
pieces the body comes, each chunk's data is what a parse of the whole list
would have given (base64 of the stripped text, strictly), and a list is
refused exactly when a parse of the whole would refuse it."""
import base64
import binascii
import os
import random
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ET

from emu import context, ops_modules, soap
from tests.helpers import NS_MODULE, check_value, envelope, tag

M = "{%s}" % NS_MODULE


def whole_list_reading(body):
    """What the list's chunks hold, read from a tree of the whole body:
    {id: bytes}, or the first fault's text."""
    chunk_list = ET.fromstring(body).find(".//%sSetModuleData" % M)[-1]
    chunks = {}
    for child in chunk_list:
        if child.tag != M + "Chunk":
            continue
        crc = child.find(M + "DataCRC")
        data = child.find(M + "Data")
        try:
            payload = base64.b64decode((data.text or "").strip(), validate=True)
        except (binascii.Error, ValueError):
            return "not base64"
        if (crc.text or "").strip().lower() != check_value(payload).lower():
            return "check value"
        chunks[child.get("ID")] = payload
    return chunks


def split(body, size):
    return [body[i:i + size] for i in range(0, len(body), size)] if size else [body]


class IntakeTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="intake-test-")
        self.config = context.Config(os.path.join(self.folder, "emulator.db"))

    def tearDown(self):
        shutil.rmtree(self.folder, True)

    def take_in(self, body, size):
        """{id: bytes} the intake keeps, or the fault's text."""
        intake = ops_modules.ChunkIntake(self.config)
        try:
            op = soap.parse_request_stream(split(body, size), len(body), 1 << 30, intake.divert)
            try:
                _, _, _, chunks = intake.read(op.tail({"SessionID", "ModuleID"}))
            except soap.Fault as fault:
                return "check value" if fault.code == "q0:ChunkCheckFailed" else "not base64"
            return {i: intake.data(offset, n) for i, (_, offset, n) in chunks.items()}
        finally:
            intake.close()

    def request(self, chunks):
        """A SetModuleData body of (id, check value text, data text) chunks."""
        inner = "".join('<m:Chunk ID="%s"><m:DataCRC>%s</m:DataCRC><m:Data>%s</m:Data></m:Chunk>' % c
                        for c in chunks)
        return envelope("SetModuleData", NS_MODULE, tag("SessionID", "s") + tag("ModuleID", "m")
                        + '<m:ChunkList xmlns:m="%s"><m:Order>%s</m:Order>%s</m:ChunkList>'
                        % (NS_MODULE, " ".join(c[0] for c in chunks), inner))

    def test_data_texts_read_as_the_whole_text_reads(self):
        big = os.urandom(3 << 20 | 5)
        texts = {
            "plain": base64.b64encode(b"hello world").decode(),
            "empty": "",
            "spaces around": " \r\n\t" + base64.b64encode(b"abc").decode() + "\n  ",
            "space inside": "YWJj YWJj",
            "line breaks inside": "YWJj\nYWJj",
            "padding one": base64.b64encode(b"ab").decode(),
            "padding two": base64.b64encode(b"a").decode(),
            "padding only": "==",
            "padding after a whole group": "YWJj==",
            "long padding after a whole group": "YWJj" + "=" * 9,
            "padding too long": "YWI===",
            "letters after padding": "YQ==YWJj",
            "one letter too many": "YWJjY",
            "not the alphabet": "YW-j",
            "url-safe letters": "YW_j",
            "character references": "&#89;WJj",
            "CDATA": "<![CDATA[YWJj]]>",
            "text before a child only": "YWJj<x/>YWJj",
            "wide space around": "\u3000YWJj\u2028",
            "wide space inside": "YW\u3000Jj",
            "non-ASCII letter": "YW\u00e9j",
            "large": base64.b64encode(big).decode(),
            "large, broken at its end": base64.b64encode(big).decode()[:-1],
            "large, a space in the middle": base64.b64encode(big).decode()[:2 << 20] + " "
            + base64.b64encode(big).decode()[2 << 20:],
            "large, padded after": base64.b64encode(big[:3 << 20]).decode() + "===",
        }
        for name, text in texts.items():
            try:
                crc = check_value(base64.b64decode(ET.fromstring("<a>%s</a>" % text).text.strip() if text.strip()
                                                   else b"", validate=True))
            except (binascii.Error, ValueError):
                crc = check_value(b"")
            body = self.request([("c1", "  %s " % crc.lower(), text), ("c2", check_value(b"x"), "eA==")])
            expected = whole_list_reading(body)
            for size in (0, 1, 7, 65536):
                if size == 1 and len(body) > 100000:
                    continue
                with self.subTest(name, pieces=size):
                    self.assertEqual(self.take_in(body, size), expected)

    def test_random_texts_read_as_the_whole_text_reads(self):
        rng = random.Random(13)
        for _ in range(400):
            text = "".join(rng.choice("AAAB/= \n") for _ in range(rng.randrange(0, 14)))
            body = self.request([("c", check_value(b""), text)])
            expected = whole_list_reading(body)
            self.assertEqual(self.take_in(body, rng.randrange(1, 9)), expected, repr(text))

    def test_base64_decoded_in_pieces_as_whole(self):
        # Pieces cut anywhere, among them right after a decoded block.
        block = ops_modules._DECODE_AT
        rng = random.Random(7)
        texts = ["QUJD" * (block // 4) + "===", "QUJD" * (block // 4) + "=", "QUJD" * (block // 4) + " QUJD",
                 "QUJD" * (block // 4) + "QQ==", " QUJD" * 3, "QUJD" * (block // 4) + "QQ=A"]
        for text in texts:
            try:
                expected = base64.b64decode(text.strip(), validate=True)
            except (binascii.Error, ValueError):
                expected = None
            for cuts in ([block], [block, block + 1], sorted(rng.sample(range(1, len(text)), 5))):
                out = []
                decoder = ops_modules._Base64Text(out.append)
                for start, end in zip([0] + cuts, cuts + [len(text)]):
                    decoder.feed(text[start:end])
                got = b"".join(out) if decoder.finish() else None
                self.assertEqual(got, expected, "%r... cut at %s" % (text[-8:], cuts))
