#!/usr/bin/env python3
"""End-to-end tests: lintrop.exe and cscript hosts of this build's
architecture, in the test prefix, against the service emulator on free
loopback ports (HTTPS verified against the test CA the prefix trusts).

  e2e.py start | stop          the CTest fixture: a fresh emulator with its demo data
  e2e.py CASE                  one test case (see CASES)

The component reads its endpoints from a settings key of these tests' own,
which `start` (and a restart) points at the emulator."""
import filecmp
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
HARNESS = os.path.join(ROOT, "tests", "harness")
EMULATOR = os.path.join(ROOT, "emulator", "emulator.py")
sys.path.insert(0, os.path.join(ROOT, "emulator"))
sys.path.insert(0, HARNESS)
from checks import check, winpath  # noqa: E402
import checks  # noqa: E402
from emu import samplefiles as files, uploadlog as uploads  # noqa: E402

BUILD = os.environ["LINTROP_BUILD"]
WORK = os.path.join(BUILD, "e2e")
EMU_DIR = os.path.join(WORK, "emulator")
PASSWORD_FILE = os.path.join(WORK, "password")
LOG = os.path.join(EMU_DIR, "emulator.log")
DB = os.path.join(EMU_DIR, "emulator.db")
USER = "demo@example.com"
KEY = r"HKCU\Software\Corvane\LintropE2E"
REGISTRY_KEY = r"\HKEY_CURRENT_USER\Software\Corvane\LintropE2E"

def run(argv, stdin=None):
    p = subprocess.run(argv, input=stdin, capture_output=True, text=True, timeout=180)
    return p.returncode, p.stdout.replace("\r", ""), p.stderr.replace("\r", "")


def password():
    with open(PASSWORD_FILE) as f:
        return f.readline().strip()


def lintrop(*args, password_text=None):
    """lintrop.exe signed in with --user/--password (read from stdin)."""
    secret = password() if password_text is None else password_text
    return run([os.path.join(HARNESS, "wine-run"), os.path.join(BUILD, "cli", "lintrop.exe"),
                "--registry-key", REGISTRY_KEY, "--no-dialog", "--quiet", "--user", USER, "--password", "-"]
               + list(args), stdin=secret + "\n")


def cscript(script, *args):
    return run([os.path.join(HARNESS, "run-script"), os.path.join(HERE, script), REGISTRY_KEY,
                winpath(PASSWORD_FILE)] + list(args))


def emulator(*args):
    return run([sys.executable, EMULATOR] + list(args))


# The emulator's default takes any upload the component makes; the
# unfilled-upload case needs a bound a test file can go over.
REQUEST_LIMIT = 64 * 1024 * 1024


def emulator_start():
    code, out, err = emulator("start", "--dir", EMU_DIR, "--seed", "--password-file", PASSWORD_FILE,
                              "--cert-dir", os.path.join(BUILD, "service", "certs"),
                              "--max-request-bytes", str(REQUEST_LIMIT))
    if code != 0:
        sys.exit("emulator did not start: " + err)
    ports = json.loads(out)
    for name, value in (("AltivoURL", ports["altivo_url"]), ("AltivoURLSecure", ports["altivo_url_secure"])):
        code, _, err = run([os.path.join(HARNESS, "wine-run"), "reg", "add", KEY, "/v", name, "/t", "REG_SZ",
                            "/d", value, "/f"])
        if code != 0:
            sys.exit("cannot write %s: %s" % (name, err))


def emulator_stop():
    emulator("stop", "--dir", EMU_DIR)


def log_mark():
    return os.path.getsize(LOG)


def module_id(xml_text):
    m = re.search(r"<(?:\w+:)?ModuleId>([^<]+)<", xml_text)
    return m.group(1) if m else None


def upload(path, module=None, folder="Demo"):
    """Uploads with the CLI; (module id, what the service received)."""
    mark = log_mark()
    args = ["upload", winpath(path)] + (["--module-id", module] if module else ["--folder", folder])
    code, out, err = lintrop(*args)
    check(code == 0, "upload %s" % os.path.basename(path), err)
    return module_id(out), uploads.uploads(LOG, mark)


def download_equals(module, expected, what):
    target = expected + ".downloaded"
    code, out, err = lintrop("download", "--overwrite", module, winpath(target))
    check(code == 0, what + ": download", "exit %s\n%s%s" % (code, out, err))
    return check(code == 0 and filecmp.cmp(expected, target, shallow=False), what + ": downloaded file equals the local one byte for byte")


def fresh_file(name, megabytes, seed):
    path = os.path.join(WORK, "files", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    files.make(path, megabytes, seed)
    return path


# Upload, edit, delta upload (through the VBScript host), edit again, delta
# upload (through the CLI), download: the file equals the last local one.
def case_round_trip():
    path = fresh_file("RoundTrip-%s.bin" % os.environ.get("LINTROP_ARCH", "x64"), 3, "round trip")
    module, sent = upload(path)
    check(module and len(sent) == 1 and sent[0]["sent"] == sent[0]["chunks"], "first upload sends every chunk", sent)

    files.edit(path, 1_200_000, "first edit")
    mark = log_mark()
    code, out, err = cscript("upload.vbs", module, winpath(path))
    check(code == 0, "delta upload through cscript", out + err)
    sent = uploads.uploads(LOG, mark)
    check(len(sent) == 1 and 0 < sent[0]["sent"] <= 3 and sent[0]["size"] == os.path.getsize(path),
          "the script's upload sends only the changed chunks", sent)

    files.edit(path, 2_500_000, "second edit, further on")
    _, sent = upload(path, module)
    check(len(sent) == 1 and 0 < sent[0]["sent"] <= 3 and sent[0]["sent_bytes"] < os.path.getsize(path) // 10,
          "the CLI's upload sends only the changed chunks", sent)
    _, sent = upload(path, module)
    check(sent == [], "an unchanged file sends no chunks", sent)
    download_equals(module, path, "round trip")


# The session ends when the upload reaches a module call: the component signs
# in again and the upload goes through, in each host.
def case_session_expiry():
    for host, operation in (("cli", "SetModuleData"), ("cscript", "GetModuleDetails")):
        what = "%s, session ended at %s" % (host, operation)
        path = fresh_file("Expiry-%s-%s.bin" % (host, os.environ.get("LINTROP_ARCH", "x64")), 1, what)
        code, out, err = emulator("expire-sessions", "--db", DB, "--at", operation)
        check(code == 0, what + ": trigger set", err)
        mark = log_mark()
        if host == "cli":
            code, out, err = lintrop("upload", "--folder", "Demo", winpath(path))
            module = module_id(out)
        else:
            code, out, err = cscript("upload.vbs", "", winpath(path))
            m = re.search(r"module (\S+)", out)
            module = m.group(1) if m else None
        check(code == 0 and module, what + ": upload succeeds", out + err)
        with open(LOG) as f:
            f.seek(mark)
            log = f.read()
        check("sessions ended at %s" % operation in log, what + ": the session ended mid-upload", log[-2000:])
        check(log.count("SignIn %s" % USER) == 2, what + ": the component signed in again", log[-2000:])
        if module:
            download_equals(module, path, what)


# A wrong password: what a user of each host sees. The CLI with --no-dialog
# prints the service's text; a script's SignIn shows the connect dialog (on
# the display of with-display), and when the user cancels it the script gets
# "Connect cancelled".
def case_wrong_password():
    mark = log_mark()
    code, out, err = lintrop("metrics", password_text="not-the-password")
    check(code == 1, "CLI exits 1", code)
    for text in ("lintrop: SignIn failed: The e-mail address, user name or password is not correct.",
                 "source: Lintrop.AltivoClient_1_0_2.1", "code: 0x80020009"):
        check(text in err, "CLI shows " + text, err)
    check("not-the-password" not in out + err, "CLI does not show the password", err)

    host = subprocess.Popen([os.path.join(HARNESS, "run-script"), os.path.join(HERE, "wrong_password.vbs"),
                             REGISTRY_KEY], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Connect to Corvane$"],
                               capture_output=True, text=True, timeout=60)
        check(bool(found.stdout.split()), "the script's SignIn shows the connect dialog", found.stderr)
        # The failed automatic sign-in's message box carries the dialog's title
        # too, and either window may be gone by the time a key reaches it: press
        # Escape on whatever is showing until the host is done.
        deadline = time.monotonic() + 60
        while host.poll() is None and time.monotonic() < deadline:
            shown = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Connect to Corvane$"],
                                   capture_output=True, text=True).stdout.split()
            for window in shown:
                subprocess.run(["xdotool", "key", "--window", window, "Escape"], capture_output=True)
            time.sleep(0.3)
        out = host.communicate(timeout=60)[0]
    finally:
        if host.poll() is None:
            host.kill()
    print(out.replace("\r", ""), end="")
    check(host.returncode == 0, "cscript sees the error", out)
    with open(LOG) as f:
        f.seek(mark)
        log = f.read()
    # The log names a rejected user by a short hash of the name only.
    tag = hashlib.sha256(USER.encode("utf-8")).hexdigest()[:8]
    check(log.count("SignIn refused for user name #%s" % tag) == 2 and USER not in log,
          "each host tried the password once", log[-2000:])


# A script with no one at the screen: a key of its own (the e2e key's
# endpoints) says Interactive = 0, and a wrong password comes back at once,
# with the service's text, instead of waiting at a dialog no one answers.
def case_unattended():
    key, registry_key = KEY + "Unattended", REGISTRY_KEY + "Unattended"
    for name in ("AltivoURL", "AltivoURLSecure"):
        code, out, err = run([os.path.join(HARNESS, "wine-run"), "reg", "query", KEY, "/v", name])
        value = out.split("REG_SZ", 1)[1].strip() if "REG_SZ" in out else ""
        check(code == 0 and value, "the e2e key holds " + name, out + err)
        run([os.path.join(HARNESS, "wine-run"), "reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f"])
    run([os.path.join(HARNESS, "wine-run"), "reg", "add", key, "/v", "Interactive", "/t", "REG_DWORD", "/d", "0",
         "/f"])
    started = time.monotonic()
    code, out, err = run([os.path.join(HARNESS, "run-script"), os.environ["LINTROP_UNATTENDED_SCRIPT"], registry_key,
                          winpath(PASSWORD_FILE)])
    print(out, end="")
    check(code == 0 and "FAIL" not in out, "the script sees the refusal and then signs in", out + err)
    check(time.monotonic() - started < 60, "the script ends at once", "%.0f s" % (time.monotonic() - started))
    run([os.path.join(HARNESS, "wine-run"), "reg", "delete", key, "/f"])


# Data survives an emulator restart: an upload before, a download after.
def case_restart():
    path = fresh_file("Restart-%s.bin" % os.environ.get("LINTROP_ARCH", "x64"), 2, "restart")
    module, _ = upload(path)
    emulator_stop()
    emulator_start()
    code, out, err = lintrop("get-module", module or "")
    check(code == 0 and module_id(out) == module, "the module is known after the restart", out + err)
    download_equals(module or "", path, "after the restart")
    code, out, err = cscript("upload.vbs", module or "", winpath(path))
    check(code == 0, "cscript signs in after the restart and finds nothing to send", out + err)


# The progress bar on a console: the CLI draws the upload's on stderr.
def cli_bytes(n):
    """A size as lintrop's progress line writes it (MiB and up)."""
    return "%.1f MiB" % (n / 1048576.0)


def case_progress_on_console():
    path = fresh_file("Progress-%s.bin" % os.environ.get("LINTROP_ARCH", "x64"), 2, "progress")
    with tempfile.TemporaryDirectory(dir=WORK) as scratch:
        secret = os.path.join(scratch, "secret")
        with open(secret, "w") as f:
            f.write(password() + "\n")
        typescript = os.path.join(scratch, "typescript")
        command = " ".join(shlex.quote(a) for a in [
            os.path.join(HARNESS, "wine-run"), os.path.join(BUILD, "cli", "lintrop.exe"), "--registry-key",
            REGISTRY_KEY, "--no-dialog", "--user", USER, "--password", "-", "upload", "--folder", "Demo",
            winpath(path)]) + " <" + shlex.quote(secret) + " >/dev/null"
        p = subprocess.run(["script", "-qec", command, typescript], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=180)
        with open(typescript, "rb") as f:
            console = f.read().decode("utf-8", "replace")
    check(p.returncode == 0, "upload on a console", console[-2000:])
    check("upload %s [" % os.path.basename(path) in console and "100%" in console and " MiB of %s" % cli_bytes(os.path.getsize(path)) in console,
          "the console shows the upload's progress line with bytes", repr(console[-1500:]))
    check("SetModuleData [" not in console and "UploadFile [" not in console,
          "one line for the command, not one for each operation", console[-2000:])


# A second upload of a file into its folder, without an id, updates the
# module found by folder and name; each upload prints the module as stored
# and what it sent.
def case_upload_by_name():
    path = fresh_file("ByName-%s.bin" % os.environ.get("LINTROP_ARCH", "x64"), 1, "by name")
    size = os.path.getsize(path)
    code, first, err = lintrop("upload", "--folder", "Demo/ByName", winpath(path))
    check(code == 0, "first upload", err)
    chunks = re.search(r"sent (\d+) of (\d+) chunks, (\d+) bytes", first)
    check(chunks and chunks.group(1) == chunks.group(2) and int(chunks.group(3)) == size,
          "the first upload sends every chunk and says so", first)
    check(re.search(r"<Size>%d</Size>" % size, first) and not re.search(r"<ChunkCount>0<", first),
          "the module printed is the one stored after the upload", first)
    code, second, err = lintrop("upload", "--folder", "Demo/ByName", winpath(path))
    check(code == 0, "second upload without an id", err)
    check("found by folder and name" in second and module_id(second) == module_id(first),
          "the second upload updates the module found by folder and name", second)
    check(re.search(r"sent 0 of \d+ chunks, 0 bytes", second), "an unchanged file sends nothing", second)
    files.edit(path, 400_000, "by name edit")
    code, third, err = lintrop("upload", "--folder", "Demo/ByName", winpath(path))
    chunks = re.search(r"sent (\d+) of (\d+) chunks, (\d+) bytes", third)
    check(code == 0 and chunks and 0 < int(chunks.group(1)) < int(chunks.group(2))
          and 0 < int(chunks.group(3)) < size, "an edit sends some chunks and counts their bytes", third + err)


# A new module whose data the service refuses (a request over its 64 MiB
# bound) is not left behind empty: the upload fails, the module is gone, and
# the next upload of the file into the folder makes it anew.
def case_unfilled_upload():
    name = "Unfilled-%s.bin" % os.environ.get("LINTROP_ARCH", "x64")
    path = fresh_file(name, 60, "unfilled")
    code, out, err = cscript("upload.vbs", "", winpath(path))
    check(code != 0 and "failed" in out, "an upload over the service's bound fails", out + err)
    code, out, err = lintrop("get-module", "Demo/" + name)
    check(code != 0, "the module it made is gone", out + err)
    files.make(path, 1, "unfilled, smaller")
    code, out, err = cscript("upload.vbs", "", winpath(path))
    m = re.search(r"module (\S+)", out)
    check(code == 0 and m, "the next upload of the file makes the module anew", out + err)
    if m:
        download_equals(m.group(1), path, "unfilled upload, retried")
        lintrop("delete-module", m.group(1))


CASES = {
    "unfilled_upload": case_unfilled_upload,
    "upload_by_name": case_upload_by_name,
    "round_trip": case_round_trip,
    "session_expiry": case_session_expiry,
    "wrong_password": case_wrong_password,
    "unattended": case_unattended,
    "restart": case_restart,
    "progress_on_console": case_progress_on_console,
}


def main(argv):
    os.makedirs(WORK, exist_ok=True)
    if argv[1] == "start":
        emulator_stop()
        subprocess.run(["rm", "-rf", EMU_DIR])
        os.makedirs(EMU_DIR)
        emulator_start()
        return 0
    if argv[1] == "stop":
        emulator_stop()
        return 0
    CASES[argv[1]]()
    return checks.verdict(argv[1])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
