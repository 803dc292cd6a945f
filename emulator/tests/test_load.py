"""The emulator under load and hostile clients, all on loopback and bounded
in count and time: slow clients are dropped while others are served, a
parse costs a small multiple of its body, parallel sign-ins all succeed."""
import http.client
import socket
import ssl
import threading
import time
import tracemalloc

from emu import seed, soap, xmlsafe
from tests.helpers import NS_MODULE, NS_SERVICE, EmulatorTest, chunk_list, envelope, pieces_of, tag

SLOW_CLIENTS = 1000
TLS_STALLERS = 100
PARALLEL_SIGN_INS = 400


def _wait_closed(sock, within):
    """True when the peer closes `sock` (or resets it) within `within` s."""
    sock.settimeout(within)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


class SlowClientTest(EmulatorTest):
    # A small cap and a short deadline keep the test quick; the defaults
    # behave alike with larger numbers.
    args = ("--max-connections", "200", "--request-deadline", "3")

    def test_trickling_clients_do_not_lock_others_out(self):
        held = []
        try:
            for _ in range(SLOW_CLIENTS):
                s = socket.create_connection(("127.0.0.1", self.emu.ports["http"]), timeout=30)
                s.sendall(b"POST /altivo.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                held.append(s)
            for _ in range(TLS_STALLERS):
                # A TCP connection to the TLS listener that never says hello.
                held.append(socket.create_connection(("127.0.0.1", self.emu.ports["https"]), timeout=30))
            # Served all the same, on both listeners, within seconds.
            started = time.monotonic()
            session = self.emu.sign_in()
            self.assertOk(self.emu.call("GetSystemMetrics", tag("SessionID", session)))
            self.assertLess(time.monotonic() - started, 20)
        finally:
            for s in held:
                s.close()

    def test_a_byte_now_and_then_does_not_stretch_the_deadline(self):
        s = socket.create_connection(("127.0.0.1", self.emu.ports["http"]), timeout=30)
        try:
            s.sendall(b"POST /altivo.asmx HTTP/1.1\r\n")
            started = time.monotonic()
            closed = False
            while time.monotonic() - started < 15 and not closed:
                try:
                    s.sendall(b"X")
                except OSError:
                    closed = True
                    break
                closed = _wait_closed(s, 0.5)
            self.assertTrue(closed, "a trickling client was never dropped")
        finally:
            s.close()

    def test_unfinished_tls_handshake_is_dropped(self):
        s = socket.create_connection(("127.0.0.1", self.emu.ports["https"]), timeout=30)
        try:
            s.sendall(b"\x16\x03\x01")  # the start of a ClientHello, never finished
            self.assertTrue(_wait_closed(s, 15))
        finally:
            s.close()

    def test_slow_body_is_dropped(self):
        body = envelope("GetSystemMetrics", NS_SERVICE, tag("SessionID", self.session))
        s = socket.create_connection(("127.0.0.1", self.emu.ports["http"]), timeout=30)
        try:
            s.sendall(b"POST /altivo.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % len(body)
                      + body[:10])
            self.assertTrue(_wait_closed(s, 15))
        finally:
            s.close()


class ParseBoundTest(EmulatorTest):
    def peak_of(self, work):
        tracemalloc.start()
        try:
            work()
            return tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()

    def test_parse_memory_is_a_small_multiple_of_the_body(self):
        session = tag("SessionID", "x")
        hostile = {
            "empty elements": envelope("SetModule", NS_SERVICE, session + "<n>" + "<a/>" * (2 << 20) + "</n>"),
            "attributes": envelope("SetModule", NS_SERVICE, session + "<n " + " ".join(
                "a%d=''" % i for i in range(300_000)) + "/>"),
            "text between elements": envelope("SetModule", NS_SERVICE, session + "<n>" + "<a/>x" * (1 << 20)
                                              + "</n>"),
        }
        for name, body in hostile.items():
            def parse():
                with self.assertRaises(soap.Fault) as raised:
                    soap.parse_request(body, 64 << 20)
                self.assertIn("too many elements", raised.exception.text)
            peak = self.peak_of(parse)
            self.assertLess(peak, 4 * len(body), "%s: %d bytes for a %d-byte body" % (name, peak, len(body)))
        # A list of chunk IDs, as a download may ask for them, is no refusal.
        wanted = envelope("GetModuleData", NS_MODULE, session + tag("ModuleID", "m") + '<m:ChunkList xmlns:m="%s">'
                          % NS_MODULE + "".join('<m:Chunk ID="%08d"/>' % i for i in range(20000)) + "</m:ChunkList>")
        self.assertEqual(soap.parse_request(wanted, 1 << 20, xmlsafe.BYTES_PER_NODE_SMALL).name, "GetModuleData")
        # A large chunk list, as an upload sends it, parses within the bound.
        data = bytes(range(256)) * (12 << 10)
        xml, _ = chunk_list(pieces_of(data, 4096))
        body = envelope("SetModuleData", NS_MODULE, session + tag("ModuleID", "m") + xml)
        peak = self.peak_of(lambda: soap.parse_request(body, 64 << 20))
        self.assertLess(peak, 4 * len(body), "%d bytes for a %d-byte chunk list" % (peak, len(body)))

    def test_session_and_size_checked_before_the_parse(self):
        many = "<n>" + "<a/>" * (1 << 20) + "</n>"
        cases = [
            ("unknown session, large body", "SetModule", tag("SessionID", "nobody") + many, "q0:SessionNotFound"),
            ("no session", "GetModule", "<ModuleID>m</ModuleID>", "soap:Client"),
            ("small operation, large body", "GetSystemMetrics", tag("SessionID", self.session) + many,
             "soap:Client"),
        ]
        for name, operation, body, code in cases:
            with self.subTest(name):
                self.assertFault(self.emu.call(operation, body), code)
        self.assertIn(b"Request too large", self.emu.call("GetSystemMetrics", cases[2][2]).body)

    def test_scan_reads_the_operation_of_the_body(self):
        body = envelope("GetModule", NS_SERVICE, tag("SessionID", "abc") + "<ModuleID>m</ModuleID>")
        self.assertEqual(soap.scan_request(body), (NS_SERVICE, "GetModule", "abc"))
        with self.assertRaises(soap.Fault):
            soap.scan_request(b"<a>")
        with self.assertRaises(xmlsafe.XmlRefused):
            xmlsafe.scan(b'<!DOCTYPE a [<!ENTITY x "y">]><a/>', "{x}Body", set())


class ParallelSignInTest(EmulatorTest):
    def test_parallel_sign_ins_all_succeed(self):
        context = ssl.create_default_context(cafile=self.emu.ca)
        body = envelope("SignIn", NS_SERVICE, tag("Username", seed.DEMO_EMAIL) + tag("Password",
                                                                                               self.emu.password)
                        + "<MachineID>M</MachineID>")
        results = [None] * PARALLEL_SIGN_INS
        start = threading.Barrier(PARALLEL_SIGN_INS)

        def sign_in(index):
            try:
                start.wait(60)
                conn = http.client.HTTPSConnection("localhost", self.emu.ports["https"], context=context, timeout=120)
                try:
                    conn.request("POST", "/altivo.asmx", body=body, headers={
                        "soapaction": NS_SERVICE + "SignIn", "content-type": 'text/xml; charset="UTF-8"'})
                    response = conn.getresponse()
                    results[index] = (response.status, response.read())
                finally:
                    conn.close()
            except Exception as error:  # noqa: BLE001 (reported below)
                results[index] = (0, repr(error).encode())

        threads = [threading.Thread(target=sign_in, args=(i,)) for i in range(PARALLEL_SIGN_INS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(300)
        failed = [r for r in results if r is None or r[0] != 200 or b"<SessionID>" not in r[1]]
        self.assertEqual(failed, [], "%d of %d sign-ins failed, e.g. %r" % (len(failed), PARALLEL_SIGN_INS,
                                                                            failed[:1]))
