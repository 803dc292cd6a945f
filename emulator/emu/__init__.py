"""A local stand-in for the Corvane document and resource service.

Modules: db (SQLite schema, connections, one transaction a request),
xmlsafe (request parsing without DTDs or entities), soap (envelopes,
parameters, faults), passwords (salted slow hashes), ops_account,
ops_modules, ops_resources (the operations), server (HTTP/HTTPS
listeners), seed (demo data), launcher (start/stop on free ports),
dime (DIME message framing), certs (the test CA and server certificates,
also the scriptable test service's).
"""
