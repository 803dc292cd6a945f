"""Scriptable HTTP(S) test service: records raw requests, plays scripted replies.

Modules: server (listeners, raw request reading, state), replies (reply
description -> bytes on the wire), control (the /_control/ endpoints),
peers (other servers started beside it, such as the SOAP::Lite peer). The
DIME framing and the test CA are the service emulator's (emulator/emu/dime.py,
certs.py): service.py puts the emulator's folder on the import path.
"""
