"""The emulator as a tool: what `list` shows, `export` by ID or path without
overwriting, `start` on fixed ports, refusing a folder whose emulator runs,
and reading a certificates' folder without writing to it."""
import json
import os
import shutil
import socket
import tempfile
import unittest

from emu import certs
from tests.helpers import NS_MODULE, EmulatorTest, chunk_list, run_command, tag
from tests.test_accounts import create_account_body


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _snapshot(folder):
    """Names, sizes, modes and times of a folder and what it holds."""
    entries = {name: os.stat(os.path.join(folder, name)) for name in os.listdir(folder)}
    own = os.stat(folder)
    return (own.st_mtime_ns, own.st_mode), {n: (s.st_size, s.st_mode, s.st_mtime_ns, s.st_ctime_ns)
                                            for n, s in entries.items()}


class ListAndExportTest(EmulatorTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        emu = cls.emu
        cls.other = "other@example.com"
        emu.call("CreateAccount", create_account_body(cls.other, "other-pw"), secure=True)
        other_session = emu.sign_in(cls.other, "other-pw")
        cls.ids = {}
        for who, session, folder, name, pieces in (
                ("demo", cls.session, "Demo", "notes.bin", [b"alpha", b"beta", b"alpha"]),
                ("demo", cls.session, "Demo/Sub", "empty.bin", None),
                ("demo", cls.session, "", "top.txt", [b"x"]),
                ("other", other_session, "Demo", "notes.bin", [b"the other's"])):
            reply = emu.call("CreateModule", tag("SessionID", session) + "<ModuleType>QuandixFile</ModuleType>"
                             + tag("ModuleName", name) + tag("Folder", folder))
            module_id = reply.text("s:CreateModuleResponse/s:Module/s:ModuleId")
            if pieces:
                emu.call("SetModuleData", tag("SessionID", session) + tag("ModuleID", module_id)
                         + chunk_list(pieces)[0], namespace=NS_MODULE)
            cls.ids[(who, folder, name)] = module_id
        cls.out = tempfile.mkdtemp(dir=cls.workdir)

    def test_list_shows_accounts_folders_and_modules(self):
        ids = self.ids
        expected = ("account demo@example.com (user name demo)\n"
                    "  folder /Demo\n"
                    "  folder /Demo/Sub\n"
                    "  module /top.txt: 1 byte, 1 chunk, type QuandixFile, id %s\n"
                    "  module /Demo/notes.bin: 14 bytes, 3 chunks, type QuandixFile, id %s\n"
                    "  module /Demo/Sub/empty.bin: 0 bytes, 0 chunks, type QuandixFile, id %s\n"
                    "account other@example.com\n"
                    "  folder /Demo\n"
                    "  module /Demo/notes.bin: 11 bytes, 1 chunk, type QuandixFile, id %s\n"
                    % (ids[("demo", "", "top.txt")], ids[("demo", "Demo", "notes.bin")],
                       ids[("demo", "Demo/Sub", "empty.bin")], ids[("other", "Demo", "notes.bin")]))
        for where in (["--dir", self.workdir], ["--db", self.emu.db]):
            with self.subTest(where[0]):
                done = run_command("list", *where)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertEqual(done.stdout, expected)
                self.assertNotIn(self.emu.password, done.stdout)
                self.assertNotIn("pbkdf2", done.stdout)

    def test_export_by_id_or_path(self):
        demo_notes = self.ids[("demo", "Demo", "notes.bin")]
        cases = [
            ("id", ["--module", demo_notes], b"alphabetaalpha"),
            ("path of one account", ["--module", "Demo/Sub/empty.bin"], b""),
            ("path with slashes", ["--module", "/top.txt"], b"x"),
            ("path and account", ["--module", "Demo/notes.bin", "--account", self.other], b"the other's"),
        ]
        for name, args, content in cases:
            with self.subTest(name):
                out = os.path.join(self.out, name.replace(" ", "-"))
                done = run_command("export", "--dir", self.workdir, "--out", out, *args)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), content)
        done = run_command("export", "--db", self.emu.db, "--module", demo_notes, "--out", os.path.join(self.out, "n"))
        self.assertEqual(done.stdout, "%s: 14 bytes, module /Demo/notes.bin (id %s)\n"
                         % (os.path.join(self.out, "n"), demo_notes))
        self.assertEqual(os.listdir(self.out).count("n"), 1)
        self.assertEqual([n for n in os.listdir(self.out) if n.startswith(".")], [])

    def test_export_refusals(self):
        taken = os.path.join(self.out, "taken.bin")
        with open(taken, "wb") as f:
            f.write(b"keep me")
        cases = [
            ("existing output", ["--module", "/top.txt", "--out", taken],
             "emulator.py: %s exists; give --force to replace it\n" % taken),
            ("path of two accounts", ["--module", "Demo/notes.bin", "--out", os.path.join(self.out, "two")],
             "emulator.py: Demo/notes.bin names modules of 2 accounts (demo@example.com, other@example.com);"
             " give --account\n"),
            ("no such module", ["--module", "Demo/none.bin", "--out", os.path.join(self.out, "none")],
             "emulator.py: no module Demo/none.bin\n"),
            ("no such folder for the output", ["--module", "/top.txt", "--out", os.path.join(self.out, "no", "f")],
             "emulator.py: cannot write %s: No such file or directory\n" % os.path.join(self.out, "no", "f")),
            ("not the account's", ["--module", "top.txt", "--account", self.other, "--out",
                                   os.path.join(self.out, "none")], "emulator.py: no module top.txt of %s\n"
             % self.other),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                done = run_command("export", "--dir", self.workdir, *args)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (1, "", message))
        with open(taken, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        for name in ("two", "none"):
            self.assertFalse(os.path.exists(os.path.join(self.out, name)))
        self.assertEqual([n for n in os.listdir(self.out) if n.startswith(".")], [])
        done = run_command("export", "--dir", self.workdir, "--module", "/top.txt", "--out", taken, "--force")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(taken, "rb") as f:
            self.assertEqual(f.read(), b"x")


class StartTest(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="emulator-start-")
        self.dir = os.path.join(self.base, "emu")
        # A certificates' folder made beforehand and then only read.
        self.certs = certs.ensure(os.path.join(self.base, "certs"))

    def tearDown(self):
        run_command("stop", "--dir", self.dir)
        shutil.rmtree(self.base, True)

    def start(self, *args):
        return run_command("start", "--dir", self.dir, "--cert-dir", self.certs, *args)

    def test_fixed_ports_stay_across_restarts(self):
        http, https = _free_port(), _free_port()
        for attempt in ("first", "after a restart"):
            with self.subTest(attempt):
                done = self.start("--http-port", str(http), "--https-port", str(https), "--seed", "--password", "pw")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn('"altivo_url": "http://127.0.0.1:%d/altivo.asmx", "altivo_url_secure":'
                              ' "https://localhost:%d/altivo.asmx"' % (http, https), done.stdout)
                with socket.create_connection(("127.0.0.1", http), timeout=10):
                    pass
                self.assertEqual(run_command("stop", "--dir", self.dir).returncode, 0)

    def test_a_taken_port_is_named(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            done = self.start("--http-port", str(port))
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, "emulator.py: the emulator did not start: cannot listen on 127.0.0.1:%d (http):"
                         " Address already in use; see %s\n" % (port, os.path.join(self.dir, "emulator.log")))

    def test_start_refuses_a_folder_whose_emulator_runs(self):
        first = self.start()
        self.assertEqual(first.returncode, 0, first.stderr)
        with open(os.path.join(self.dir, "ports.json")) as f:
            ports_before = f.read()
        ports = json.loads(ports_before)
        again = self.start("--http-port", str(_free_port()))
        self.assertEqual((again.returncode, again.stdout), (1, ""))
        self.assertEqual(again.stderr, "emulator.py: the emulator for %s is running (pid %d, http %d, https %d);"
                         " stop it first: emulator.py stop --dir %s\n"
                         % (self.dir, ports["pid"], ports["http"], ports["https"], self.dir))
        with open(os.path.join(self.dir, "ports.json")) as f:
            self.assertEqual(f.read(), ports_before)
        with socket.create_connection(("127.0.0.1", ports["http"]), timeout=10):
            pass

    def test_the_certificates_folder_is_only_read(self):
        before = _snapshot(self.certs)
        done = self.start()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(run_command("stop", "--dir", self.dir).returncode, 0)
        self.assertEqual(_snapshot(self.certs), before)
