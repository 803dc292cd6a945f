"""The HTTP and HTTPS listeners on loopback and the handling of one request:
read it whole (bounded), parse it safely, run its operation in one
transaction, answer a reply or a SOAP fault, never let an error escape."""
import gzip
import html
import json
import os
import signal
import sqlite3
import ssl
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import db, ops_account, ops_modules, ops_resources, soap  # noqa: F401 (operations register themselves)
from .context import OPERATIONS, Attachments, Context, log
from .shared import dime

DRAIN_LIMIT = 1 << 30
_READ_BLOCK = 1 << 20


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

    def answer(self, handler, body):
        """(status, content type, reply bytes) for one POSTed body."""
        try:
            op = soap.parse_request(body, self.config.max_request_bytes)
            entry = OPERATIONS.get((op.namespace, op.name))
            if entry is None:
                raise soap.client_fault("Unknown operation %s in namespace %s." % (op.name, op.namespace or "(none)"))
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
                with db.transaction(conn, entry.write):
                    result = entry.function(ctx, op)
            finally:
                conn.close()
        except soap.Fault as f:
            log.info("fault %s: %s", f.code, f.text)
            return 500, "text/xml; charset=utf-8", soap.fault(f)
        except sqlite3.OperationalError as error:
            log.warning("database: %s", error)
            return 500, "text/xml; charset=utf-8", soap.fault(soap.Fault("soap:Server", "The service is busy."))
        except Exception:
            log.exception("request failed")
            return 500, "text/xml; charset=utf-8", soap.fault(soap.Fault("soap:Server", "Internal service error."))
        if isinstance(result, Attachments):
            envelope = soap.response(op.namespace, op.name, result.inner_xml)
            records = [{"data": envelope}] + [{"id": i, "type": t, "data": d} for i, t, d in result.records]
            return 200, "application/dime", dime.message(records)
        return 200, "text/xml; charset=utf-8", soap.response(op.namespace, op.name, result)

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
                with db.transaction(conn, write=True):
                    done = ops_modules.complete_interactive(conn, parts[1], db.now())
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
    timeout = 120

    def _send(self, status, content_type, body, close=True):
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

    def _refuse(self, text):
        self._send(500, "text/xml; charset=utf-8", soap.fault(soap.client_fault(text)))

    def _drain(self, length):
        """Reads and drops a refused body so the client gets to read the fault."""
        left = min(length, DRAIN_LIMIT)
        while left > 0:
            got = self.rfile.read(min(left, _READ_BLOCK))
            if not got:
                break
            left -= len(got)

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
        if length > service.config.max_request_bytes:
            log.info("refused a request of %d bytes", length)
            self._drain(length)
            return self._refuse("Request too large: %d bytes, at most %d." % (length, service.config.max_request_bytes))
        body = self.rfile.read(length)
        if len(body) != length:
            return  # the client went away
        status, content_type, reply = service.answer(self, body)
        self._send(status, content_type, reply)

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
    request_queue_size = 128

    def __init__(self, name, port, service, tls=None):
        self.name = name
        self.service = service
        self.tls = tls
        super().__init__(("127.0.0.1", port), Handler)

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
        request.settimeout(Handler.timeout)
        try:
            tls_socket = self.tls.wrap_socket(request, server_side=True)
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


def serve(config, http_port, https_port, cert, key, ports_file):
    """Runs both listeners until SIGTERM or SIGINT."""
    db.initialise(config.db_path)
    service = Service(config)
    listeners = [Listener("http", http_port, service), Listener("https", https_port, service, tls_context(cert, key))]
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


