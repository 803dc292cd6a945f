"""Test certificates, made with openssl by the test run.

In <dir>: ca.pem/ca.der/ca.key (the test CA, trusted in the test prefix),
server.pem/server.key (for "localhost", signed by the CA) and
untrusted.pem/untrusted.key (self-signed "localhost": no one trusts it).
Made once per build directory; a lock keeps parallel callers apart.
"""
import fcntl
import os
import subprocess

FILES = ("ca.pem", "ca.der", "ca.key", "server.pem", "server.key", "untrusted.pem", "untrusted.key")

SERVER_EXTENSIONS = """basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost
"""


def _openssl(*args, cwd):
    subprocess.run(("openssl",) + args, cwd=cwd, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def ensure(directory):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if all(os.path.exists(os.path.join(directory, f)) for f in FILES):
            return directory
        d = directory
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3650",
                 "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=Lintrop Test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
        _openssl("x509", "-in", "ca.pem", "-outform", "der", "-out", "ca.der", cwd=d)
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-sha256",
                 "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost", cwd=d)
        with open(os.path.join(d, "server.ext"), "w") as ext:
            ext.write(SERVER_EXTENSIONS)
        _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-sha256", "-days", "825", "-extfile", "server.ext",
                 "-out", "server.pem", cwd=d)
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "825",
                 "-keyout", "untrusted.key", "-out", "untrusted.pem", "-subj", "/CN=localhost",
                 "-addext", "subjectAltName=DNS:localhost", cwd=d)
        return directory
