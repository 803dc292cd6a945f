#!/usr/bin/env python3
"""The Corvane service emulator (see README.md).

  emulator.py serve --db FILE [--http-port 0] [--https-port 0] [--ports-file FILE]
                    [--cert FILE --key FILE | --cert-dir DIR] [--session-lifetime SECONDS]
                    [--max-request-bytes N] [--max-small-request-bytes N] [--max-connections N]
                    [--request-deadline SECONDS] [--allow-plain-signin] [--log FILE]
  emulator.py seed --db FILE [--password P | env LINTROP_EMULATOR_PASSWORD | --password-file FILE]
                   [--email ADDRESS]
  emulator.py start --dir DIR [--seed] [--http-port P] [--https-port P] [serve options]
                                 start detached (on free ports unless given), print the ports
                                 (DIR is made, readable by its owner only); refused while
                                 DIR's emulator runs
  emulator.py stop --dir DIR     stop what start started
  emulator.py list (--dir DIR | --db FILE)
                                 accounts, folders and modules (sizes, chunk counts, IDs)
  emulator.py export (--dir DIR | --db FILE) --module (ID | FOLDER/NAME) [--account ADDRESS]
                     --out FILE [--force]
                                 rebuild a module's file from its chunks (an existing FILE
                                 only with --force)
  emulator.py expire-sessions (--dir DIR | --db FILE) [--email ADDRESS | --at OPERATION]
  emulator.py outbox (--dir DIR | --db FILE)   the e-mails sent, as JSON lines

--dir DIR names the database of `start --dir DIR` (DIR/emulator.db, or the
one its running emulator serves); --db FILE names one directly. Every file
the emulator makes (database, log, keys) is readable by its owner only; the
commands that read a database refuse one that does not exist.
"""
import argparse
import fcntl
import json
import logging
import os
import secrets
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emu import context, db, launcher, ops_modules, seed, soap  # noqa: E402
from emu.shared import certs  # noqa: E402

PASSWORD_ENV = "LINTROP_EMULATOR_PASSWORD"


def _serve_options(parser, with_db=True):
    if with_db:
        parser.add_argument("--db", required=True)
    parser.add_argument("--session-lifetime", type=float, default=1800)
    parser.add_argument("--max-request-bytes", type=int, default=context.DEFAULT_MAX_REQUEST_BYTES,
                        help="largest SetModuleData body (default 4 GiB, above the component's largest upload)")
    parser.add_argument("--max-small-request-bytes", type=int, default=1024 * 1024,
                        help="largest request body of every other operation")
    parser.add_argument("--max-connections", type=int, default=512)
    parser.add_argument("--request-deadline", type=float, default=10.0,
                        help="seconds for a TLS handshake and request head; a body then gets this"
                             " plus 1 s for each MiB received")
    parser.add_argument("--allow-plain-signin", action="store_true",
                        help="answer SignIn on the plain HTTP listener too")


def _password(args):
    """The demo password: --password, else the environment, else the first
    line of --password-file, which is made with a random password (readable
    by its owner only) when it does not exist yet."""
    password = args.password if args.password is not None else os.environ.get(PASSWORD_ENV)
    if not password and args.password_file:
        try:
            with open(args.password_file) as f:
                password = f.readline().rstrip("\r\n")
        except FileNotFoundError:
            password = secrets.token_urlsafe(12)
            fd = os.open(args.password_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            with os.fdopen(fd, "w") as f:
                f.write(password + "\n")
    if not password:
        sys.exit("emulator.py: give the demo password with --password, %s or --password-file" % PASSWORD_ENV)
    return password


def _private_folder(path):
    """Makes the folder of a file the emulator writes, readable by its owner
    only when made here (an existing folder keeps its mode)."""
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        os.makedirs(folder, mode=0o700)
    return folder


def _private_file(path):
    """Creates `path` readable by its owner only (an existing file is
    narrowed to that as well)."""
    _private_folder(path)
    os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600))
    os.chmod(path, 0o600)


def _serve_config(args):
    return context.Config(args.db, args.session_lifetime, args.max_request_bytes, args.allow_plain_signin,
                          max_connections=args.max_connections, request_deadline=args.request_deadline,
                          max_small_request_bytes=args.max_small_request_bytes)


def _serve_args(args):
    return ["--session-lifetime", str(args.session_lifetime), "--max-request-bytes", str(args.max_request_bytes),
            "--max-small-request-bytes", str(args.max_small_request_bytes),
            "--max-connections", str(args.max_connections), "--request-deadline", str(args.request_deadline)]


def cmd_serve(args):
    if args.log:
        _private_file(args.log)
    _private_folder(args.db)
    handlers = [logging.FileHandler(args.log)] if args.log else [logging.StreamHandler(sys.stderr)]
    logging.basicConfig(level=logging.DEBUG if args.verbose else logging.INFO, handlers=handlers,
                        format="%(asctime)s %(levelname)s %(message)s")
    cert, key = args.cert, args.key
    if not (cert and key):
        # Only read when it holds them all: nothing is written there.
        cert_dir = certs.ensure(args.cert_dir or os.path.join(os.path.dirname(os.path.abspath(args.db)), "certs"))
        cert, key = os.path.join(cert_dir, "server.pem"), os.path.join(cert_dir, "server.key")
    config = _serve_config(args)
    from emu import server
    server.serve(config, args.http_port, args.https_port, cert, key, args.ports_file)
    return 0


def _database(args):
    """The database --db names, or the one of `start --dir`: what its running
    emulator serves, else DIR/emulator.db."""
    if args.db:
        return args.db
    directory = os.path.abspath(args.dir)
    ports = launcher.running(os.path.join(directory, "ports.json"))
    return ports["db"] if ports else os.path.join(directory, "emulator.db")


def cmd_seed(args):
    path = _database(args)
    email = seed.seed(path, _password(args), email=args.email)
    print("seeded %s: account %s, folder %s, %d resources, product %s"
          % (path, email, seed.DEMO_FOLDER, len(seed.RESOURCES), seed.PRODUCT[1]))
    return 0


def cmd_start(args):
    directory = os.path.abspath(args.dir)
    os.makedirs(directory, mode=0o700, exist_ok=True)
    emu = launcher.Emulator(directory, db=args.db, cert_dir=args.cert_dir, http_port=args.http_port,
                            https_port=args.https_port)
    # Held on the folder itself while starting: two starts for one folder
    # take turns, and the second finds the first running.
    lock = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        ports = launcher.running(emu.ports_file)
        if ports is not None:
            sys.exit("emulator.py: the emulator for %s is running (pid %s, http %s, https %s); stop it first:"
                     " emulator.py stop --dir %s" % (directory, ports["pid"], ports["http"], ports["https"],
                                                     directory))
        if args.seed:
            seed.seed(emu.db, _password(args))
        emu.args = _serve_args(args)
        if args.allow_plain_signin:
            emu.args.append("--allow-plain-signin")
        try:
            print(json.dumps(emu.start()))
        except RuntimeError as error:
            sys.exit("emulator.py: %s" % error)
    finally:
        os.close(lock)
    return 0


def cmd_certs(args):
    certs.ensure(args.cert_dir)
    return 0


def cmd_stop(args):
    launcher.stop_detached(os.path.join(os.path.abspath(args.dir), "ports.json"))
    return 0


def _with_db(args, write, work):
    path = _database(args)
    if not os.path.isfile(path):
        sys.exit("emulator.py: no database at %s" % path)
    db.initialise(path)
    conn = db.connect(path)
    try:
        with db.transaction(conn, write):
            return work(conn)
    finally:
        conn.close()


def cmd_expire_sessions(args):
    def work(conn):
        if args.at:
            conn.execute("INSERT OR IGNORE INTO expiry_triggers (operation) VALUES (?)", (args.at,))
            return 0
        if args.email:
            return conn.execute("UPDATE sessions SET expires = 0 WHERE account_id IN"
                                " (SELECT id FROM accounts WHERE email = ?)", (args.email,)).rowcount
        return conn.execute("UPDATE sessions SET expires = 0").rowcount
    count = _with_db(args, True, work)
    print("sessions end at the next %s request" % args.at if args.at else "expired %d sessions" % count)
    return 0


def cmd_outbox(args):
    for row in _with_db(args, False, lambda conn: conn.execute("SELECT * FROM outbox ORDER BY id").fetchall()):
        print(json.dumps(dict(row)))
    return 0


def _count(n, what):
    return "%d %s%s" % (n, what, "" if n == 1 else "s")


def cmd_list(args):
    """What the database holds, account by account: folders, then modules
    with their sizes, chunk counts and IDs. No password, hash or session."""
    def work(conn):
        lines = []
        for account in conn.execute("SELECT id, email, username FROM accounts ORDER BY email").fetchall():
            lines.append("account %s%s" % (account["email"], " (user name %s)" % account["username"]
                                           if account["username"] else ""))
            modules = ops_modules.modules_of(conn, account["id"])
            for folder in conn.execute("SELECT path FROM folders WHERE account_id = ? AND path != ''"
                                       " ORDER BY path", (account["id"],)):
                lines.append("  folder /%s" % folder["path"])
            for row in modules:
                lines.append("  module %s: %s, %s, type %s, id %s" % (
                    ops_modules.module_path(row), _count(row["size"], "byte"), _count(row["chunks"], "chunk"),
                    row["type"], row["id"]))
        return lines or ["no accounts"]
    for line in _with_db(args, False, work):
        print(line)
    return 0


def cmd_export(args):
    out = os.path.abspath(args.out)
    if os.path.exists(out) and not args.force:
        sys.exit("emulator.py: %s exists; give --force to replace it" % out)

    def work(conn):
        try:
            rows = ops_modules.modules_named(conn, args.module, args.account)
        except soap.Fault as fault:
            sys.exit("emulator.py: %s" % fault.text)
        if not rows:
            sys.exit("emulator.py: no module %s%s" % (args.module, " of " + args.account if args.account else ""))
        if len(rows) > 1:
            emails = [conn.execute("SELECT email FROM accounts WHERE id = ?", (r["account_id"],)).fetchone()[0]
                      for r in rows]
            sys.exit("emulator.py: %s names modules of %d accounts (%s); give --account"
                     % (args.module, len(rows), ", ".join(emails)))
        row = rows[0]
        # Written beside the target and moved into place whole: no half
        # file under its name, and without --force never over an existing one.
        try:
            fd, part = tempfile.mkstemp(dir=os.path.dirname(out), prefix="." + os.path.basename(out) + ".")
        except OSError as error:
            sys.exit("emulator.py: cannot write %s: %s" % (out, error.strerror or error))
        try:
            size = 0
            with os.fdopen(fd, "wb") as f:
                for piece in ops_modules.file_pieces(conn, row["id"]):
                    f.write(piece)
                    size += len(piece)
            if args.force:
                os.replace(part, out)
            else:
                try:
                    os.link(part, out)
                except FileExistsError:
                    sys.exit("emulator.py: %s exists; give --force to replace it" % out)
                os.unlink(part)
        finally:
            if os.path.exists(part):
                os.unlink(part)
        return row, size
    row, size = _with_db(args, False, work)
    print("%s: %s, module %s (id %s)" % (out, _count(size, "byte"), ops_modules.module_path(row), row["id"]))
    return 0


def _database_options(parser):
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--dir", help="the folder of `start --dir`")
    where.add_argument("--db", help="the database file")


def main(argv):
    parser = argparse.ArgumentParser(prog="emulator.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)

    p = sub.add_parser("serve", help="run the emulator in the foreground")
    _serve_options(p)
    p.add_argument("--http-port", type=int, default=0)
    p.add_argument("--https-port", type=int, default=0)
    p.add_argument("--ports-file", help="where to write the ports (JSON); stdout when not given")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--cert-dir", help="test CA and server certificate made here (default: beside the database)")
    p.add_argument("--log")
    p.add_argument("--verbose", action="store_true")
    p.set_defaults(run=cmd_serve)

    p = sub.add_parser("seed", help="add the demo data")
    _database_options(p)
    p.add_argument("--password")
    p.add_argument("--password-file")
    p.add_argument("--email", default=seed.DEMO_EMAIL)
    p.set_defaults(run=cmd_seed)

    p = sub.add_parser("start", help="start detached (on free ports unless given); print the ports")
    p.add_argument("--dir", required=True)
    _serve_options(p, with_db=False)
    p.add_argument("--http-port", type=int, default=0, help="the plain listener's port (0: a free one)")
    p.add_argument("--https-port", type=int, default=0, help="the TLS listener's port (0: a free one)")
    p.add_argument("--db")
    p.add_argument("--cert-dir")
    p.add_argument("--seed", action="store_true")
    p.add_argument("--password")
    p.add_argument("--password-file")
    p.set_defaults(run=cmd_start)

    p = sub.add_parser("certs", help="only make the test CA and the server certificate (for a prefix to trust)")
    p.add_argument("--cert-dir", required=True)
    p.set_defaults(run=cmd_certs)

    p = sub.add_parser("stop", help="stop what start started")
    p.add_argument("--dir", required=True)
    p.set_defaults(run=cmd_stop)

    p = sub.add_parser("expire-sessions", help="end sessions now (to see re-sign-in)")
    _database_options(p)
    p.add_argument("--email")
    p.add_argument("--at", metavar="OPERATION", help="instead, end them all when the next OPERATION request arrives")
    p.set_defaults(run=cmd_expire_sessions)

    p = sub.add_parser("outbox", help="print the e-mails sent")
    _database_options(p)
    p.set_defaults(run=cmd_outbox)

    p = sub.add_parser("list", help="accounts, folders and modules")
    _database_options(p)
    p.set_defaults(run=cmd_list)

    p = sub.add_parser("export", help="rebuild a module's file")
    _database_options(p)
    p.add_argument("--module", required=True, metavar="ID|FOLDER/NAME")
    p.add_argument("--account", metavar="ADDRESS", help="whose module, when a path names several")
    p.add_argument("--out", required=True)
    p.add_argument("--force", action="store_true", help="replace an existing --out")
    p.set_defaults(run=cmd_export)

    args = parser.parse_args(argv[1:])
    # Database, log and keys hold sessions and secrets: owner only.
    os.umask(0o077)
    return args.run(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
