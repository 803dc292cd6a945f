"""TLS listeners on 127.0.0.1 whose certificates each fail one check:

  wronghost  issued by the build's test CA (trusted in the prefix) for another host name
  expired    issued by the test CA for localhost, valid only in the past

usage: tlspeers.py BUILD DIR   makes the certificates in DIR, serves, writes
DIR/ports.json ({"wronghost": P, "expired": P}) once listening; runs until killed.
A connection is shaken hands with and closed: no request ever gets an answer.
"""
import datetime
import json
import os
import socket
import ssl
import sys
import threading

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def issue(ca_cert, ca_key, name, not_before, not_after, directory, stem):
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)]))
            .issuer_name(ca_cert.subject)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(not_before)
            .not_valid_after(not_after)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .add_extension(x509.SubjectAlternativeName([x509.DNSName(name)]), critical=False)
            .sign(ca_key, hashes.SHA256()))
    pem, keyfile = os.path.join(directory, stem + ".pem"), os.path.join(directory, stem + ".key")
    with open(pem, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(keyfile, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                                  serialization.NoEncryption()))
    return pem, keyfile


def serve(listener, context):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=shake, args=(conn, context), daemon=True).start()


def shake(conn, context):
    try:
        with context.wrap_socket(conn, server_side=True) as tls:
            tls.recv(1)
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def main(build, directory):
    certs = os.path.join(build, "service", "certs")
    with open(os.path.join(certs, "ca.pem"), "rb") as f:
        ca_cert = x509.load_pem_x509_certificate(f.read())
    with open(os.path.join(certs, "ca.key"), "rb") as f:
        ca_key = serialization.load_pem_private_key(f.read(), password=None)
    now = datetime.datetime.now(datetime.timezone.utc)
    day = datetime.timedelta(days=1)
    kinds = {
        "wronghost": ("elsewhere.invalid", now - day, now + 30 * day),
        "expired": ("localhost", now - 60 * day, now - 30 * day),
    }
    ports = {}
    for stem, (name, start, end) in kinds.items():
        pem, key = issue(ca_cert, ca_key, name, start, end, directory, stem)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pem, key)
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        ports[stem] = listener.getsockname()[1]
        threading.Thread(target=serve, args=(listener, context), daemon=True).start()
    with open(os.path.join(directory, "ports.json.tmp"), "w") as f:
        json.dump(ports, f)
    os.rename(os.path.join(directory, "ports.json.tmp"), os.path.join(directory, "ports.json"))
    threading.Event().wait()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
