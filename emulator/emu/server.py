"""The HTTP and HTTPS listeners on loopback and the handling of one request:
read it (bounded in size and time), check its session and size before
parsing it, parse it safely (module data as it arrives, never whole), run its
operation in one transaction, answer a reply or a SOAP fault once the whole
body is in, never let an error escape.

Connections are capped; each has a deadline for its TLS handshake and
request head, and its body must then keep up a minimum average rate. A
declared length over every bound is refused before a byte of the body is
read. A connection over the cap pushes out the oldest one that is still
sending its head or has fallen behind that rate, so clients that trickle
their headers or bodies cannot lock the others out."""
import gzip
import html
import io
import json
import os
import resource
import signal
import socket
import socketserver
import sqlite3
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import db, ops_account, ops_modules, ops_resources, soap, xmlsafe  # noqa: F401 (operations register themselves)
from .context import OPERATIONS, Attachments, Context, log
from .shared import dime

# A body refused for its operation's bound is read and dropped up to this
# much, so the client gets to read the fault; a longer rest is not read.
DRAIN_LIMIT = 64 << 20
_READ_BLOCK = 1 << 20
# A connection sending its head this long may be pushed out for a new one;
# a body this far behind the minimum rate may be too.
EVICT_AFTER = 1.0
EVICT_BEHIND = 0.25
# After a refusal sent before the body was read: how long, and how much, of
# what the client still sends is read and dropped before the connection
# closes (closing on unread data resets it, and the client may lose the reply).
LINGER_SECONDS = 1.0
LINGER_BYTES = 1 << 20
# SetModuleData is read as it arrives (its chunks spooled to disk), so it may
# carry all the component sends; SetModule is parsed whole, hence its own bound.
STREAMED_OPERATIONS = {(soap.NS_MODULE, "SetModuleData")}
WHOLE_PARSE_LIMIT = 64 << 20
LARGE_OPERATIONS = STREAMED_OPERATIONS | {(soap.NS_SERVICE, "SetModule")}
# Operations answered without a session.
NO_SESSION = {(soap.NS_SERVICE, "SignIn"), (soap.NS_SERVICE, "PasswordHint"), (soap.NS_SERVICE, "CreateAccount")}

HEAD, BODY, BUSY, CLOSING = "head", "body", "busy", "closing"


def request_limit(config, key):
    """The largest body the operation `key` (namespace, name) may carry."""
    if key in STREAMED_OPERATIONS:
        return config.max_request_bytes
    if key in LARGE_OPERATIONS:
        return min(config.max_request_bytes, WHOLE_PARSE_LIMIT)
    return config.max_small_request_bytes


class Slot:
    """One open connection and where it stands: sending its head (TLS
    handshake included), its body, being answered, or closing after a
    refusal; the socket to shut when it is pushed out.

    The head has `grace` seconds as a whole. The body then has the same
    grace plus one second per `rate` bytes received: by t seconds into the
    body at least rate * (t - grace) bytes must be in, so a silent or
    trickling client is dropped after about `grace` seconds whatever its
    declared length, and the whole body's deadline is grace + length / rate."""

    def __init__(self, sock, grace, rate):
        self.sock = sock
        self.grace = grace
        self.rate = rate
        self.accepted = time.monotonic()
        self.phase = HEAD
        self.until = self.accepted + grace
        self.body_start = 0.0
        self.body_length = 0
        self.received = 0
        self.evicted = False

    def start_body(self, length):
        self.phase = BODY
        self.body_start = time.monotonic()
        self.body_length = length
        self.received = 0

    def closing(self, seconds):
        self.phase = CLOSING
        self.until = time.monotonic() + seconds

    def deadline(self):
        """When the read in progress must have ended."""
        if self.phase == BODY:
            return self.body_start + self.grace + min(self.received, self.body_length) / self.rate
        return self.until

    def evictable(self, now):
        """Whether a full server may push this connection out for a new one:
        closing, sending its head for a second, or a body a quarter of a
        second behind the minimum rate (the grace is a courtesy a full server
        withdraws; a real client's body arrives at loopback speed)."""
        if self.phase == CLOSING:
            return True
        if self.phase == HEAD:
            return now - self.accepted >= EVICT_AFTER
        if self.phase == BODY:
            return self.received / self.rate + EVICT_BEHIND < now - self.body_start
        return False


class Gate:
    """At most `cap` connections of all listeners together."""

    def __init__(self, cap, grace, rate):
        self.cap = max(1, cap)
        self.grace = grace
        self.rate = rate
        self.lock = threading.Condition()
        self.slots = set()

    def admit(self, sock):
        """Blocks the accepting thread while every slot is taken by a
        connection that cannot be pushed out."""
        with self.lock:
            while len(self.slots) >= self.cap:
                now = time.monotonic()
                waiting = [s for s in self.slots if s.evictable(now)]
                if waiting:
                    victim = min(waiting, key=lambda s: s.accepted)
                    self._evict(victim)
                    continue
                self.lock.wait(0.05)
            slot = Slot(sock, self.grace, self.rate)
            self.slots.add(slot)
            return slot

    def _evict(self, slot):
        slot.evicted = True
        self.slots.discard(slot)
        log.debug("connection pushed out while sending its request (%s)", slot.phase)
        try:
            # The plain socket's shutdown also for a TLS socket: it wakes the
            # thread blocked reading without touching the TLS state.
            socket.socket.shutdown(slot.sock, socket.SHUT_RDWR)
        except OSError:
            pass

    def release(self, slot):
        with self.lock:
            self.slots.discard(slot)
            self.lock.notify()


class DeadlineReader(io.RawIOBase):
    """Reads a socket, each read bounded by the slot's deadline as it stands
    (a client sending a byte now and then cannot stretch it), counting what
    arrives."""

    def __init__(self, sock, slot):
        self.sock = sock
        self.slot = slot

    def readable(self):
        return True

    def readinto(self, buffer):
        left = self.slot.deadline() - time.monotonic()
        if left <= 0 or self.slot.evicted:
            raise TimeoutError("request deadline passed")
        self.sock.settimeout(left)
        got = self.sock.recv_into(buffer)
        self.slot.received += got
        return got


class BodyCut(Exception):
    """The client stopped sending (or ran out of time) before the body's
    declared length: nothing is done and nothing is answered."""


class RequestBody:
    """A request body of `length` bytes, read from the socket piece by
    piece as the request's handling asks for it."""

    def __init__(self, rfile, length, slot):
        self.rfile = rfile
        self.length = length
        self.left = length
        self.kept = []
        self.slot = slot
        self.drain_limit = None
        if length == 0:
            slot.phase = BUSY

    def read(self):
        """The next piece; b"" at the end. BodyCut when the body ends early."""
        if self.left == 0:
            return b""
        try:
            piece = self.rfile.read(min(self.left, _READ_BLOCK))
        except OSError as error:  # time-outs included
            raise BodyCut() from error
        if not piece:
            raise BodyCut()
        self.left -= len(piece)
        if self.left == 0:
            self.slot.phase = BUSY  # all in: being answered, never pushed out
        return piece

    def pieces(self):
        """What is kept (and let go), then the rest as it arrives."""
        while self.kept:
            yield self.kept.pop(0)
        while True:
            piece = self.read()
            if not piece:
                return
            yield piece

    def keeping(self):
        """The rest as it arrives, each piece also kept."""
        while True:
            piece = self.read()
            if not piece:
                return
            self.kept.append(piece)
            yield piece

    def whole(self):
        return b"".join(self.pieces())

    def drain(self):
        """Reads and drops the rest; False when the rest is longer than the
        refusal allows reading (the connection then closes unread)."""
        self.kept = []
        if self.drain_limit is not None and self.left > self.drain_limit:
            return False
        while self.read():
            pass
        return True


def _accepts_gzip(header):
    for item in (header or "").split(","):
        name, _, params = item.strip().partition(";")
        if name.strip().lower() in ("gzip", "x-gzip"):
            q = params.strip()
            return not (q.startswith("q=") and q[2:].strip() in ("0", "0.0", "0.00", "0.000"))
    return False


class Service:
    def __init__(self, config):
        self.config = config
        self.gate = Gate(config.max_connections, config.request_deadline, config.min_body_rate)

    def answer(self, handler, body):
        """(status, content type, reply bytes) for one POSTed body (a
        RequestBody, read here only as far as the answer needs; the caller
        drains the rest)."""
        intake = None
        try:
            # Read until the operation and its session are known, and kept
            # for the parse.
            namespace, name, session = soap.scan_request(body.keeping())
            entry = OPERATIONS.get((namespace, name))
            if entry is None:
                raise soap.client_fault("Unknown operation %s in namespace %s." % (name, namespace or "(none)"))
            large = (namespace, name) in LARGE_OPERATIONS
            limit = request_limit(self.config, (namespace, name))
            if body.length > limit:
                body.drain_limit = DRAIN_LIMIT
                raise soap.client_fault("Request too large: %d bytes, at most %d for %s."
                                        % (body.length, limit, name))
            if (namespace, name) not in NO_SESSION:
                self.check_session(session, name)
            per_node = xmlsafe.BYTES_PER_NODE if large else xmlsafe.BYTES_PER_NODE_SMALL
            if entry.intake is not None:
                intake = entry.intake(self.config)
                op = soap.parse_request_stream(body.pieces(), body.length, limit, intake.divert, per_node)
                op.intake = intake
            else:
                op = soap.parse_request(body.whole(), limit, per_node)
            if (op.namespace, op.name) != (namespace, name):
                raise soap.client_fault("The Body must hold exactly one operation element.")
            action = (handler.headers.get("SOAPAction") or "").strip().strip('"')
            if action and action != op.namespace + op.name:
                raise soap.client_fault("SOAPAction %s does not name the operation %s." % (action, op.name))
            if entry.secure and not handler.server.secure and not self.config.allow_plain_signin:
                raise soap.Fault("q0:SecureEndpointRequired", "%s is answered on the secure endpoint only." % op.name)
            conn = db.connect(self.config.db_path)
            try:
                ctx = Context(conn, self.config, handler.server.secure, handler.server.port,
                              handler.headers.get("Host"))
                if db.fire_expiry_trigger(conn, op.name):
                    log.info("sessions ended at %s, as asked", op.name)
                if entry.prepare:
                    ctx.prepared = entry.prepare(ctx, op)
                    ctx.now = db.now()
                with db.transaction(conn, entry.write):
                    result = entry.function(ctx, op)
            finally:
                conn.close()
        except BodyCut:
            raise
        except soap.Fault as f:
            log.info("fault %s: %s", f.code, f.text)
            return 500, "text/xml; charset=utf-8", soap.fault(f)
        except sqlite3.OperationalError as error:
            log.warning("database: %s", error)
            return 500, "text/xml; charset=utf-8", soap.fault(soap.Fault("soap:Server", "The service is busy."))
        except Exception:
            log.exception("request failed")
            return 500, "text/xml; charset=utf-8", soap.fault(soap.Fault("soap:Server", "Internal service error."))
        finally:
            if intake is not None:
                intake.close()
        if isinstance(result, Attachments):
            envelope = soap.response(op.namespace, op.name, result.inner_xml)
            records = [{"data": envelope}] + [{"id": i, "type": t, "data": d} for i, t, d in result.records]
            return 200, "application/dime", dime.message(records)
        return 200, "text/xml; charset=utf-8", soap.response(op.namespace, op.name, result)

    def check_session(self, session, name):
        """The request's session, before its envelope is parsed: an unknown
        client gets no parse of a large body."""
        if session is None:
            raise soap.client_fault("%s needs the element SessionID." % name)
        conn = db.connect(self.config.db_path)
        try:
            row = conn.execute("SELECT expires FROM sessions WHERE id = ?", (session,)).fetchone()
        finally:
            conn.close()
        if row is None or row["expires"] <= db.now():
            raise soap.session_not_found()

    def page(self, path):
        """(status, html) for the GET pages: purchase pages and the
        interactive module creation."""
        parts = [urllib.parse.unquote(p) for p in path.split("?", 1)[0].split("/") if p]
        conn = db.connect(self.config.db_path)
        try:
            if len(parts) == 2 and parts[0] == "purchase":
                with db.transaction(conn, write=False):
                    row = conn.execute("SELECT * FROM resources WHERE name = ?", (parts[1],)).fetchone()
                if row is None or not row["purchase_html"]:
                    return 404, "<html><body>No purchase page.</body></html>"
                return 200, row["purchase_html"]
            if len(parts) == 2 and parts[0] == "interactive":
                try:
                    with db.transaction(conn, write=True):
                        done = ops_modules.complete_interactive(conn, parts[1], db.now())
                except soap.Fault as f:
                    log.info("interactive creation refused: %s", f.text)
                    return 409, "<html><body><p>%s</p></body></html>" % html.escape(f.text)
                if done is None:
                    return 404, "<html><body>Unknown request.</body></html>"
                module_id, return_url = done
                link = ""
                if return_url:
                    sep = "&" if "?" in return_url else "?"
                    target = return_url + sep + urllib.parse.urlencode({"ModuleId": module_id})
                    link = '<p><a href="%s">Continue</a></p>' % html.escape(target, quote=True)
                return 200, "<html><body><p>Module %s created.</p>%s</body></html>" % (html.escape(module_id), link)
            if not parts:
                return 200, "<html><body>Altivo service emulator.</body></html>"
            return 404, "<html><body>Not found.</body></html>"
        finally:
            conn.close()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "AltivoEmulator/1.0"

    def setup(self):
        self.slot = self.server.slot_of_thread()
        self.connection = self.request
        self.connection.settimeout(self.server.service.config.request_deadline)
        self.rfile = io.BufferedReader(DeadlineReader(self.connection, self.slot), 1 << 16)
        self.wfile = socketserver._SocketWriter(self.connection)

    def finish(self):
        try:
            self.wfile.close()
        except OSError:
            pass
        self.rfile.close()

    def parse_request(self):
        ok = super().parse_request()
        if ok:
            self.slot.phase = BUSY
        return ok

    def send_error(self, code, message=None, explain=None):
        # The standard error page, without the details of what went wrong.
        super().send_error(code, message=None if code >= 500 else message, explain=None)

    def _send(self, status, content_type, body, close=True):
        # Writing the reply: the whole of it within this time.
        config = self.server.service.config
        self.connection.settimeout(config.request_deadline + len(body) / config.min_body_rate)
        if _accepts_gzip(self.headers.get("Accept-Encoding")):
            body = gzip.compress(body)
            encoding = "gzip"
        else:
            encoding = None
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if encoding:
            self.send_header("Content-Encoding", encoding)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = close

    def _refuse(self, text, status=500):
        self._send(status, "text/xml; charset=utf-8", soap.fault(soap.client_fault(text)))

    def _linger(self):
        """Reads and drops, briefly, what the client still sends after a
        refusal it was sent before its body was read."""
        self.slot.closing(LINGER_SECONDS)
        try:
            self.connection.shutdown(socket.SHUT_WR)
            left = LINGER_BYTES
            while left > 0:
                got = self.rfile.read1(min(left, _READ_BLOCK))
                if not got:
                    break
                left -= len(got)
        except (OSError, ValueError):
            pass
        self.close_connection = True

    def do_POST(self):
        service = self.server.service
        if self.headers.get("Transfer-Encoding"):
            return self._refuse("Requests must carry a Content-Length, not a transfer encoding.")
        try:
            length = int(self.headers.get("Content-Length", ""))
            if length < 0:
                raise ValueError
        except ValueError:
            return self._refuse("Requests must carry a valid Content-Length.")
        config = service.config
        largest = config.largest_request_bytes()
        if length > largest:
            # No operation takes it: refused before a byte of it is read.
            log.info("refused a request of %d bytes", length)
            self._refuse("Request too large: %d bytes, at most %d." % (length, largest), status=413)
            return self._linger()
        self.slot.start_body(length)
        body = RequestBody(self.rfile, length, self.slot)
        try:
            status, content_type, reply = service.answer(self, body)
            # Answered only once the whole body is in, as the client expects.
            drained = body.drain()
        except BodyCut:
            self.close_connection = True
            return  # the client went away
        self.slot.phase = BUSY
        self._send(status, content_type, reply)
        if not drained:
            self._linger()

    def do_GET(self):
        try:
            status, text = self.server.service.page(self.path)
        except Exception:
            log.exception("page failed")
            status, text = 500, "<html><body>Internal error.</body></html>"
        self._send(status, "text/html; charset=utf-8", text.encode("utf-8"))

    def log_message(self, fmt, *args):
        log.debug("%s %s", self.server.name, fmt % args)


class Listener(ThreadingHTTPServer):
    daemon_threads = True
    # Room for a flood of connections while the cap pushes the slow ones out:
    # a full queue drops connection attempts, which clients retry only after a second.
    request_queue_size = 4096

    def __init__(self, name, port, service, tls=None):
        self.name = name
        self.service = service
        self.tls = tls
        self._thread_slot = threading.local()
        super().__init__(("127.0.0.1", port), Handler)

    def process_request(self, request, client_address):
        slot = self.service.gate.admit(request)
        try:
            threading.Thread(target=self._run, args=(request, client_address, slot), daemon=True).start()
        except RuntimeError:
            self.service.gate.release(slot)
            self.shutdown_request(request)

    def _run(self, request, client_address, slot):
        self._thread_slot.slot = slot
        try:
            self.finish_request(request, client_address)
        except Exception:
            self.handle_error(request, client_address)
        finally:
            self.service.gate.release(slot)
            self.shutdown_request(request)

    def slot_of_thread(self):
        return self._thread_slot.slot

    @property
    def secure(self):
        return self.tls is not None

    @property
    def port(self):
        return self.server_address[1]

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the request's own thread, so one slow
        # client cannot hold up accepting the others.
        if self.tls is None:
            return super().finish_request(request, client_address)
        slot = self.slot_of_thread()
        try:
            tls_socket = self.tls.wrap_socket(request, server_side=True, do_handshake_on_connect=False)
            slot.sock = tls_socket
            # The handshake counts against the head's deadline as a whole.
            tls_socket.settimeout(max(0.001, slot.deadline() - time.monotonic()))
            if slot.evicted:
                raise TimeoutError("pushed out")
            tls_socket.do_handshake()
        except (ssl.SSLError, OSError) as error:
            log.debug("TLS handshake failed: %s", error)
            return None
        try:
            self.RequestHandlerClass(tls_socket, client_address, self)
        finally:
            try:
                tls_socket.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        log.debug("connection from %s ended early", client_address)


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def write_ports(path, ports):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(ports, f)
    os.replace(tmp, path)


def _raise_file_limit(needed):
    """Every connection is a descriptor: lift the soft limit (within the hard
    one) so that the connection cap, not the limit, is what refuses."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < needed:
        wanted = needed if hard == resource.RLIM_INFINITY else min(needed, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), hard))


def serve(config, http_port, https_port, cert, key, ports_file):
    """Runs both listeners until SIGTERM or SIGINT."""
    db.initialise(config.db_path)
    _raise_file_limit(2 * config.max_connections + 256)
    service = Service(config)
    listeners = []
    for name, port, tls in (("http", http_port, None), ("https", https_port, tls_context(cert, key))):
        try:
            listeners.append(Listener(name, port, service, tls))
        except OSError as error:
            log.error("cannot listen on 127.0.0.1:%d (%s): %s", port, name, error.strerror or error)
            for listener in listeners:
                listener.server_close()
            raise SystemExit(1) from None
    for listener in listeners:
        threading.Thread(target=listener.serve_forever, daemon=True).start()
    http, https = listeners[0].port, listeners[1].port
    ports = {"http": http, "https": https, "pid": os.getpid(), "db": os.path.abspath(config.db_path),
             "altivo_url": "http://127.0.0.1:%d/altivo.asmx" % http,
             "altivo_url_secure": "https://localhost:%d/altivo.asmx" % https}
    log.info("listening: http %d, https %d, database %s", http, https, config.db_path)
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    signal.signal(signal.SIGINT, lambda *_: stopping.set())
    if ports_file:
        write_ports(ports_file, ports)
    else:
        print(json.dumps(ports), flush=True)
    try:
        while not stopping.wait(3600):
            pass
    finally:
        for listener in listeners:
            listener.shutdown()
            listener.server_close()
        if ports_file:
            try:
                os.remove(ports_file)
            except OSError:
                pass
        log.info("stopped")


