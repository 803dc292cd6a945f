"""Requests the emulator must refuse with a SOAP fault, and never crash on."""
import socket

from tests.helpers import DIRECT_HEAD, DIRECT_TAIL, NS_MODULE, NS_SERVICE, EmulatorTest, Reply, envelope

HEADERS = {"content-type": 'text/xml; charset="UTF-8"'}


def raw_exchange(port, data):
    """Bytes on a plain socket; the reply as a Reply (None when there is no
    HTTP reply at all)."""
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        received = b""
        while True:
            block = s.recv(65536)
            if not block:
                break
            received += block
    head, _, body = received.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
    return int(lines[0].split()[1]), Reply(int(lines[0].split()[1]), headers, body) if body.startswith(b"<") else None


class MalformedRequestTest(EmulatorTest):
    def post(self, data, headers=None):
        return self.emu.post_raw(data, dict(HEADERS, **(headers or {})))

    def test_malformed_envelopes_get_a_client_fault(self):
        session = "<SessionID>%s</SessionID>" % self.session
        laughs = (b'<?xml version="1.0"?><!DOCTYPE l [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;">'
                  b'<!ENTITY c "&b;&b;&b;&b;&b;&b;">]>' + envelope("GetSystemMetrics", NS_SERVICE, "&c;")[38:])
        external = (b'<?xml version="1.0"?><!DOCTYPE e [<!ENTITY x SYSTEM "file:///etc/passwd">]>'
                    + envelope("GetResource", NS_SERVICE, session + "<ResourceName>&x;</ResourceName>")[38:])
        cases = [
            ("not XML", b"hello"),
            ("empty body", b""),
            ("cut envelope", envelope("GetSystemMetrics", NS_SERVICE, session)[:-30]),
            ("entity expansion", laughs),
            ("external entity", external),
            ("undefined entity", envelope("GetSystemMetrics", NS_SERVICE, "<SessionID>&nope;</SessionID>")),
            ("invalid UTF-8", envelope("GetResource", NS_SERVICE, session + "<ResourceName>\xff</ResourceName>")
             .replace("\xff".encode("utf-8"), b"\xff")),
            ("not an envelope", b'<Envelope><Body><GetSystemMetrics/></Body></Envelope>'),
            ("SOAP 1.2 envelope", envelope("GetSystemMetrics", NS_SERVICE, session).replace(
                b"http://schemas.xmlsoap.org/soap/envelope/", b"http://www.w3.org/2003/05/soap-envelope")),
            ("empty Body", (DIRECT_HEAD + DIRECT_TAIL).encode()),
            ("two operations", (DIRECT_HEAD + '<SignOut xmlns="%s"/><SignOut xmlns="%s"/>' % (NS_SERVICE, NS_SERVICE)
                                + DIRECT_TAIL).encode()),
            ("unknown operation", envelope("FormatDisk", NS_SERVICE, session)),
            ("module operation in the service namespace", envelope("GetModuleDetails", NS_SERVICE, session)),
            ("service operation in no namespace", envelope("GetSystemMetrics", "", session).replace(b' xmlns=""', b"")),
            ("parameter holding elements", envelope("GetResource", NS_SERVICE, session
                                                    + "<ResourceName><b>x</b></ResourceName>")),
            ("parameter too long", envelope("GetResource", NS_SERVICE, session
                                            + "<ResourceName>%s</ResourceName>" % ("x" * 5000))),
            ("unexpected parameter", envelope("GetSystemMetrics", NS_SERVICE, session + "<Extra/>")),
            ("parameter twice", envelope("GetSystemMetrics", NS_SERVICE, session + session)),
            ("nested too deeply", envelope("SetModule", NS_SERVICE, session + "<ModuleID>x</ModuleID>"
                                           + "<a>" * 200 + "</a>" * 200)),
        ]
        for label, data in cases:
            with self.subTest(label):
                self.assertFault(self.post(data), "soap:Client")
        self.assertOk(self.service("GetSystemMetrics"))

    def test_soap_action_must_name_the_operation_when_given(self):
        body = envelope("GetSystemMetrics", NS_SERVICE, "<SessionID>%s</SessionID>" % self.session)
        self.assertFault(self.post(body, {"SOAPAction": '"%sSignOut"' % NS_SERVICE}), "soap:Client")
        # The toolkit's connector quotes it, the direct route does not, some clients leave it out.
        for action in ('"%sGetSystemMetrics"' % NS_SERVICE, NS_SERVICE + "GetSystemMetrics", None):
            with self.subTest(action=action):
                self.assertOk(self.post(body, {"SOAPAction": action} if action else {}))

    def test_connector_style_envelope_is_understood(self):
        text = ('<?xml version="1.0" encoding="UTF-8" standalone="no"?>\r\n<SOAP-ENV:Envelope'
                ' xmlns:SOAPSDK1="http://www.w3.org/2001/XMLSchema"'
                ' xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body'
                ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><GetModuleDetails xmlns="%s">'
                '<SessionID>%s</SessionID><ModuleID>none</ModuleID></GetModuleDetails></SOAP-ENV:Body>'
                '</SOAP-ENV:Envelope>' % (NS_MODULE, self.session))
        reply = self.post(text.encode(), {"SOAPAction": '"%sGetModuleDetails"' % NS_MODULE})
        self.assertFault(reply, "q0:ResourceNotFound")

    def test_broken_http_gets_an_answer_or_a_close_never_a_dead_service(self):
        body = envelope("GetSystemMetrics", NS_SERVICE, "<SessionID>%s</SessionID>" % self.session)
        port = self.emu.ports["http"]
        no_length = b"POST /altivo.asmx HTTP/1.0\r\nContent-Type: text/xml\r\n\r\n" + body
        chunked = (b"POST /altivo.asmx HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                   + b"%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n")
        bad_length = b"POST /altivo.asmx HTTP/1.0\r\nContent-Length: -5\r\n\r\n"
        for label, data in (("no length", no_length), ("chunked", chunked), ("negative length", bad_length)):
            with self.subTest(label):
                status, reply = raw_exchange(port, data)
                self.assertEqual(status, 500)
                self.assertEqual(reply.fault[0], "soap:Client")
        short = b"POST /altivo.asmx HTTP/1.0\r\nContent-Length: 5000\r\n\r\n" + body[:100]
        for data in (short, b"GARBAGE\r\n\r\n", b"\x16\x03\x01\x00\x05hello"):
            try:
                raw_exchange(port, data)
            except (OSError, ValueError, IndexError):
                pass
        self.assertOk(self.service("GetSystemMetrics"))


class OversizedRequestTest(EmulatorTest):
    args = ("--max-request-bytes", "100000")

    def test_oversized_request_is_refused_and_nothing_is_stored(self):
        # Over every operation's bound: refused on its declared length alone.
        reply = self.service("CreateModule", "<ModuleType>QuandixFile</ModuleType><ModuleName>big</ModuleName>"
                             "<Folder>%s</Folder>" % ("x" * 200000))
        self.assertFault(reply, "soap:Client", "too large", status=413)
        self.assertFault(self.service("GetModule", "<PathOrID>big</PathOrID>"), "q0:ResourceNotFound")
        self.assertOk(self.service("GetSystemMetrics"))
