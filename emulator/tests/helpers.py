"""Raw SOAP 1.1 to the emulator, written the way the component writes its
requests, and the pieces tests share: a running emulator with seed data, a
chunk list made like the file type handler's, a DIME reader."""
import atexit
import base64
import gzip
import hashlib
import http.client
import os
import secrets
import shutil
import ssl
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from emu import launcher, seed  # noqa: E402

EMULATOR_PY = launcher.EMULATOR

NS_SERVICE = "http://www.corvane.com/schema/altivo/"
NS_MODULE = "http://www.corvane.com/schema/module/"
NS_ERRORS = "http://www.corvane.com/Errors/"
NS_ENVELOPE = "http://schemas.xmlsoap.org/soap/envelope/"
Q = {"s": NS_SERVICE, "m": NS_MODULE, "e": NS_ERRORS, "soap": NS_ENVELOPE}

# The direct route's envelope, piece by piece, with nothing in between.
DIRECT_HEAD = ('<?xml version="1.0" encoding="UTF-8" standalone="no"?>'
               '<SOAP-ENV:Envelope xmlns:SOAPSDK1="http://www.w3.org/2001/XMLSchema"'
               ' xmlns:SOAPSDK2="http://www.w3.org/2001/XMLSchema-instance"'
               ' xmlns:SOAPSDK3="http://schemas.xmlsoap.org/soap/encoding/"'
               ' xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">'
               '<SOAP-ENV:Body xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"'
               ' xmlns:wexo="http://schemas.corvane.net/wexo/WexoSchema1">')
DIRECT_TAIL = '</SOAP-ENV:Body></SOAP-ENV:Envelope>'

_shared_certs = []


def run_command(*args):
    """emulator.py ARGS, its output captured as text."""
    return subprocess.run([sys.executable, EMULATOR_PY] + list(args), capture_output=True, text=True, timeout=120,
                          stdin=subprocess.DEVNULL)


def cert_dir():
    """One test CA for the whole run (making keys takes a while)."""
    if not _shared_certs:
        path = tempfile.mkdtemp(prefix="emulator-certs-")
        atexit.register(shutil.rmtree, path, True)
        _shared_certs.append(path)
    return _shared_certs[0]


def envelope(operation, namespace, body):
    return (DIRECT_HEAD + '<%s xmlns="%s">' % (operation, namespace) + body + "</%s>" % operation
            + DIRECT_TAIL).encode("utf-8")


def tag(name, value):
    """A parameter element with the value escaped as AppendEscaped does."""
    return "<%s>%s</%s>" % (name, value.replace("&", "&amp;").replace("<", "&lt;"), name)


class Reply:
    def __init__(self, status, headers, raw):
        self.status = status
        self.headers = headers
        self.raw = raw
        body = gzip.decompress(raw) if headers.get("content-encoding") == "gzip" else raw
        self.body = body
        self.records = read_dime(body) if headers.get("content-type") == "application/dime" else None
        self.root = ET.fromstring(self.records[0][2] if self.records else body)

    def find(self, path):
        return self.root.find("soap:Body/" + path, Q)

    def text(self, path):
        found = self.find(path)
        return None if found is None else (found.text or "")

    @property
    def fault(self):
        f = self.find("soap:Fault")
        if f is None:
            return None
        return (f.findtext("faultcode"), f.findtext("faultstring"), f.findtext("detail/e:message", namespaces=Q))


class Emulator(launcher.Emulator):
    """A running emulator with seed data and a client for each listener."""

    def __init__(self, workdir, args=()):
        super().__init__(workdir, cert_dir=cert_dir(), args=args)
        self.password = secrets.token_urlsafe(12)

    def start(self, seeded=True):
        if seeded:
            seed.seed(self.db, self.password)
        return super().start()

    def post_raw(self, data, headers, secure=False, path="/altivo.asmx"):
        if secure:
            context = ssl.create_default_context(cafile=self.ca)
            conn = http.client.HTTPSConnection("localhost", self.ports["https"], context=context, timeout=120)
        else:
            conn = http.client.HTTPConnection("127.0.0.1", self.ports["http"], timeout=120)
        try:
            conn.request("POST", path, body=data, headers=headers)
            response = conn.getresponse()
            return Reply(response.status, {k.lower(): v for k, v in response.getheaders()}, response.read())
        finally:
            conn.close()

    def call(self, operation, body, namespace=NS_SERVICE, secure=False, headers=None):
        head = {"soapaction": namespace + operation, "content-type": 'text/xml; charset="UTF-8"',
                "cache-control": "no-cache"}
        head.update(headers or {})
        return self.post_raw(envelope(operation, namespace, body), head, secure)

    def get(self, url_path):
        conn = http.client.HTTPConnection("127.0.0.1", self.ports["http"], timeout=60)
        try:
            conn.request("GET", url_path)
            response = conn.getresponse()
            return response.status, response.read().decode("utf-8")
        finally:
            conn.close()

    def sign_in(self, user=seed.DEMO_EMAIL, password=None):
        reply = self.call("SignIn", tag("Username", user) + tag("Password", password or self.password)
                          + "<MachineID>TEST-MACHINE</MachineID>", secure=True)
        session = reply.text("s:SignInResponse/s:SessionID")
        if session is None:
            raise AssertionError("sign-in failed: %r" % (reply.fault,))
        return session


class EmulatorTest(unittest.TestCase):
    """One emulator (seeded) for the tests of a class."""
    args = ()

    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="emulator-test-")
        cls.emu = Emulator(cls.workdir, cls.args)
        cls.emu.start()
        cls.session = cls.emu.sign_in()

    @classmethod
    def tearDownClass(cls):
        cls.emu.stop()
        shutil.rmtree(cls.workdir, True)

    def assertFault(self, reply, code, string=None, status=500):
        self.assertEqual(reply.status, status)
        self.assertIsNotNone(reply.fault, reply.body[:400])
        self.assertEqual(reply.fault[0], code, reply.fault)
        if string is not None:
            self.assertIn(string, reply.fault[1])
        self.assertTrue(reply.fault[1], "faultstring is empty")
        self.assertTrue(reply.fault[2], "detail/e:message is empty")

    def assertOk(self, reply):
        self.assertEqual(reply.status, 200, reply.fault)
        self.assertIsNone(reply.fault)
        return reply

    def service(self, operation, body="", **kw):
        return self.emu.call(operation, "<SessionID>%s</SessionID>" % self.session + body, **kw)

    def module_call(self, operation, module_id, body="", **kw):
        return self.service(operation, "<ModuleID>%s</ModuleID>" % module_id + body, namespace=NS_MODULE, **kw)


def check_value(data):
    return base64.b64encode(hashlib.sha256(data).digest()[:12]).decode("ascii")


def chunk_list(pieces, send=None, size=True, crc_of=check_value):
    """A chunk list of `pieces` (bytes, in file order) as the handler writes
    it: IDs from the content, "~N" for repeats, every chunk with its data;
    `send` (a set of IDs) keeps only those chunks, as the upload does after
    dropping the unchanged ones. Returns (xml, ids)."""
    ids, seen = [], {}
    for piece in pieces:
        base = base64.urlsafe_b64encode(hashlib.sha256(piece).digest()).decode()[:8]
        seen[base] = seen.get(base, 0) + 1
        ids.append(base if seen[base] == 1 else "%s~%d" % (base, seen[base]))
    parts = ['<m:ChunkList xmlns:m="%s" m:Algorithm="gear-cdc-1"' % NS_MODULE]
    if size:
        parts.append(' m:Size="%d"' % sum(len(p) for p in pieces))
    parts.append("><m:Order>%s</m:Order>" % " ".join(ids))
    for chunk_id, piece in zip(ids, pieces):
        if send is not None and chunk_id not in send:
            continue
        parts.append('<m:Chunk ID="%s"><m:DataCRC>%s</m:DataCRC><m:Data>%s</m:Data></m:Chunk>'
                     % (escape(chunk_id), crc_of(piece), base64.b64encode(piece).decode()))
    parts.append("</m:ChunkList>")
    return "".join(parts), ids


def pieces_of(data, size=1000):
    return [data[i:i + size] for i in range(0, len(data), size)]


def read_dime(blob):
    """[(id, type, data)] of a DIME message, chunked records joined."""
    records, offset, pending = [], 0, None
    while offset < len(blob):
        first, second, opt_len, id_len, type_len, data_len = struct.unpack_from(">BBHHHI", blob, offset)
        offset += 12

        def take(n):
            nonlocal offset
            value = blob[offset:offset + n]
            offset += n + (-n % 4)
            return value
        take(opt_len)
        rid, rtype, data = take(id_len).decode(), take(type_len).decode(), take(data_len)
        if pending is None:
            pending = [rid, rtype, data]
        else:
            pending[2] += data
        if not first & 1:
            records.append(tuple(pending))
            pending = None
        if first & 2:
            break
    return records


def rebuilt(reply):
    """The file a GetModuleData reply describes: Data in Order."""
    chunk_list_element = reply.find("m:GetModuleDataResponse/m:ChunkList")
    data = {c.get("ID"): base64.b64decode(c.findtext("m:Data", namespaces=Q))
            for c in chunk_list_element.findall("m:Chunk", Q)}
    return b"".join(data[i] for i in chunk_list_element.findtext("m:Order", namespaces=Q).split())
