"""Sign-in, sessions, accounts and password hints."""
import glob
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

from tests.helpers import EMULATOR_PY, NS_MODULE, Emulator, EmulatorTest, cert_dir, chunk_list, rebuilt, tag

CREATE_FIELDS = ("Email", "Password", "PasswordHint", "FirstNames", "LastName", "Country")


def create_account_body(email, password, hint="my cat", country="Trinidad & Tobago", referrer="-5", marketing="0"):
    values = dict(zip(CREATE_FIELDS, (email, password, hint, "Ann", "O'Neil", country)))
    return "".join(tag(k, values[k]) for k in CREATE_FIELDS) + \
        "<ReferrerID>%s</ReferrerID><MarketingCode>%s</MarketingCode>" % (referrer, marketing)


def outbox(emu):
    out = subprocess.run([sys.executable, EMULATOR_PY, "outbox", "--db", emu.db], check=True,
                         capture_output=True, text=True).stdout
    return [line for line in out.splitlines() if line]


class SignInTest(EmulatorTest):
    def test_sign_in_answers_a_session_in_the_service_namespace(self):
        reply = self.emu.call("SignIn", tag("Username", "demo@example.com") + tag("Password", self.emu.password)
                              + "<MachineID>M1</MachineID>", secure=True)
        self.assertOk(reply)
        self.assertRegex(reply.text("s:SignInResponse/s:SessionID"), r"^[0-9a-f]{40}$")

    def test_user_name_signs_in_like_the_address(self):
        self.assertTrue(self.emu.sign_in(user="demo"))

    def test_refused_sign_ins(self):
        cases = [("wrong password", "demo@example.com", "not-it", "q0:SignInFailed"),
                 ("unknown account", "nobody@example.com", "x", "q0:SignInFailed"),
                 ("empty user name", "", "x", "q0:SignInFailed")]
        for label, user, password, code in cases:
            with self.subTest(label):
                reply = self.emu.call("SignIn", tag("Username", user) + tag("Password", password)
                                      + "<MachineID/>", secure=True)
                self.assertFault(reply, code, "not correct")

    def test_sign_in_on_the_plain_listener_is_refused(self):
        reply = self.emu.call("SignIn", tag("Username", "demo") + tag("Password", self.emu.password) + "<MachineID/>")
        self.assertFault(reply, "q0:SecureEndpointRequired")

    def test_sign_out_ends_the_session(self):
        session = self.emu.sign_in()
        body = "<SessionID>%s</SessionID>" % session
        self.assertOk(self.emu.call("SignOut", body))
        self.assertFault(self.emu.call("SignOut", body), "q0:SessionNotFound")
        self.assertFault(self.emu.call("GetSystemMetrics", body), "q0:SessionNotFound")

    def test_unknown_session_is_session_not_found(self):
        for session in ("", "0" * 40, "x" * 128):
            with self.subTest(session=session[:8]):
                self.assertFault(self.emu.call("GetSystemMetrics", "<SessionID>%s</SessionID>" % session),
                                 "q0:SessionNotFound")

    def test_expired_sessions_need_a_new_sign_in(self):
        session = self.emu.sign_in()
        subprocess.run([sys.executable, EMULATOR_PY, "expire-sessions", "--db", self.emu.db], check=True,
                       capture_output=True)
        body = "<SessionID>%s</SessionID>" % session
        self.assertFault(self.emu.call("GetSystemMetrics", body), "q0:SessionNotFound")
        self.__class__.session = self.emu.sign_in()
        self.assertOk(self.service("GetSystemMetrics"))

    def test_sessions_end_at_the_operation_asked_for_once(self):
        session = self.emu.sign_in()
        subprocess.run([sys.executable, EMULATOR_PY, "expire-sessions", "--db", self.emu.db, "--at",
                        "GetSystemMetrics"], check=True, capture_output=True)
        body = "<SessionID>%s</SessionID>" % session
        self.assertOk(self.emu.call("GetPurchaseURL", body + "<ResourceName>Premium Pack</ResourceName>"))  # another operation: still signed in
        self.assertFault(self.emu.call("GetSystemMetrics", body), "q0:SessionNotFound")
        session = self.emu.sign_in()
        self.assertOk(self.emu.call("GetSystemMetrics", "<SessionID>%s</SessionID>" % session))
        self.__class__.session = session


class SessionLifetimeTest(EmulatorTest):
    # A lifetime of 0: every session has expired by its first use.
    args = ("--session-lifetime", "0")

    def test_a_session_past_its_lifetime_is_not_found(self):
        reply = self.service("GetSystemMetrics")
        self.assertFault(reply, "q0:SessionNotFound")


class AccountTest(EmulatorTest):
    def test_create_account_then_sign_in(self):
        reply = self.emu.call("CreateAccount", create_account_body("new@example.com", "pa<ss&word"), secure=True)
        self.assertOk(reply)
        self.assertTrue(self.emu.sign_in("new@example.com", "pa<ss&word"))

    def test_create_account_on_the_plain_endpoint_as_the_method_sends_it(self):
        self.assertOk(self.emu.call("CreateAccount", create_account_body("plain@example.com", "pw")))

    def test_refused_accounts(self):
        self.assertOk(self.emu.call("CreateAccount", create_account_body("twice@example.com", "pw"), secure=True))
        cases = [("existing address", create_account_body("TWICE@example.com", "pw"), "q0:AccountExists"),
                 ("no address", create_account_body("", "pw"), "q0:InvalidEmail"),
                 ("not an address", create_account_body("no-at-sign", "pw"), "q0:InvalidEmail"),
                 ("no password", create_account_body("a@example.com", ""), "q0:InvalidPassword"),
                 ("referrer not a number", create_account_body("b@example.com", "pw", referrer="x"), "soap:Client"),
                 ("referrer out of range", create_account_body("c@example.com", "pw", referrer="4294967296"),
                  "soap:Client"),
                 ("missing field", create_account_body("d@example.com", "pw").replace("<Country>", "<Land>")
                  .replace("</Country>", "</Land>"), "soap:Client")]
        for label, body, code in cases:
            with self.subTest(label):
                self.assertFault(self.emu.call("CreateAccount", body, secure=True), code)

    def test_password_hint_lands_in_the_outbox_and_the_log_without_the_password(self):
        self.assertOk(self.emu.call("CreateAccount", create_account_body("hint@example.com", "SecretPw1",
                                                                         hint="first pet"), secure=True))
        before = len(outbox(self.emu))
        self.assertOk(self.emu.call("PasswordHint", tag("UserIdentity", "hint@example.com"), secure=True))
        mails = outbox(self.emu)
        self.assertEqual(len(mails), before + 1)
        self.assertIn("hint@example.com", mails[-1])
        self.assertIn("first pet", mails[-1])
        self.assertNotIn("SecretPw1", mails[-1])
        with open(self.emu.log_file) as log:
            text = log.read()
        self.assertIn("password hint e-mailed to hint@example.com", text)
        self.assertNotIn("SecretPw1", text)
        self.assertNotIn(self.emu.password, text)

    def test_password_hint_for_an_unknown_account_answers_alike_and_sends_nothing(self):
        before = len(outbox(self.emu))
        self.assertOk(self.emu.call("PasswordHint", tag("UserIdentity", "ghost@example.com")))
        self.assertEqual(len(outbox(self.emu)), before)
        self.assertFault(self.emu.call("PasswordHint", "<UserIdentity></UserIdentity>"), "soap:Client")


class StoredDataTest(EmulatorTest):
    def test_no_password_in_the_clear_in_the_database_files(self):
        self.assertOk(self.emu.call("CreateAccount", create_account_body("clear@example.com", "Plain-Text-99"),
                                    secure=True))
        self.emu.sign_in("clear@example.com", "Plain-Text-99")
        files = glob.glob(self.emu.db + "*")
        self.assertTrue(files)
        for path in files:
            with open(path, "rb") as f:
                content = f.read()
            for secret in ("Plain-Text-99", self.emu.password):
                for encoding in ("utf-8", "utf-16-le"):
                    self.assertNotIn(secret.encode(encoding), content, path)

    def test_restart_keeps_accounts_modules_and_chunks(self):
        workdir = tempfile.mkdtemp(prefix="emulator-restart-")
        self.addCleanup(shutil.rmtree, workdir, True)
        emu = Emulator(workdir)
        emu.start()
        try:
            session = emu.sign_in()
            reply = emu.call("CreateModule", "<SessionID>%s</SessionID><ModuleType>QuandixFile</ModuleType>"
                             "<ModuleName>kept.bin</ModuleName><Folder>Demo</Folder>" % session)
            module_id = reply.text("s:CreateModuleResponse/s:Module/s:ModuleId")
            self.assertTrue(module_id)
            pieces = [b"first chunk ", b"second chunk ", b"first chunk "]
            body, _ = chunk_list(pieces)
            module = "<SessionID>%s</SessionID><ModuleID>%s</ModuleID>" % (session, module_id)
            self.assertEqual(emu.call("SetModuleData", module + body, NS_MODULE).status, 200)
        finally:
            emu.stop()
        self.assertFalse(os.path.exists(emu.ports_file))
        emu.start(seeded=False)
        try:
            first_port = emu.ports["http"]
            self.assertTrue(first_port)
            # The session survives too; the module is found by path.
            reply = emu.call("GetModule", "<SessionID>%s</SessionID><PathOrID>/Demo/kept.bin</PathOrID>" % session)
            self.assertEqual(reply.text("s:GetModuleResponse/s:GetModuleResult/s:ModuleId"), module_id)
            self.assertEqual(rebuilt(emu.call("GetModuleData", module, NS_MODULE)), b"".join(pieces))
        finally:
            emu.stop()


class CommandLineTest(unittest.TestCase):
    def run_cli(self, *args, env=None):
        return subprocess.run([sys.executable, EMULATOR_PY] + list(args), check=True, capture_output=True,
                              text=True, env=env).stdout

    def test_start_seeds_with_a_generated_password_file_and_stop_stops(self):
        workdir = tempfile.mkdtemp(prefix="emulator-cli-")
        self.addCleanup(shutil.rmtree, workdir, True)
        password_file = os.path.join(workdir, "password")
        env = {k: v for k, v in os.environ.items() if k != "LINTROP_EMULATOR_PASSWORD"}
        ports = json.loads(self.run_cli("start", "--dir", workdir, "--seed", "--password-file", password_file,
                                        "--cert-dir", cert_dir(), env=env))
        stopped = False
        try:
            self.assertEqual(os.stat(password_file).st_mode & 0o777, 0o600)
            with open(password_file) as f:
                password = f.read().strip()
            emu = Emulator(workdir)
            emu.ports = ports
            self.assertTrue(emu.sign_in(password=password))
            self.run_cli("stop", "--dir", workdir)
            stopped = True
            self.assertFalse(os.path.exists(os.path.join(workdir, "ports.json")))
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", ports["http"]), timeout=5).close()
        finally:
            if not stopped:
                self.run_cli("stop", "--dir", workdir)

    def test_seed_without_a_password_refuses(self):
        env = {k: v for k, v in os.environ.items() if k != "LINTROP_EMULATOR_PASSWORD"}
        workdir = tempfile.mkdtemp(prefix="emulator-cli-")
        self.addCleanup(shutil.rmtree, workdir, True)
        with self.assertRaises(subprocess.CalledProcessError) as caught:
            subprocess.run([sys.executable, EMULATOR_PY, "seed", "--db", os.path.join(workdir, "x.db")],
                           check=True, capture_output=True, text=True, env=env)
        self.assertIn("give the demo password", caught.exception.stderr)
