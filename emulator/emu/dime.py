"""DIME message framing (draft-nielsen-dime-02).

A record: VERSION (5 bits, 1), MB, ME, CF, TYPE_T (4 bits), 4 reserved bits,
OPTIONS_LENGTH (16), ID_LENGTH (16), TYPE_LENGTH (16), DATA_LENGTH (32),
big-endian, then options, id, type and data, each padded to 4 bytes.
"""
import base64
import struct

VERSION = 1
TNF_UNCHANGED = 0
TNF_MEDIA_TYPE = 1
TNF_URI = 2
TNF_UNKNOWN = 3
TNF_NONE = 4

TNF_NAMES = {"unchanged": TNF_UNCHANGED, "media": TNF_MEDIA_TYPE, "media-type": TNF_MEDIA_TYPE,
             "uri": TNF_URI, "unknown": TNF_UNKNOWN, "none": TNF_NONE}

SOAP_ENVELOPE_TYPE = "http://schemas.xmlsoap.org/soap/envelope/"


def _pad(data):
    return data + b"\0" * (-len(data) % 4)


def record(data, *, mb=False, me=False, cf=False, tnf=TNF_MEDIA_TYPE, type_="", id_="", options=b""):
    """One record, padded."""
    type_b = type_.encode("utf-8") if isinstance(type_, str) else type_
    id_b = id_.encode("utf-8") if isinstance(id_, str) else id_
    first = (VERSION << 3) | (mb << 2) | (me << 1) | int(cf)
    second = (tnf & 0x0F) << 4
    head = struct.pack(">BBHHHI", first, second, len(options), len(id_b), len(type_b), len(data))
    return head + _pad(options) + _pad(id_b) + _pad(type_b) + _pad(data)


def _payload(desc):
    if "data_b64" in desc:
        return base64.b64decode(desc["data_b64"])
    data = desc.get("data", "")
    return data.encode(desc.get("encoding", "utf-8")) if isinstance(data, str) else bytes(data)


def _tnf(value, default):
    if value is None:
        return default
    return TNF_NAMES[value] if isinstance(value, str) else int(value)


def message(records):
    """A DIME message from record descriptions.

    Each description: data / data_b64, type, tnf ("uri", "media", "unknown",
    "none" or a number), id, options_b64, chunk (payload bytes per chunk
    record; 0 = one record). The first record defaults to the SOAP envelope
    type (absolute URI); the others to media type "application/octet-stream".
    """
    out = []
    for index, desc in enumerate(records):
        first_record = index == 0
        data = _payload(desc)
        type_ = desc.get("type", SOAP_ENVELOPE_TYPE if first_record else "application/octet-stream")
        tnf = _tnf(desc.get("tnf"), TNF_URI if first_record else TNF_MEDIA_TYPE)
        id_ = desc.get("id", "")
        options = base64.b64decode(desc.get("options_b64", ""))
        chunk = int(desc.get("chunk", 0))
        pieces = [data[i:i + chunk] for i in range(0, len(data), chunk)] if chunk > 0 and data else [data]
        for n, piece in enumerate(pieces):
            last_piece = n == len(pieces) - 1
            out.append(dict(data=piece,
                            cf=not last_piece,
                            # Continuation chunks carry no type and no id.
                            tnf=tnf if n == 0 else TNF_UNCHANGED,
                            type_=type_ if n == 0 else "",
                            id_=id_ if n == 0 else "",
                            options=options if n == 0 else b""))
    blob = b""
    for i, r in enumerate(out):
        blob += record(mb=(i == 0), me=(i == len(out) - 1), **r)
    return blob
