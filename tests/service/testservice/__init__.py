"""Scriptable HTTP(S) test service: records raw requests, plays scripted replies.

Modules: server (listeners, raw request reading, state), replies (reply
description -> bytes on the wire), dime (DIME message framing), control
(the /_control/ endpoints), certs (test CA and server certificates),
peers (other servers started beside it, such as the SOAP::Lite peer).
"""
