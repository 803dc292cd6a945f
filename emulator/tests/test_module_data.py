"""Chunk lists on the module namespace: storing with verified check values,
details without data, data back in order, delta uploads, concurrency."""
import base64
import hashlib
import os
import random
import socket
import subprocess
import sys
import tempfile
import threading

from emu import ops_modules
from tests.helpers import (EMULATOR_PY, Q, EmulatorTest, check_value, chunk_list, envelope, pieces_of, rebuilt,
                           tag)


def sample(size, seed=b"x"):
    out, block = bytearray(), seed
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


class ModuleDataTest(EmulatorTest):
    def new_module(self, name, session=None):
        body = "<ModuleType>QuandixFile</ModuleType>" + tag("ModuleName", name) + "<Folder>Data</Folder>"
        reply = self.emu.call("CreateModule", "<SessionID>%s</SessionID>" % (session or self.session) + body)
        return reply.text("s:CreateModuleResponse/s:Module/s:ModuleId")

    def details(self, module_id, **kw):
        reply = self.assertOk(self.module_call("GetModuleDetails", module_id, **kw))
        return reply, reply.find("m:GetModuleDetailsResponse/m:ChunkList")

    def data(self, module_id):
        return rebuilt(self.assertOk(self.module_call("GetModuleData", module_id)))

    def test_upload_then_details_carry_ids_and_check_values_only(self):
        module_id = self.new_module("details.bin")
        pieces = [b"alpha", b"beta", b"alpha", b""]
        body, ids = chunk_list(pieces)
        self.assertOk(self.module_call("SetModuleData", module_id, body))
        _, listed = self.details(module_id)
        chunks = listed.findall("m:Chunk", Q)
        self.assertEqual([c.get("ID") for c in chunks], ids)
        self.assertEqual([c.findtext("m:DataCRC", namespaces=Q) for c in chunks], [check_value(p) for p in pieces])
        self.assertEqual(listed.findall("m:Chunk/m:Data", Q), [])
        self.assertEqual(listed.findtext("m:Order", namespaces=Q).split(), ids)
        self.assertEqual(listed.get("{%s}Size" % Q["m"]), str(sum(map(len, pieces))))
        self.assertEqual(self.data(module_id), b"alphabetaalpha")

    def test_a_new_module_has_an_empty_list(self):
        _, listed = self.details(self.new_module("empty.bin"))
        self.assertIsNotNone(listed)
        self.assertEqual(listed.findall("m:Chunk", Q), [])
        self.assertEqual(self.data(self.new_module("empty2.bin")), b"")

    def test_details_are_gzip_compressed_when_asked(self):
        module_id = self.new_module("gzip.bin")
        self.assertOk(self.module_call("SetModuleData", module_id, chunk_list(pieces_of(sample(20000)))[0]))
        plain, _ = self.details(module_id)
        packed, listed = self.details(module_id, headers={"Accept-Encoding": "gzip, deflate"})
        self.assertNotIn("content-encoding", plain.headers)
        self.assertEqual(packed.headers.get("content-encoding"), "gzip")
        self.assertLess(len(packed.raw), len(plain.raw))
        self.assertEqual(packed.body, plain.body)
        refused, _ = self.details(module_id, headers={"Accept-Encoding": "gzip;q=0"})
        self.assertNotIn("content-encoding", refused.headers)

    def test_delta_uploads_send_only_changed_chunks_and_rebuild_the_last_file(self):
        module_id = self.new_module("delta.bin")
        original = sample(10000)
        pieces = pieces_of(original)
        self.assertOk(self.module_call("SetModuleData", module_id, chunk_list(pieces)[0]))
        for round_ in range(2):
            edited = list(pieces)
            edited[3 + round_] = b"EDITED %d " % round_ + edited[3 + round_]
            edited.insert(7, b"inserted")
            del edited[1]
            _, stored = self.details(module_id)
            known = {c.get("ID"): c.findtext("m:DataCRC", namespaces=Q) for c in stored.findall("m:Chunk", Q)}
            _, ids = chunk_list(edited)
            changed = {i for i, p in zip(ids, edited) if known.get(i, "").lower() != check_value(p).lower()}
            self.assertLess(len(changed), 4)
            self.assertOk(self.module_call("SetModuleData", module_id, chunk_list(edited, send=changed)[0]))
            self.assertEqual(self.data(module_id), b"".join(edited))
            pieces = edited
        # Chunks the file no longer uses are not kept.
        _, stored = self.details(module_id)
        self.assertEqual(len(stored.findall("m:Chunk", Q)), len(set(chunk_list(pieces)[1])))

    def test_export_rebuilds_the_file_from_the_database(self):
        module_id = self.new_module("export.bin")
        original = sample(5000, b"export")
        self.assertOk(self.module_call("SetModuleData", module_id, chunk_list(pieces_of(original, 700))[0]))
        out = os.path.join(tempfile.mkdtemp(dir=self.workdir), "file.bin")
        subprocess.run([sys.executable, EMULATOR_PY, "export", "--db", self.emu.db, "--module", module_id,
                        "--out", out], check=True, capture_output=True)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), original)

    def test_get_module_data_with_a_list_gives_the_chunks_named(self):
        module_id = self.new_module("subset.bin")
        pieces = [b"one", b"two", b"three"]
        body, ids = chunk_list(pieces)
        self.assertOk(self.module_call("SetModuleData", module_id, body))
        ask = '<m:ChunkList xmlns:m="%s"><m:Chunk ID="%s"/></m:ChunkList>' % (Q["m"], ids[1])
        reply = self.assertOk(self.module_call("GetModuleData", module_id, ask))
        chunks = reply.find("m:GetModuleDataResponse/m:ChunkList").findall("m:Chunk", Q)
        self.assertEqual([(c.get("ID"), base64.b64decode(c.findtext("m:Data", namespaces=Q))) for c in chunks],
                         [(ids[1], b"two")])

    def test_refused_chunk_lists_store_nothing(self):
        module_id = self.new_module("refused.bin")
        good = [b"stays", b"as", b"it", b"was"]
        self.assertOk(self.module_call("SetModuleData", module_id, chunk_list(good)[0]))
        new = [b"never", b"stored"]
        body, ids = chunk_list(new)
        bad_crc = chunk_list(new, crc_of=lambda p: check_value(p + b"!"))[0]
        cases = [
            ("check value of another content", bad_crc, "q0:ChunkCheckFailed"),
            ("one bad chunk among good ones", chunk_list(new, crc_of=lambda p: check_value(p) if p == b"never"
                                                         else "AAAAAAAAAAAAAAAA")[0], "q0:ChunkCheckFailed"),
            ("data not base64", body.replace(base64.b64encode(b"stored").decode(), "@@@@"), "soap:Client"),
            ("order names an unknown chunk", body.replace("</m:Order>", " nowhere</m:Order>"), "q0:ChunkMissing"),
            ("size differs", body.replace('m:Size="11"', 'm:Size="12"'), "q0:SizeMismatch"),
            ("size not a number", body.replace('m:Size="11"', 'm:Size="eleven"'), "soap:Client"),
            ("chunk listed twice", body.replace("</m:ChunkList>", body.split("</m:Order>")[1]), "soap:Client"),
            ("chunk without data", body.replace("<m:Data>", "<m:Other>").replace("</m:Data>", "</m:Other>"),
             "soap:Client"),
            ("chunk id with a quote", body.replace('ID="%s"' % ids[0], "ID=\"it's\""), "soap:Client"),
            ("no chunk list", "", "soap:Client"),
        ]
        for label, text, code in cases:
            with self.subTest(label):
                self.assertFault(self.module_call("SetModuleData", module_id, text), code)
                self.assertEqual(self.data(module_id), b"".join(good))
        self.assertFault(self.module_call("SetModuleData", "unknown", body), "q0:ResourceNotFound")

    def test_check_values_compare_without_letter_case(self):
        module_id = self.new_module("case.bin")
        body = chunk_list([b"Case"], crc_of=lambda p: check_value(p).lower())[0]
        self.assertOk(self.module_call("SetModuleData", module_id, body))
        _, listed = self.details(module_id)
        self.assertEqual(listed.findtext("m:Chunk/m:DataCRC", namespaces=Q), check_value(b"Case"))

    def test_a_list_without_chunks_changes_the_file_to_its_order(self):
        # An edit that only removes or moves chunks sends the new order alone.
        module_id = self.new_module("order-only.bin")
        pieces = [b"one-", b"two-", b"three-", b"four"]
        self.assertOk(self.module_call("SetModuleData", module_id, chunk_list(pieces)[0]))
        for edited in ([b"one-", b"three-", b"four"], [b"four", b"one-", b"three-"], []):
            body, ids = chunk_list(edited, send=set())
            self.assertNotIn("<m:Chunk ", body)
            self.assertOk(self.module_call("SetModuleData", module_id, body))
            _, listed = self.details(module_id)
            self.assertEqual([c.get("ID") for c in listed.findall("m:Chunk", Q)], ids)
            self.assertEqual(self.data(module_id), b"".join(edited))

    def test_without_an_order_new_chunks_are_appended(self):
        module_id = self.new_module("noorder.bin")
        for piece in (b"head-", b"tail"):
            body = chunk_list([piece])[0]
            body = body[:body.index("<m:Order>")].replace(' m:Size="%d"' % len(piece), "") + ">" + \
                body[body.index("</m:Order>") + len("</m:Order>"):]
            self.assertOk(self.module_call("SetModuleData", module_id, body))
        self.assertEqual(self.data(module_id), b"head-tail")

    def test_twenty_concurrent_uploaders_lose_nothing(self):
        files, errors = {}, []
        shared = self.new_module("contended.bin")

        def upload(n):
            try:
                session = self.emu.sign_in()
                module_id = self.new_module("parallel-%02d.bin" % n, session)
                content = sample(30000 + n * 101, b"%d" % n)
                pieces = pieces_of(content, 1500)
                prefix = "<SessionID>%s</SessionID><ModuleID>%s</ModuleID>" % (session, module_id)
                for body in (chunk_list(pieces[:10])[0], chunk_list(pieces)[0]):
                    reply = self.emu.call("SetModuleData", prefix + body, Q["m"])
                    if reply.status != 200:
                        raise AssertionError(reply.fault)
                # Everyone also replaces one shared module whole.
                whole = "<SessionID>%s</SessionID><ModuleID>%s</ModuleID>" % (session, shared)
                reply = self.emu.call("SetModuleData", whole + chunk_list(pieces_of(content[:6000], 999))[0], Q["m"])
                if reply.status != 200:
                    raise AssertionError(reply.fault)
                files[module_id] = content
            except Exception as error:  # reported below, from the main thread
                errors.append(error)

        threads = [threading.Thread(target=upload, args=(n,)) for n in range(20)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(len(files), 20)
        for module_id, content in files.items():
            self.assertEqual(self.data(module_id), content, module_id)
        # The shared module holds one uploader's file whole, never a mixture.
        self.assertIn(self.data(shared), {c[:6000] for c in files.values()})


def _peak_memory(pid):
    """The process's peak resident set so far, in bytes."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM for %d" % pid)


class LargeUploadTest(EmulatorTest):
    args = ("--max-request-bytes", str(160 << 20))

    def new_module(self, name):
        body = "<ModuleType>QuandixFile</ModuleType>" + tag("ModuleName", name) + "<Folder>Large</Folder>"
        return self.service("CreateModule", body).text("s:CreateModuleResponse/s:Module/s:ModuleId")

    def test_a_large_upload_is_stored_without_holding_its_body(self):
        module_id = self.new_module("large.bin")
        content = os.urandom(64 << 20)
        xml, _ = chunk_list(pieces_of(content, 1 << 20))
        before = _peak_memory(self.emu.ports["pid"])
        reply = self.module_call("SetModuleData", module_id, xml)
        grown = _peak_memory(self.emu.ports["pid"]) - before
        del xml
        self.assertOk(reply)
        # The body is 86 MiB: the intake holds a few pieces and a chunk.
        self.assertLess(grown, 24 << 20, "the emulator grew by %d bytes" % grown)
        out = os.path.join(tempfile.mkdtemp(dir=self.workdir), "file.bin")
        subprocess.run([sys.executable, EMULATOR_PY, "export", "--db", self.emu.db, "--module", module_id,
                        "--out", out], check=True, capture_output=True)
        with open(out, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).digest(), hashlib.sha256(content).digest())
        self.assertEqual([n for n in os.listdir(self.workdir) if n.startswith("intake-")], [])

    def test_a_body_cut_short_stores_nothing(self):
        module_id = self.new_module("cut.bin")
        good = [b"stays", b"as it was"]
        self.assertOk(self.module_call("SetModuleData", module_id, chunk_list(good)[0]))
        content = os.urandom(4 << 20)
        body = envelope("SetModuleData", Q["m"], "<SessionID>%s</SessionID><ModuleID>%s</ModuleID>"
                        % (self.session, module_id) + chunk_list(pieces_of(content, 1 << 18))[0])
        s = socket.create_connection(("127.0.0.1", self.emu.ports["http"]), timeout=30)
        try:
            s.sendall(b"POST /module.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % len(body)
                      + body[:len(body) * 3 // 4])
            s.shutdown(socket.SHUT_WR)
            self.assertEqual(s.recv(100), b"")  # no answer to a body that never came whole
        finally:
            s.close()
        self.assertEqual(self.data(module_id), b"".join(good))

    data = ModuleDataTest.data

    def test_what_a_list_holds_in_memory_is_bounded(self):
        module_id = self.new_module("bounded.bin")
        self.assertOk(self.module_call("SetModuleData", module_id, chunk_list([b"kept"])[0]))
        # Each chunk large enough for the parse's bound on elements per byte.
        piece = bytes(range(192))
        chunk = '<m:Chunk ID="%%d"><m:DataCRC>%s</m:DataCRC><m:Data>%s</m:Data></m:Chunk>' % (
            check_value(piece), base64.b64encode(piece).decode())
        many = ops_modules.MAX_CHUNKS + 1
        cases = [
            ("too many chunks", '<m:ChunkList xmlns:m="%s">' % Q["m"] + "".join(chunk % i for i in range(many))
             + "</m:ChunkList>", "more than %d chunks" % ops_modules.MAX_CHUNKS),
            ("order too long", '<m:ChunkList xmlns:m="%s"><m:Order>' % Q["m"]
             + "a " * (ops_modules.MAX_ORDER_TEXT // 2 + 1) + "</m:Order></m:ChunkList>", "chunk order is longer"),
        ]
        for name, xml, text in cases:
            with self.subTest(name):
                self.assertFault(self.module_call("SetModuleData", module_id, xml), "soap:Client", text)
        self.assertEqual(self.data(module_id), b"kept")


class DefaultLimitUploadTest(EmulatorTest):
    """An emulator started with the defaults takes an upload far above the
    old 64 MiB bound, sent as the component streams it."""
    SIZE = 300 * 1000 * 1000
    PIECE = 1 << 20

    def pieces(self):
        rng = random.Random(3056)
        left = self.SIZE
        while left:
            piece = rng.randbytes(min(left, self.PIECE))
            left -= len(piece)
            yield piece

    def test_a_300_MB_upload_with_the_default_limit(self):
        metrics = self.assertOk(self.service("GetSystemMetrics"))
        self.assertEqual(metrics.text("s:GetSystemMetricsResponse/s:GetSystemMetricsResult/s:MaxRequestBytes"),
                         str(4 << 30))
        body = "<ModuleType>QuandixFile</ModuleType><ModuleName>big.bin</ModuleName><Folder>Data</Folder>"
        module_id = self.service("CreateModule", body).text("s:CreateModuleResponse/s:Module/s:ModuleId")
        # First pass: IDs, check values and the file's digest; the second
        # streams the list, one chunk's text at a time.
        ids, crcs, whole = [], [], hashlib.sha256()
        for i, piece in enumerate(self.pieces()):
            ids.append("c%d" % i)
            crcs.append(check_value(piece))
            whole.update(piece)
        head = envelope("SetModuleData", Q["m"], tag("SessionID", self.session) + tag("ModuleID", module_id)
                        + '<m:ChunkList xmlns:m="%s" m:Algorithm="gear-cdc-1" m:Size="%d"><m:Order>%s</m:Order>'
                        % (Q["m"], self.SIZE, " ".join(ids)) + "\0").split(b"\0")
        tail = b"</m:ChunkList>" + head[1]

        def chunk_text(i, piece):
            return ('<m:Chunk ID="%s"><m:DataCRC>%s</m:DataCRC><m:Data>' % (ids[i], crcs[i])).encode() \
                + base64.b64encode(piece) + b"</m:Data></m:Chunk>"
        length = len(head[0]) + len(tail) + sum(len(chunk_text(i, b"")) + (len(p) + 2) // 3 * 4
                                                for i, p in enumerate(self.pieces()))
        self.assertGreater(length, 5 * (64 << 20))

        def stream():
            yield head[0]
            for i, piece in enumerate(self.pieces()):
                yield chunk_text(i, piece)
            yield tail
        reply = self.emu.post_raw(stream(), {"content-type": 'text/xml; charset="UTF-8"',
                                             "soapaction": Q["m"] + "SetModuleData", "content-length": str(length)})
        self.assertOk(reply)
        self.assertOk(self.service("TriggerProcess", tag("ModuleID", module_id)))
        module = self.assertOk(self.service("GetModule", tag("PathOrID", "Data/big.bin")))
        found = module.find("s:GetModuleResponse/s:GetModuleResult")
        self.assertEqual(found.findtext("s:Size", namespaces=Q), str(self.SIZE))
        self.assertEqual(found.findtext("s:ProcessedDigest", namespaces=Q), whole.hexdigest())
