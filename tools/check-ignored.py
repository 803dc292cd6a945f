#!/usr/bin/env python3
"""Fails when the product drops the result of a fallible call silently.

base/ignore.h: every result left unacted on goes through IgnoreFailure, with
the reason beside it. This finds statements that consist of a call whose
result reports success or failure (COM members and properties, the platform
calls the product uses whose answer is a failure code, a BOOL or a wait
result, and the product's own HRESULT helpers that are called for their
effect) and that neither check it nor hand it to IgnoreFailure.

usage: tools/check-ignored.py [ROOT]      (prints each dropped result; exit 1 if any)
       tools/check-ignored.py --self-test  (the check finds each kind of drop)
"""
import os
import re
import sys

PRODUCT = ("base", "standins", "handler", "core", "dialogs", "client", "module", "server", "cli")
SOURCES = (".c", ".cpp", ".h")

# Platform calls whose answer is a failure code, a BOOL or a wait result.
PLATFORM = (
    "VariantClear", "SafeArrayDestroy", "SafeArrayDestroyDescriptor", "SafeArrayUnaccessData",
    "SafeArrayAccessData", "SetErrorInfo", "CoInitialize", "CoInitializeEx", "CreateErrorInfo",
    "RegCloseKey", "RegDeleteTreeW", "RegDeleteValueA", "RegDeleteValueW", "RegSetValueExA", "RegSetValueExW",
    "RegDeleteKeyW", "RegDeleteKeyA", "DeleteFileW", "MoveFileExW", "CloseHandle", "WaitForSingleObject",
    "SetEvent", "ResetEvent", "ReleaseSemaphore", "WriteFile", "WriteConsoleW", "SetConsoleMode", "FlushFileBuffers",
    "closesocket", "ioctlsocket", "connect", "getsockopt", "WSACleanup", "InternetQueryOptionW",
    "InternetSetOptionW", "HttpAddRequestHeadersA", "HttpAddRequestHeadersW", "InternetAutodial",
    "InternetCloseHandle", "DisableThreadLibraryCalls",
)
# COM members called for their effect (the properties: get_, put_, putref_).
COM_MEMBERS = (
    "SetGUID", "SetSource", "SetDescription", "SetHelpFile", "SetHelpContext", "SetProgress",
    "EndElement", "EndBody", "EndEnvelope", "EndHeader", "SignOut", "QueryInterface",
)
# The product's own HRESULT helpers that are called for their effect.
OWN = ("PutProperty", "SetDocumentProperty", "EnsureOnline", "ExceptionBoundary", "Boundary")

LEAD = r"^[ \t]*(?:\}[ \t]*)?(?:(?:if|for|while)[ \t]*\(.*\)[ \t]*|else[ \t]+)?"
TARGET = r"(?:\w+(?:\.|->|::))*"
CALL = re.compile(
    LEAD + TARGET + r"(?P<name>" + "|".join(PLATFORM + OWN) + r")\(|" +
    LEAD + r"(?:\w+(?:\.|->|::))+(?P<member>get_\w+|put_\w+|putref_\w+|" + "|".join(COM_MEMBERS) + r")\(",
    re.M)
# Whatever sits in a comment or string does not count.
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def dropped(text):
    """(line, call) for each statement that drops a fallible call's result."""
    clean = COMMENT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
    found = []
    for m in CALL.finditer(clean):
        # A line that continues an expression (an argument, an operand) is
        # no statement of its own.
        before = clean[:m.start()].rstrip()
        if before and before[-1] in "(,=&|?!<>+-*/%":
            continue
        line = clean.count("\n", 0, m.start()) + 1
        found.append((line, m.group("name") or m.group("member")))
    return found


def check(root):
    wrong = []
    for top in PRODUCT:
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for fn in sorted(files):
                if not fn.endswith(SOURCES):
                    continue
                path = os.path.join(dirpath, fn)
                with open(path, encoding="utf-8", errors="replace") as fh:
                    text = fh.read()
                for line, call in dropped(text):
                    wrong.append(f"{os.path.relpath(path, root)}:{line}: the result of {call} is dropped "
                                 "(check it, or IgnoreFailure with the reason)")
    return wrong


CASES = [
    # (source, dropped calls)
    ("    VariantClear(&v);\n", ["VariantClear"]),
    ("    if (data_) SafeArrayUnaccessData(array_);\n", ["SafeArrayUnaccessData"]),
    ("    create->SetGUID(iid);\n", ["SetGUID"]),
    ("    client->get_SessionID(session_.put());\n", ["get_SessionID"]),
    ("    r.client->SignOut();\n", ["SignOut"]),
    ("    lintrop::Boundary([&] {\n        return S_OK;\n    });\n", ["Boundary"]),
    ("    } else DeleteFileW(path);\n", ["DeleteFileW"]),
    ("    IgnoreFailure(VariantClear(&v));  // owned\n", []),
    ("    lintrop::IgnoreFailure(r.client->SignOut());\n", []),
    ("    RETURN_IF_FAILED(create->SetGUID(iid));\n", []),
    ("    HRESULT hr = client->get_SessionID(s.put());\n", []),
    ("    if (FAILED(SetEvent(e))) return E_FAIL;\n", []),
    ("    return connector->put_Property(n.get(), v);\n", []),
    ("    // VariantClear(&v); in a comment\n", []),
    ("    p->Release();\n    p->AddRef();\n", []),
    ("    lintrop::IgnoreFailure(\n        WriteFile(h, b, n, &w, nullptr));\n", []),
    ("    RETURN_IF_FAILED(Call(a,\n        other.put_void()));\n", []),
]


def self_test():
    failures = 0
    for source, expected in CASES:
        got = [call for _, call in dropped(source)]
        if got != expected:
            failures += 1
            print(f"FAIL {source.strip()!r}: found {got}, expected {expected}")
    print(f"{len(CASES)} case(s), {failures} failure(s)")
    return 1 if failures else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    wrong = check(root)
    for w in wrong:
        print(w)
    if not wrong:
        print("ignored results: every one goes through IgnoreFailure")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
