"""The emulator's reading of a chunk list (SetModuleData's intake) on the
shared fixtures (fixtures/chunklists), which the component's codec is tested
on too: each .expect file says what the list holds and how the emulator
answers it ("emulator ok", "emulator fault <text>", "emulator refused")."""
import os
import shutil
import tempfile
import unittest

from emu import context, ops_modules, soap
from tests.helpers import NS_MODULE, envelope, tag

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "chunklists")
NAMES = ["normal", "empty", "order", "whitespace", "markup", "nul-character", "missing"]


def expected(name):
    """{"order": [...] or None, "size": text or None, "chunks": [(id, check, hex data)], "emulator": (word, text)}"""
    e = {"order": None, "size": None, "chunks": [], "emulator": ("ok", "")}
    with open(os.path.join(FIXTURES, name + ".expect"), encoding="ascii") as f:
        for line in f:
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            key, rest = words[0], words[1:]
            if key == "size":
                e["size"] = None if rest == ["-"] else rest[0]
            elif key == "order":
                e["order"] = None if rest == ["-"] else rest
            elif key == "chunk":
                e["chunks"].append(tuple(rest))
            elif key == "emulator":
                e["emulator"] = (rest[0], " ".join(rest[1:]))
    return e


class ChunkListFixtureTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="fixtures-test-")
        self.config = context.Config(os.path.join(self.folder, "emulator.db"))

    def tearDown(self):
        shutil.rmtree(self.folder, True)

    def take_in(self, chunk_list):
        """(order, size, {id: (crc, data)}) as the intake keeps the list; a
        soap.Fault when it refuses it."""
        body = envelope("SetModuleData", NS_MODULE, tag("SessionID", "s") + tag("ModuleID", "m")) \
            .replace(b"</SetModuleData>", chunk_list + b"</SetModuleData>")
        intake = ops_modules.ChunkIntake(self.config)
        try:
            op = soap.parse_request_stream([body], len(body), 1 << 30, intake.divert)
            order, size, _, chunks = intake.read(op.tail({"SessionID", "ModuleID"}))
            return order, size, {i: (crc, intake.data(offset, n)) for i, (crc, offset, n) in chunks.items()}
        finally:
            intake.close()

    def test_fixtures_read_as_expected(self):
        for name in NAMES:
            with self.subTest(name):
                with open(os.path.join(FIXTURES, name + ".xml"), "rb") as f:
                    text = f.read()
                e = expected(name)
                word, fault = e["emulator"]
                if word != "ok":
                    with self.assertRaises(soap.Fault) as caught:
                        self.take_in(text)
                    if word == "fault":
                        self.assertIn(fault, caught.exception.text)
                    else:
                        self.assertIn("Malformed request", caught.exception.text)
                    continue
                order, size, chunks = self.take_in(text)
                self.assertEqual(order, e["order"])
                self.assertEqual(None if size is None else str(size), e["size"])
                self.assertEqual(list(chunks), [c[0] for c in e["chunks"]])
                for chunk_id, check, data in e["chunks"]:
                    crc, kept = chunks[chunk_id]
                    self.assertEqual(crc.lower(), check.lower())
                    self.assertEqual(kept.hex(), "" if data == "." else data)


if __name__ == "__main__":
    unittest.main()
