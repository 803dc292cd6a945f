"""Starting the emulator for a test or a demo: on free ports, detached from
the caller's output, ready once its ports file exists; stopped by its pid.

    with Emulator(workdir) as emu:          # or emu.start() ... emu.stop()
        emu.ports["http"], emu.ports["altivo_url_secure"], emu.ca

State lives in `workdir`: emulator.db, ports.json, emulator.log, certs/.
"""
import json
import os
import signal
import subprocess
import sys
import time

EMULATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "emulator.py")
START_TIMEOUT = 60


class Emulator:
    def __init__(self, workdir, db=None, cert_dir=None, args=(), http_port=0, https_port=0):
        self.workdir = os.path.abspath(workdir)
        self.http_port = http_port
        self.https_port = https_port
        self.db = os.path.abspath(db or os.path.join(self.workdir, "emulator.db"))
        self.cert_dir = os.path.abspath(cert_dir or os.path.join(self.workdir, "certs"))
        self.ports_file = os.path.join(self.workdir, "ports.json")
        self.log_file = os.path.join(self.workdir, "emulator.log")
        self.args = list(args)
        self.process = None
        self.ports = None

    @property
    def ca(self):
        return os.path.join(self.cert_dir, "ca.pem")

    def command(self):
        return [sys.executable, os.path.normpath(EMULATOR), "serve", "--db", self.db, "--http-port",
                str(self.http_port), "--https-port", str(self.https_port), "--ports-file", self.ports_file,
                "--cert-dir", self.cert_dir, "--log", self.log_file] + self.args

    def start(self):
        if not os.path.isdir(self.workdir):
            os.makedirs(self.workdir, mode=0o700)
        try:
            os.remove(self.ports_file)
        except FileNotFoundError:
            pass
        # Detached from the caller's output: CTest waits for every process
        # that holds its pipes.
        with os.fdopen(os.open(self.log_file, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600), "ab") as log:
            self.process = subprocess.Popen(self.command(), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                            start_new_session=True, close_fds=True)
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if os.path.exists(self.ports_file):
                with open(self.ports_file) as f:
                    self.ports = json.load(f)
                return self.ports
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("the emulator did not start%s; see %s" % (self._last_error(), self.log_file))

    def _last_error(self):
        """": " and the last error the log holds, if any."""
        try:
            with open(self.log_file, encoding="utf-8", errors="replace") as f:
                errors = [line.split(" ERROR ", 1)[1].strip() for line in f if " ERROR " in line]
        except OSError:
            return ""
        return ": " + errors[-1] if errors else ""

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()


def running(ports_file):
    """The ports `ports_file` holds when a live emulator serves that file."""
    try:
        with open(ports_file) as f:
            ports = json.load(f)
        pid = int(ports["pid"])
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            cmdline = f.read().split(b"\0")
    except (OSError, ValueError, KeyError, TypeError):
        return None
    return ports if b"serve" in cmdline and os.fsencode(ports_file) in cmdline else None


def running_pid(ports_file):
    """The pid in `ports_file` when it is a live emulator serving that file."""
    ports = running(ports_file)
    return None if ports is None else int(ports["pid"])


def stop_detached(ports_file):
    pid = running_pid(ports_file)
    if pid is None:
        return False
    os.kill(pid, signal.SIGTERM)
    for _ in range(300):
        if running_pid(ports_file) is None:
            return True
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    return True
