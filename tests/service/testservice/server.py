"""Listeners on 127.0.0.1, raw request reading and the shared state.

Every request that is not a control request is recorded exactly as it
arrived (request line and header bytes, body bytes) and answered by the
first queued scripted reply, else by the first route whose handler answers
it, else by the default reply. Routes are where a service emulator plugs in:
register(prefix, handler) with handler(request) -> reply description or None.
"""
import base64
import collections
import socket
import socketserver
import ssl
import threading

from . import control, replies

MAX_HEAD = 64 * 1024

DEFAULT_REPLY = {
    "status": 200,
    "body": ('<?xml version="1.0" encoding="UTF-8"?>'
             '<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">'
             '<soap:Body/></soap:Envelope>'),
}


class Request:
    """One request as received."""

    def __init__(self, listener, head, body):
        self.listener = listener
        self.head = head
        self.body = body
        lines = head.decode("latin-1").split("\r\n")
        self.request_line = lines[0]
        parts = self.request_line.split(" ")
        self.method = parts[0] if parts else ""
        self.path = parts[1] if len(parts) > 1 else ""
        self.version = parts[2] if len(parts) > 2 else ""
        self.headers = []
        for line in lines[1:]:
            if not line:
                continue
            name, _, value = line.partition(":")
            self.headers.append((name, value.strip()))

    def header(self, name):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None

    def to_json(self):
        return {
            "listener": self.listener,
            "request_line": self.request_line,
            "method": self.method,
            "path": self.path,
            "version": self.version,
            "headers": self.headers,
            "head_b64": base64.b64encode(self.head).decode("ascii"),
            "body_b64": base64.b64encode(self.body).decode("ascii"),
            "body_length": getattr(self, "received", len(self.body)),
        }


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.queue = collections.deque()
        self.requests = []
        self.routes = []
        self.record_bodies = True

    def reset(self):
        with self.lock:
            self.queue.clear()
            self.requests.clear()
            self.record_bodies = True

    def script(self, reply_list, append=False):
        with self.lock:
            if not append:
                self.queue.clear()
            self.queue.extend(reply_list)

    def register(self, prefix, handler):
        with self.lock:
            self.routes.append((prefix, handler))

    def answer(self, request):
        with self.lock:
            if not self.record_bodies:
                length = len(request.body)
                request = Request(request.listener, request.head, b"")
                request.received = length
            self.requests.append(request)
            if self.queue:
                return self.queue.popleft()
            routes = list(self.routes)
        for prefix, handler in routes:
            if request.path.startswith(prefix):
                reply = handler(request)
                if reply is not None:
                    return reply
        return DEFAULT_REPLY


def _read_head(rfile):
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        line = rfile.readline(MAX_HEAD)
        if not line:
            return None
        head += line
        if len(head) > MAX_HEAD:
            return None
    return head


def _read_chunked(rfile):
    body = b""
    while True:
        size_line = rfile.readline(1024)
        if not size_line:
            return body
        size = int(size_line.split(b";")[0].strip() or b"0", 16)
        if size == 0:
            while rfile.readline(1024) not in (b"\r\n", b""):
                pass
            return body
        body += rfile.read(size)
        rfile.readline(1024)


class Handler(socketserver.StreamRequestHandler):
    def setup(self):
        if self.server.tls is not None:
            self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        super().setup()

    def handle(self):
        head = _read_head(self.rfile)
        if head is None:
            return
        request = Request(self.server.name, head, b"")
        length = request.header("Content-Length")
        if request.header("Transfer-Encoding") and "chunked" in request.header("Transfer-Encoding").lower():
            body = _read_chunked(self.rfile)
        elif length is not None:
            body = self.rfile.read(int(length))
        else:
            body = b""
        request.body = body
        reply = control.handle(self.server.state, request)
        if reply is None:
            reply = self.server.state.answer(request)
        self.wfile.flush()
        if replies.play(reply, self.request):
            try:
                self.request.shutdown(socket.SHUT_WR)
            except OSError:
                pass


class Listener(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, name, state, tls=None):
        self.name = name
        self.state = state
        self.tls = tls
        super().__init__(("127.0.0.1", 0), Handler)

    def handle_error(self, request, client_address):
        # A client that gives up (an untrusted certificate, a cancelled
        # transfer) is part of the tests, not a service failure.
        pass

    @property
    def port(self):
        return self.server_address[1]


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def serve(listeners):
    threads = []
    for listener in listeners:
        t = threading.Thread(target=listener.serve_forever, daemon=True)
        t.start()
        threads.append(t)
    return threads
