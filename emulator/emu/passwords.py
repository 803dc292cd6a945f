"""Salted slow password hashes: "pbkdf2_sha256$ITERATIONS$SALT$HASH" (base64).
The iteration count travels with each hash, so it can grow without
invalidating stored accounts."""
import base64
import hashlib
import hmac
import os

ITERATIONS = 200_000
_SCHEME = "pbkdf2_sha256"


def _derive(password, salt, iterations):
    return hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, iterations)


def make(password):
    salt = os.urandom(16)
    digest = _derive(password, salt, ITERATIONS)
    return "$".join((_SCHEME, str(ITERATIONS), base64.b64encode(salt).decode(), base64.b64encode(digest).decode()))


def check(password, stored):
    """True when `password` matches `stored`; None for `stored` spends the same
    time, so an unknown account answers as slowly as a wrong password."""
    if stored is None:
        _derive(password, b"\0" * 16, ITERATIONS)
        return False
    try:
        scheme, iterations, salt, digest = stored.split("$")
        if scheme != _SCHEME:
            return False
        expected = base64.b64decode(digest)
        actual = _derive(password, base64.b64decode(salt), int(iterations))
    except (ValueError, TypeError):
        return False
    return hmac.compare_digest(actual, expected)
