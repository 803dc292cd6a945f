"""What an operation sees of its request, and the table of operations."""
import hashlib
import logging
import re
import time

from .soap import session_not_found

log = logging.getLogger("emulator")

OPERATIONS = {}


class Operation:
    def __init__(self, function, write, secure, prepare, intake):
        self.function = function
        self.write = write
        self.secure = secure
        self.prepare = prepare
        self.intake = intake


def operation(namespace, name, write=False, secure=False, prepare=None, intake=None):
    """Registers `function(ctx, op) -> inner reply XML (or an Attachments)`.
    `write` opens the request's transaction for writing; `secure` refuses the
    operation on the plain listener (sign-in always goes to the secure one).
    `prepare(ctx, op)` runs first, outside any transaction, for slow work
    that must not hold the write lock (password hashes); what it returns is
    `ctx.prepared`. With `intake(config)`, the request is parsed as it is
    read and the parts the intake's `divert` picks go to it instead of the
    tree; the intake is `op.intake`, closed after the request."""
    def register(function):
        OPERATIONS[(namespace, name)] = Operation(function, write, secure, prepare, intake)
        return function
    return register


class Attachments:
    """A reply sent as a DIME message: the envelope, then one record for
    each (id, media type, bytes)."""

    def __init__(self, inner_xml, records):
        self.inner_xml = inner_xml
        self.records = records


# The component's largest request: a streamed upload declares its length in
# 32 bits, so every body it sends is below 4 GiB.
DEFAULT_MAX_REQUEST_BYTES = 4 << 30


class Config:
    """`max_request_bytes` bounds SetModuleData, which is read as it arrives;
    SetModule, parsed whole, is bounded at 64 MiB (or that when smaller);
    every other operation is refused above `max_small_request_bytes` before
    its envelope is parsed. `max_connections` open connections at most;
    `request_deadline` seconds for a connection's TLS handshake and request
    head, then its body must come at an average of `min_body_rate` bytes a
    second after that many seconds' grace."""

    def __init__(self, db_path, session_lifetime=1800, max_request_bytes=DEFAULT_MAX_REQUEST_BYTES,
                 allow_plain_signin=False, max_connections=512, request_deadline=10.0,
                 max_small_request_bytes=1024 * 1024, min_body_rate=1024 * 1024):
        self.db_path = db_path
        self.session_lifetime = session_lifetime
        self.max_request_bytes = max_request_bytes
        self.allow_plain_signin = allow_plain_signin
        self.max_connections = max_connections
        self.request_deadline = request_deadline
        self.max_small_request_bytes = min(max_small_request_bytes, max_request_bytes)
        self.min_body_rate = min_body_rate
        self.started = time.time()

    def largest_request_bytes(self):
        """The bound above which no operation takes a request."""
        return max(self.max_request_bytes, self.max_small_request_bytes)


_LOOPBACK_HOST = re.compile(r"^(localhost|127\.0\.0\.1|\[::1\])(:\d{1,5})?$", re.IGNORECASE)


class Context:
    def __init__(self, conn, config, secure, port, host_header):
        self.conn = conn
        self.config = config
        self.secure = secure
        self.now = time.time()
        self.prepared = None
        # URLs the service hands out point back at the listener the request
        # came in on, under the loopback name and port the client used (a
        # relay on loopback, e.g. the benchmark's byte counter, stays in the path).
        host = "localhost" if secure else "127.0.0.1"
        match = _LOOPBACK_HOST.match(host_header or "")
        if match:
            host = match.group(1)
            if match.group(2) and 0 < int(match.group(2)[1:]) < 65536:
                port = int(match.group(2)[1:])
        self.base_url = "%s://%s:%d" % ("https" if secure else "http", host, port)

    def account(self, op):
        """The account of the request's SessionID; q0:SessionNotFound when the
        session is unknown or has expired."""
        session = op.text("SessionID", max_length=128)
        row = self.conn.execute("SELECT account_id, expires FROM sessions WHERE id = ?", (session,)).fetchone()
        if row is None or row["expires"] <= self.now:
            raise session_not_found()
        return row["account_id"]


def session_tag(session_id):
    """A log-safe stand-in for a session identifier (which is a bearer secret)."""
    return hashlib.sha256(session_id.encode()).hexdigest()[:8]



def name_tag(text):
    """A log-safe stand-in for a rejected user name (it may be a password
    typed into the wrong field)."""
    return hashlib.sha256(text.encode("utf-8", "replace")).hexdigest()[:8]
