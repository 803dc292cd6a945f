"""The test CA and certificate maker and the DIME framing, shared with the
scriptable test service (tests/service), which takes them from here."""
from . import certs, dime  # noqa: F401
