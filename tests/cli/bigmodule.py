#!/usr/bin/env python3
"""Stores a module of SIZE pseudo-random bytes straight into an emulator's
database, in 512 KiB chunks, as an upload would have left it (uploading a
large file is the upload's own test): the downloads' tests and benchmark
start from it. Prints the module id and the file's SHA-256.

  bigmodule.py DB SIZE SEED NAME [FILE]   (FILE: also write the bytes there)
"""
import hashlib
import os
import random
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "emulator"))
from emu import db, ops_modules  # noqa: E402

CHUNK = 512 * 1024
MODULE_TYPE = "QuandixFile"


def store(db_path, size, seed, name, copy=None):
    rng = random.Random(seed)
    digest = hashlib.sha256()
    conn = db.connect(db_path)
    out = open(copy, "wb") if copy else None
    try:
        with db.transaction(conn, True):
            account = conn.execute("SELECT id FROM accounts ORDER BY id LIMIT 1").fetchone()[0]
            module_id = ops_modules.create_module(conn, account, MODULE_TYPE, name, "Downloads", time.time())
            order = []
            for index in range((size + CHUNK - 1) // CHUNK):
                data = rng.randbytes(min(CHUNK, size - index * CHUNK))
                digest.update(data)
                if out:
                    out.write(data)
                chunk_id = "c%d" % index
                order.append(chunk_id)
                conn.execute("INSERT INTO chunks (module_id, chunk_id, crc, data) VALUES (?, ?, ?, ?)",
                             (module_id, chunk_id, ops_modules.check_value(data), data))
            conn.execute("UPDATE modules SET chunk_order = ?, size = ? WHERE id = ?",
                         (" ".join(order), size, module_id))
    finally:
        conn.close()
        if out:
            out.close()
    return module_id, digest.hexdigest()


if __name__ == "__main__":
    module, sha = store(sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4],
                        sys.argv[5] if len(sys.argv) > 5 else None)
    print(module, sha)
