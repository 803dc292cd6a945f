#!/usr/bin/env python3
"""The scriptable test service (see README.md).

  service.py start BUILD   make certificates, start the service in the
                           background, wait until BUILD/service/ports.json exists
  service.py stop BUILD    stop the service started for BUILD
  service.py certs BUILD   only make the certificates (BUILD/service/certs)
  service.py serve DIR     run in the foreground (what start runs)
"""
import json
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# The test CA and the DIME framing are the emulator's.
sys.path.insert(0, os.path.join(HERE, os.pardir, os.pardir, "emulator"))

from emu import certs  # noqa: E402
from testservice import peers, server  # noqa: E402


def state_dir(build):
    return os.path.join(os.path.abspath(build), "service")


def ports_file(directory):
    return os.path.join(directory, "ports.json")


def _running_pid(directory):
    """The pid of a service serving `directory`, if one is alive."""
    try:
        with open(ports_file(directory)) as f:
            pid = int(json.load(f)["pid"])
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            cmdline = f.read().split(b"\0")
    except (OSError, ValueError, KeyError):
        return None
    if b"serve" in cmdline and directory.encode() in cmdline:
        return pid
    return None


def serve(directory):
    cert_dir = certs.ensure(os.path.join(directory, "certs"))
    state = server.State()
    listeners = [
        server.Listener("http", state),
        server.Listener("https", state, server.tls_context(os.path.join(cert_dir, "server.pem"),
                                                           os.path.join(cert_dir, "server.key"))),
        server.Listener("https_untrusted", state,
                        server.tls_context(os.path.join(cert_dir, "untrusted.pem"),
                                           os.path.join(cert_dir, "untrusted.key"))),
    ]
    server.serve(listeners)
    log = open(os.path.join(directory, "peers.log"), "ab")
    soaplite, soaplite_port = peers.start_soaplite(directory, log)

    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))

    ports = {listener.name: listener.port for listener in listeners}
    if soaplite_port:
        ports["soaplite"] = soaplite_port
    ports["pid"] = os.getpid()
    tmp = ports_file(directory) + ".tmp"
    with open(tmp, "w") as f:
        json.dump(ports, f)
    os.replace(tmp, ports_file(directory))
    try:
        while not stopping:
            signal.pause()
    finally:
        peers.stop(soaplite)
        try:
            os.remove(ports_file(directory))
        except OSError:
            pass


def stop(directory):
    pid = _running_pid(directory)
    if pid is None:
        return 0
    os.kill(pid, signal.SIGTERM)
    for _ in range(200):
        if _running_pid(directory) is None:
            return 0
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    return 0


def start(directory):
    stop(directory)
    os.makedirs(directory, exist_ok=True)
    certs.ensure(os.path.join(directory, "certs"))
    try:
        os.remove(ports_file(directory))
    except OSError:
        pass
    # Detached, with no handle on the caller's output: CTest waits for every
    # process that holds its pipes.
    with open(os.path.join(directory, "service.log"), "ab") as log:
        child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", directory],
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                 start_new_session=True, close_fds=True)
    for _ in range(600):
        if os.path.exists(ports_file(directory)):
            with open(ports_file(directory)) as f:
                print(f.read())
            return 0
        if child.poll() is not None:
            break
        time.sleep(0.05)
    sys.stderr.write("the test service did not start; see %s\n" % os.path.join(directory, "service.log"))
    return 1


def main(argv):
    if len(argv) != 3 or argv[1] not in ("start", "stop", "certs", "serve"):
        sys.stderr.write(__doc__)
        return 2
    command, target = argv[1], argv[2]
    if command == "serve":
        serve(os.path.abspath(target))
        return 0
    directory = state_dir(target)
    if command == "certs":
        certs.ensure(os.path.join(directory, "certs"))
        return 0
    return start(directory) if command == "start" else stop(directory)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
