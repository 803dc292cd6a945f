"""The emulator's SQLite database: schema, connections and transactions.

WAL mode with a busy timeout lets concurrent requests wait for each other
instead of failing; every request runs in exactly one transaction (BEGIN
IMMEDIATE when it writes), so a request that fails leaves nothing behind.
"""
import contextlib
import os
import sqlite3
import time

SCHEMA_VERSION = 1
BUSY_TIMEOUT_MS = 30_000

SCHEMA = """
CREATE TABLE accounts (
    id INTEGER PRIMARY KEY,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    username TEXT UNIQUE COLLATE NOCASE,
    password_hash TEXT NOT NULL,
    password_hint TEXT NOT NULL DEFAULT '',
    first_names TEXT NOT NULL DEFAULT '',
    last_name TEXT NOT NULL DEFAULT '',
    country TEXT NOT NULL DEFAULT '',
    referrer_id INTEGER NOT NULL DEFAULT 0,
    marketing_code INTEGER NOT NULL DEFAULT 0,
    created REAL NOT NULL
);
CREATE TABLE sessions (
    id TEXT PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    machine_id TEXT NOT NULL DEFAULT '',
    created REAL NOT NULL,
    expires REAL NOT NULL
);
CREATE TABLE folders (
    id INTEGER PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    UNIQUE (account_id, path)
);
CREATE TABLE modules (
    id TEXT PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    type TEXT NOT NULL,
    algorithm TEXT NOT NULL DEFAULT '',
    chunk_order TEXT NOT NULL DEFAULT '',
    size INTEGER NOT NULL DEFAULT 0,
    properties TEXT,
    process_count INTEGER NOT NULL DEFAULT 0,
    processed_digest TEXT NOT NULL DEFAULT '',
    created REAL NOT NULL,
    modified REAL NOT NULL,
    UNIQUE (folder_id, name)
);
CREATE TABLE chunks (
    module_id TEXT NOT NULL REFERENCES modules(id) ON DELETE CASCADE,
    chunk_id TEXT NOT NULL,
    crc TEXT NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY (module_id, chunk_id)
);
CREATE TABLE interactive (
    token TEXT PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    module_type TEXT NOT NULL,
    module_name TEXT NOT NULL,
    folder TEXT NOT NULL,
    return_url TEXT NOT NULL,
    created REAL NOT NULL,
    module_id TEXT
);
CREATE TABLE products (
    code TEXT PRIMARY KEY,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE,
    version TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT ''
);
CREATE TABLE upgrades (
    id INTEGER PRIMARY KEY,
    product_code TEXT NOT NULL REFERENCES products(code) ON DELETE CASCADE,
    to_version TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    url TEXT NOT NULL DEFAULT '',
    UNIQUE (product_code, to_version)
);
CREATE TABLE resources (
    name TEXT PRIMARY KEY,
    product_code TEXT NOT NULL DEFAULT '',
    version TEXT NOT NULL DEFAULT '1',
    content_type TEXT NOT NULL DEFAULT 'application/octet-stream',
    description TEXT NOT NULL DEFAULT '',
    content BLOB NOT NULL,
    active INTEGER NOT NULL DEFAULT 1,
    available INTEGER NOT NULL DEFAULT 1,
    purchase_html TEXT NOT NULL DEFAULT '',
    purchase_url TEXT NOT NULL DEFAULT ''
);
CREATE TABLE outbox (
    id INTEGER PRIMARY KEY,
    recipient TEXT NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    created REAL NOT NULL
);
"""

# Operations whose next request ends every session first (expire-sessions
# --at), so that a test can see a session end in the middle of a sequence.
EXPIRY_TRIGGERS = "CREATE TABLE IF NOT EXISTS expiry_triggers (operation TEXT PRIMARY KEY)"


def connect(path):
    """A connection of its own for one request (sqlite3 connections are not
    shared between threads); autocommit mode, transactions opened explicitly."""
    conn = sqlite3.connect(path, timeout=BUSY_TIMEOUT_MS / 1000, isolation_level=None)
    conn.row_factory = sqlite3.Row
    conn.execute("PRAGMA busy_timeout = %d" % BUSY_TIMEOUT_MS)
    conn.execute("PRAGMA foreign_keys = ON")
    return conn


def create_private(path):
    """Makes a new database file readable by its owner only (SQLite gives
    its journal files the database's mode), in a folder made likewise."""
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        os.makedirs(folder, mode=0o700)
    try:
        os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
    except FileExistsError:
        pass


def initialise(path):
    """Create the schema on first use; WAL mode is a property of the file."""
    create_private(path)
    conn = connect(path)
    try:
        conn.execute("PRAGMA journal_mode = WAL")
        with transaction(conn, write=True):
            version = conn.execute("PRAGMA user_version").fetchone()[0]
            if version == 0:
                for statement in SCHEMA.split(";"):
                    if statement.strip():
                        conn.execute(statement)
                conn.execute("PRAGMA user_version = %d" % SCHEMA_VERSION)
            elif version != SCHEMA_VERSION:
                raise RuntimeError("database %s has schema version %d; this emulator knows %d"
                                   % (path, version, SCHEMA_VERSION))
            # Added beside the versioned schema: older files gain it on first use.
            conn.execute(EXPIRY_TRIGGERS)
    finally:
        conn.close()


@contextlib.contextmanager
def transaction(conn, write):
    conn.execute("BEGIN IMMEDIATE" if write else "BEGIN")
    try:
        yield conn
    except BaseException:
        conn.execute("ROLLBACK")
        raise
    conn.execute("COMMIT")


def fire_expiry_trigger(conn, operation):
    """Ends every session when a trigger waits for `operation`, in a
    transaction of its own: the request that follows fails on its session,
    and its rollback must not bring the trigger back."""
    if conn.execute("SELECT 1 FROM expiry_triggers WHERE operation = ?", (operation,)).fetchone() is None:
        return False
    with transaction(conn, write=True):
        if conn.execute("DELETE FROM expiry_triggers WHERE operation = ?", (operation,)).rowcount == 0:
            return False  # another request fired it first
        conn.execute("UPDATE sessions SET expires = 0")
    return True


def now():
    return time.time()
