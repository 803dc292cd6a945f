"""Test certificates, made with openssl by the test run.

In <dir>: ca.pem/ca.der/ca.key (the test CA, trusted in the test prefix),
server.pem/server.key (for "localhost", signed by the CA) and
untrusted.pem/untrusted.key (self-signed "localhost": no one trusts it).
Made once per build directory; a lock on the folder itself keeps parallel
callers apart. A folder that holds them all is only read: nothing is written
into it (a build folder, a shared CA).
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


def _complete(directory):
    return all(os.path.exists(os.path.join(directory, f)) for f in FILES)


def ensure(directory):
    if _complete(directory):
        return directory
    os.makedirs(directory, exist_ok=True)
    lock = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not _complete(directory):
            _make(directory)
        return directory
    finally:
        os.close(lock)


def _make(d):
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
    # The last file appears whole, so a caller that finds every file without
    # taking the lock reads no half-written one.
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "825",
             "-keyout", "untrusted.key", "-out", "untrusted.pem.part", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=DNS:localhost", cwd=d)
    for name in FILES:
        if name.endswith(".key"):
            os.chmod(os.path.join(d, name), 0o600)
    os.replace(os.path.join(d, "untrusted.pem.part"), os.path.join(d, "untrusted.pem"))
