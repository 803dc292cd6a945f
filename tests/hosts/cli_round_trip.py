#!/usr/bin/env python3
"""lintrop.exe upload and download as a user runs them, in the prefix of the
test ($LINTROP_PREFIX: the run's, or the one without MSXML 4.0): files of
1 B and 200 KB uploaded through the emulator, found again with get-module
and downloaded, equal byte for byte. The command-line host makes documents
of its own (the list of chunks a download asks for, its printed nodes).
The emulator and lintrop.exe are run as tests/cli/download.py runs them, in
a folder and settings key of this test's own."""
import os
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "cli"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "harness"))
from checks import check, winpath  # noqa: E402
import checks  # noqa: E402
import download as cli  # noqa: E402

cli.WORK = os.path.join(cli.BUILD, "hosts-cli")
cli.EMU_DIR = os.path.join(cli.WORK, "emulator")
cli.FILES = os.path.join(cli.WORK, "files")
cli.PASSWORD_FILE = os.path.join(cli.WORK, "password")
cli.KEY = r"HKCU\Software\Corvane\LintropHosts"
cli.REGISTRY_KEY = r"\HKEY_CURRENT_USER\Software\Corvane\LintropHosts"


def module_id(out):
    m = re.search(r"<(?:\w+:)?ModuleId>([^<]+)<", out)
    return m.group(1) if m else None


def main():
    cli.start_emulator()
    try:
        for name, size in (("one-byte", 1), ("two-hundred-k", 200_000)):
            path = os.path.join(cli.FILES, "%s-%s.bin" % (name, cli.ARCH))
            with open(path, "wb") as f:
                f.write(os.urandom(size))
            code, out, err = cli.lintrop("upload", "--folder", "Hosts", winpath(path))
            uploaded = module_id(out)
            if not check(code == 0 and uploaded, "%d B: upload" % size, out + err):
                continue
            code, out, err = cli.lintrop("get-module", "Hosts/" + os.path.basename(path))
            check(code == 0 and module_id(out) == uploaded, "%d B: get-module finds it" % size, out + err)
            target = path + ".downloaded"
            code, out, err = cli.lintrop("download", uploaded, winpath(target))
            check(code == 0 and os.path.exists(target) and cli.sha256(target) == cli.sha256(path),
                  "%d B: the downloaded file equals the uploaded one" % size, out + err)
    finally:
        cli.stop_emulator()
        cli.run([os.path.join(cli.HARNESS, "wine-run"), "reg", "delete", cli.KEY, "/f"])
        shutil.rmtree(cli.WORK, ignore_errors=True)
    return checks.verdict("cli_round_trip")


if __name__ == "__main__":
    sys.exit(main())
