#!/usr/bin/env python3
"""The Corvane service emulator (see README.md).

  emulator.py serve --db FILE [--http-port 0] [--https-port 0] [--ports-file FILE]
                    [--cert FILE --key FILE | --cert-dir DIR] [--session-lifetime SECONDS]
                    [--max-request-bytes N] [--max-small-request-bytes N] [--max-connections N]
                    [--request-deadline SECONDS] [--allow-plain-signin] [--log FILE]
  emulator.py seed --db FILE [--password P | env LINTROP_EMULATOR_PASSWORD | --password-file FILE]
                   [--email ADDRESS]
  emulator.py start --dir DIR [--seed] [serve options]   start detached on free ports, print the ports
                                                         (DIR is made, readable by its owner only)
  emulator.py stop --dir DIR                             stop what start started
  emulator.py expire-sessions --db FILE [--email ADDRESS | --at OPERATION]
  emulator.py outbox --db FILE                           the e-mails sent, as JSON lines
  emulator.py export --db FILE --module ID --out FILE    rebuild a module's file from its chunks

Every file the emulator makes (database, log, keys) is readable by its owner
only; the commands that read a database refuse one that does not exist.
"""
import argparse
import json
import logging
import os
import secrets
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emu import context, db, launcher, ops_modules, seed  # noqa: E402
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
        cert_dir = certs.ensure(args.cert_dir or os.path.join(os.path.dirname(os.path.abspath(args.db)), "certs"))
        cert, key = os.path.join(cert_dir, "server.pem"), os.path.join(cert_dir, "server.key")
        for name in os.listdir(cert_dir):
            if name.endswith(".key"):
                os.chmod(os.path.join(cert_dir, name), 0o600)
    config = _serve_config(args)
    from emu import server
    server.serve(config, args.http_port, args.https_port, cert, key, args.ports_file)
    return 0


def cmd_seed(args):
    email = seed.seed(args.db, _password(args), email=args.email)
    print("seeded %s: account %s, folder %s, %d resources, product %s"
          % (args.db, email, seed.DEMO_FOLDER, len(seed.RESOURCES), seed.PRODUCT[1]))
    return 0


def cmd_start(args):
    directory = os.path.abspath(args.dir)
    os.makedirs(directory, mode=0o700, exist_ok=True)
    emu = launcher.Emulator(directory, db=args.db, cert_dir=args.cert_dir)
    launcher.stop_detached(emu.ports_file)
    if args.seed:
        seed.seed(emu.db, _password(args))
    emu.args = _serve_args(args)
    if args.allow_plain_signin:
        emu.args.append("--allow-plain-signin")
    print(json.dumps(emu.start()))
    return 0


def cmd_stop(args):
    launcher.stop_detached(os.path.join(os.path.abspath(args.dir), "ports.json"))
    return 0


def _with_db(args, write, work):
    if not os.path.isfile(args.db):
        sys.exit("emulator.py: no database at %s" % args.db)
    db.initialise(args.db)
    conn = db.connect(args.db)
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


def cmd_export(args):
    def work(conn):
        if conn.execute("SELECT 1 FROM modules WHERE id = ?", (args.module,)).fetchone() is None:
            sys.exit("emulator.py: no module %s" % args.module)
        return ops_modules.rebuild(conn, args.module)
    data = _with_db(args, False, work)
    with open(args.out, "wb") as f:
        f.write(data)
    print("%s: %d bytes" % (args.out, len(data)))
    return 0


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
    p.add_argument("--db", required=True)
    p.add_argument("--password")
    p.add_argument("--password-file")
    p.add_argument("--email", default=seed.DEMO_EMAIL)
    p.set_defaults(run=cmd_seed)

    p = sub.add_parser("start", help="start detached on free ports; print the ports")
    p.add_argument("--dir", required=True)
    _serve_options(p, with_db=False)
    p.add_argument("--db")
    p.add_argument("--cert-dir")
    p.add_argument("--seed", action="store_true")
    p.add_argument("--password")
    p.add_argument("--password-file")
    p.set_defaults(run=cmd_start)

    p = sub.add_parser("stop", help="stop what start started")
    p.add_argument("--dir", required=True)
    p.set_defaults(run=cmd_stop)

    p = sub.add_parser("expire-sessions", help="end sessions now (to see re-sign-in)")
    p.add_argument("--db", required=True)
    p.add_argument("--email")
    p.add_argument("--at", metavar="OPERATION", help="instead, end them all when the next OPERATION request arrives")
    p.set_defaults(run=cmd_expire_sessions)

    p = sub.add_parser("outbox", help="print the e-mails sent")
    p.add_argument("--db", required=True)
    p.set_defaults(run=cmd_outbox)

    p = sub.add_parser("export", help="rebuild a module's file")
    p.add_argument("--db", required=True)
    p.add_argument("--module", required=True)
    p.add_argument("--out", required=True)
    p.set_defaults(run=cmd_export)

    args = parser.parse_args(argv[1:])
    # Database, log and keys hold sessions and secrets: owner only.
    os.umask(0o077)
    return args.run(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
