"""Demo data: an account, a folder, a few resources, a product with an
upgrade. Running it again updates the same rows (the password too)."""
import hashlib
import time

from . import db, ops_modules, passwords

DEMO_EMAIL = "demo@example.com"
DEMO_FOLDER = "Demo"
PRODUCT = ("LTS", "Lintrop Studio", "2.0", "The desktop host for Corvane modules.")
UPGRADES = [("LTS", "2.0", "Version 2.0: faster uploads that send only the changed chunks.",
             "https://www.corvane.com/download/lintrop-studio-2.0")]


def _sample_bytes(size):
    """Deterministic bytes that do not compress well."""
    out, block = bytearray(), b"lintrop"
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


RESOURCES = [
    # name, product, version, type, description, content, active, available, purchase html
    ("Welcome.txt", "LTS", "1.0", "text/plain", "A short welcome note.",
     b"Welcome to the Corvane service emulator.\r\n" * 20, 1, 1, ""),
    ("Templates/Letter.xml", "LTS", "1.2", "text/xml", "A letter template.",
     b'<?xml version="1.0"?><Letter><To/><Body>Dear ...</Body></Letter>', 1, 1, ""),
    ("Samples/Noise.bin", "LTS", "2.0", "application/octet-stream", "64 KiB of sample data.",
     _sample_bytes(65536), 1, 1, ""),
    ("Premium Pack", "LTS", "2.0", "application/zip", "Extra templates, for sale.", b"PK\x05\x06" + b"\0" * 18, 0, 0,
     "<html><body><h1>Premium Pack</h1><p>Extra templates for Lintrop Studio.</p></body></html>"),
]


def seed(db_path, password, email=DEMO_EMAIL, username="demo", hint="The usual one"):
    db.initialise(db_path)
    conn = db.connect(db_path)
    now = time.time()
    try:
        with db.transaction(conn, write=True):
            row = conn.execute("SELECT id FROM accounts WHERE email = ?", (email,)).fetchone()
            if row is None:
                account = conn.execute(
                    "INSERT INTO accounts (email, username, password_hash, password_hint, first_names, last_name,"
                    " country, created) VALUES (?, ?, ?, ?, 'Demo', 'User', 'United Kingdom', ?)",
                    (email, username, passwords.make(password), hint, now)).lastrowid
            else:
                account = row["id"]
                conn.execute("UPDATE accounts SET password_hash = ?, password_hint = ? WHERE id = ?",
                             (passwords.make(password), hint, account))
            ops_modules.ensure_folder(conn, account, DEMO_FOLDER)
            conn.execute("INSERT OR REPLACE INTO products (code, name, version, description) VALUES (?, ?, ?, ?)",
                         PRODUCT)
            for upgrade in UPGRADES:
                conn.execute("INSERT OR REPLACE INTO upgrades (product_code, to_version, description, url)"
                             " VALUES (?, ?, ?, ?)", upgrade)
            for resource in RESOURCES:
                conn.execute("INSERT OR REPLACE INTO resources (name, product_code, version, content_type,"
                             " description, content, active, available, purchase_html)"
                             " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", resource)
    finally:
        conn.close()
    return email
