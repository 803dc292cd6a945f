"""What the emulator leaves on disk and in its log: files only their owner
reads, no database made by a command that only reads one, no rejected user
name in clear, no traceback for a client."""
import os
import shutil
import stat
import tempfile
import unittest

from tests.helpers import NS_SERVICE, EmulatorTest, run_command as _run, tag


def _mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class StartTest(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="emulator-files-")

    def tearDown(self):
        _run("stop", "--dir", os.path.join(self.base, "new", "dir"))
        shutil.rmtree(self.base, True)

    def test_start_makes_its_folder_and_private_files(self):
        folder = os.path.join(self.base, "new", "dir")
        started = _run("start", "--dir", folder, "--seed", "--password", "pw-for-start")
        self.assertEqual(started.returncode, 0, started.stderr)
        self.assertNotIn("Traceback", started.stderr)
        self.assertEqual(_mode(folder), 0o700)
        names = ["emulator.db", "emulator.log", os.path.join("certs", "server.key"), os.path.join("certs", "ca.key")]
        for name in names + [n for n in os.listdir(folder) if n.startswith("emulator.db-")]:
            with self.subTest(name):
                self.assertEqual(_mode(os.path.join(folder, name)), 0o600)
        self.assertEqual(_mode(os.path.join(folder, "certs")), 0o700)

    def test_reading_commands_refuse_a_missing_database(self):
        missing = os.path.join(self.base, "typo.db")
        for args in (["outbox"], ["export", "--module", "m", "--out", os.path.join(self.base, "out")],
                     ["expire-sessions"]):
            with self.subTest(args[0]):
                done = _run(*(args[:1] + ["--db", missing] + args[1:]))
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("no database at", done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertFalse(os.path.exists(missing))


class LogAndPageTest(EmulatorTest):
    def test_rejected_user_name_is_not_logged(self):
        typed = "Typed-Into-The-Wrong-Field-7"
        reply = self.emu.call("SignIn", tag("Username", typed) + tag("Password", "x") + "<MachineID/>", secure=True)
        self.assertFault(reply, "q0:SignInFailed")
        self.emu.call("PasswordHint", tag("UserIdentity", typed + "-hint"))
        with open(self.emu.log_file, encoding="utf-8", errors="replace") as f:
            log = f.read()
        self.assertIn("SignIn refused for user name #", log)
        self.assertNotIn(typed, log)

    def test_name_taken_during_interactive_creation_is_a_page_not_a_traceback(self):
        name = "interactive-taken.txt"
        urls = []
        for _ in range(2):
            reply = self.assertOk(self.service("CreateModuleInteractive", tag("ModuleType", "QuandixFile")
                                               + tag("ModuleName", name) + "<Folder/><ReturnURL/>"))
            urls.append(reply.text("s:CreateModuleInteractiveResponse/s:CreateModuleInteractiveResult"))
        paths = [u.split("/", 3)[3] for u in urls]
        status, _ = self.emu.get("/" + paths[0])
        self.assertEqual(status, 200)
        status, page = self.emu.get("/" + paths[1])
        self.assertEqual(status, 409)
        self.assertIn("already exists", page)
        self.assertNotIn("Traceback", page)
        self.assertFalse(NS_SERVICE in page)
