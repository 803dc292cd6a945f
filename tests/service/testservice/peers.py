"""Servers started beside the test service: other SOAP stacks that no one
here wrote, so that requests and replies are checked against them too.

The SOAP::Lite peer (soaplite/peer.pl, Debian's libsoap-lite-perl) is
started when Perl finds SOAP::Lite; its port is written to <dir>/soaplite.port.
"""
import os
import subprocess
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _has_soap_lite():
    return subprocess.run(["perl", "-MSOAP::Transport::HTTP", "-e", "1"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def start_soaplite(directory, log):
    """Returns (process, port) or (None, None) when SOAP::Lite is missing (the
    tests that need the peer then fail, saying how to install it)."""
    if not _has_soap_lite():
        log.write(b"no SOAP::Lite peer: install libsoap-lite-perl (make deps)\n")
        log.flush()
        return None, None
    port_file = os.path.join(directory, "soaplite.port")
    if os.path.exists(port_file):
        os.remove(port_file)
    process = subprocess.Popen(["perl", os.path.join(HERE, "soaplite", "peer.pl"), port_file],
                               stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    for _ in range(300):
        if os.path.exists(port_file):
            with open(port_file) as f:
                text = f.read().strip()
            if text:
                return process, int(text)
        if process.poll() is not None:
            return None, None
        time.sleep(0.05)
    process.terminate()
    return None, None


def stop(process):
    if process is not None and process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
