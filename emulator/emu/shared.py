"""What the emulator takes from the test service beside it: the test CA and
certificate maker and the DIME framing."""
import os
import sys

_SERVICE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tests", "service")
sys.path.insert(0, os.path.normpath(_SERVICE_DIR))

from testservice import certs, dime  # noqa: E402,F401
