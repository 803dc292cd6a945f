"""Folders, modules, the module service address and the module's chunks.

A module's file is the concatenation of its chunks' data in the order its
chunk list names them (chunk_order, space separated IDs); each chunk's check
value is verified against its data before anything is stored.
"""
import base64
import binascii
import datetime
import hashlib
import os
import re
import secrets
import tempfile

from .context import log, operation
from .soap import (NS_MODULE, NS_SERVICE, Fault, client_fault, element, node_xml, raw, resource_not_found)

MAX_SEGMENT = 255
MAX_DEPTH = 32
MAX_PROPERTIES = 256 * 1024
_BAD_SEGMENT = re.compile(r"[\x00-\x1f]")
_CHUNK_ID = re.compile(r"^[^\s'<>&\"]{1,128}$")
_MODULE_TYPE = re.compile(r"^[A-Za-z0-9_.\-]{1,128}$")


def check_value(data):
    """The chunk check value: base64 of the first 96 bits of SHA-256."""
    return base64.b64encode(hashlib.sha256(data).digest()[:12]).decode("ascii")


def _iso(timestamp):
    return datetime.datetime.fromtimestamp(timestamp, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


# -- folders -----------------------------------------------------------------

def folder_segments(text):
    """A folder path ("A/B", "\\A\\B", "/A/B/") as its segments."""
    segments = [s for s in text.replace("\\", "/").split("/") if s != ""]
    if len(segments) > MAX_DEPTH:
        raise client_fault("Folder path is nested too deeply.")
    for s in segments:
        if s in (".", "..") or len(s) > MAX_SEGMENT or _BAD_SEGMENT.search(s):
            raise client_fault("Folder path has an invalid part: %r." % s)
    return segments


def ensure_folder(conn, account, path):
    """The id of folder `path` ("A/B"), made with its parents when missing."""
    parts = path.split("/") if path else []
    folder_id = None
    for depth in range(len(parts) + 1):
        sub = "/".join(parts[:depth])
        conn.execute("INSERT OR IGNORE INTO folders (account_id, path) VALUES (?, ?)", (account, sub))
        folder_id = conn.execute("SELECT id FROM folders WHERE account_id = ? AND path = ?",
                                 (account, sub)).fetchone()[0]
    return folder_id


def _existing_folder(conn, account, text):
    path = "/".join(folder_segments(text))
    if not path:
        raise client_fault("The root folder cannot be renamed or deleted.")
    row = conn.execute("SELECT id, path FROM folders WHERE account_id = ? AND path = ?", (account, path)).fetchone()
    if row is None:
        raise resource_not_found("Folder %s" % path)
    return path


def _descendants(path):
    return "path = ? OR substr(path, 1, ?) = ?", (path, len(path) + 1, path + "/")


@operation(NS_SERVICE, "RenameFolder", write=True)
def rename_folder(ctx, op):
    op.check_names({"SessionID", "FolderPath", "NewName"})
    account = ctx.account(op)
    old = _existing_folder(ctx.conn, account, op.text("FolderPath"))
    new_name = op.text("NewName")
    if folder_segments(new_name) != [new_name]:
        raise client_fault("A folder's new name is one path segment.")
    new = "/".join(old.split("/")[:-1] + [new_name])
    if ctx.conn.execute("SELECT 1 FROM folders WHERE account_id = ? AND path = ?", (account, new)).fetchone():
        raise Fault("q0:FolderExists", "A folder %s already exists." % new)
    where, args = _descendants(old)
    ctx.conn.execute("UPDATE folders SET path = ? || substr(path, ?) WHERE account_id = ? AND (%s)" % where,
                     (new, len(old) + 1, account) + args)
    return ""


@operation(NS_SERVICE, "DeleteFolder", write=True)
def delete_folder(ctx, op):
    op.check_names({"SessionID", "FolderPath"})
    account = ctx.account(op)
    path = _existing_folder(ctx.conn, account, op.text("FolderPath"))
    where, args = _descendants(path)
    # Modules and their chunks go with their folders (foreign keys cascade).
    ctx.conn.execute("DELETE FROM folders WHERE account_id = ? AND (%s)" % where, (account,) + args)
    return ""


# -- modules -----------------------------------------------------------------

def _module_name(text):
    if text == "" or len(text) > MAX_SEGMENT or "/" in text or "\\" in text or _BAD_SEGMENT.search(text):
        raise client_fault("Invalid module name: %r." % text)
    return text


def _module_type(text):
    if not _MODULE_TYPE.match(text):
        raise client_fault("Invalid module type: %r." % text)
    return text


def create_module(conn, account, module_type, name, folder_text, now):
    folder_id = ensure_folder(conn, account, "/".join(folder_segments(folder_text)))
    if conn.execute("SELECT 1 FROM modules WHERE folder_id = ? AND name = ?", (folder_id, name)).fetchone():
        raise Fault("q0:ModuleExists", "A module named %s already exists in that folder." % name)
    module_id = secrets.token_hex(10)
    conn.execute("INSERT INTO modules (id, account_id, folder_id, name, type, created, modified)"
                 " VALUES (?, ?, ?, ?, ?, ?, ?)", (module_id, account, folder_id, name, module_type, now, now))
    return module_id


_MODULE_QUERY = ("SELECT m.*, f.path AS folder, (SELECT count(*) FROM chunks c WHERE c.module_id = m.id) AS chunks"
                 " FROM modules m JOIN folders f ON f.id = m.folder_id")


def module_by_id(conn, account, module_id):
    row = conn.execute(_MODULE_QUERY + " WHERE m.id = ? AND m.account_id = ?", (module_id, account)).fetchone()
    if row is None:
        raise resource_not_found("Module %s" % module_id)
    return row


def _module_by_path_or_id(conn, account, text):
    row = conn.execute(_MODULE_QUERY + " WHERE m.id = ? AND m.account_id = ?", (text, account)).fetchone()
    if row is not None:
        return row
    segments = folder_segments(text)
    if segments:
        row = conn.execute(_MODULE_QUERY + " WHERE m.account_id = ? AND f.path = ? AND m.name = ?",
                           (account, "/".join(segments[:-1]), segments[-1])).fetchone()
    if row is None:
        raise resource_not_found("Module %s" % text)
    return row


def module_path(row):
    """"/Folder/Sub/Name" of a row of _MODULE_QUERY."""
    return "/" + "/".join(p for p in (row["folder"], row["name"]) if p)


def modules_named(conn, text, email=None):
    """The rows (of every account, or of the account `email`) of the module
    whose ID is `text`, else of the modules at the path `text` ("Folder/Name")."""
    account = " AND m.account_id = (SELECT id FROM accounts WHERE email = ?)" if email is not None else ""
    extra = (email,) if email is not None else ()
    rows = conn.execute(_MODULE_QUERY + " WHERE m.id = ?" + account, (text,) + extra).fetchall()
    if rows:
        return rows
    segments = folder_segments(text)
    if not segments:
        return []
    return conn.execute(_MODULE_QUERY + " WHERE f.path = ? AND m.name = ?" + account + " ORDER BY m.account_id",
                        ("/".join(segments[:-1]), segments[-1]) + extra).fetchall()


def modules_of(conn, account):
    """The account's modules by folder path and name."""
    return conn.execute(_MODULE_QUERY + " WHERE m.account_id = ? ORDER BY f.path, m.name", (account,)).fetchall()


def module_xml(row):
    path = module_path(row)
    parts = [element("ModuleId", row["id"]), element("Name", row["name"]), element("ModuleType", row["type"]),
             element("Folder", row["folder"]), element("Path", path), element("Size", row["size"]),
             element("ChunkCount", row["chunks"]), element("Created", _iso(row["created"])),
             element("Modified", _iso(row["modified"])), element("ProcessCount", row["process_count"])]
    if row["processed_digest"]:
        parts.append(element("ProcessedDigest", row["processed_digest"]))
    if row["properties"]:
        parts.append(element("Properties", raw(row["properties"])))
    return "".join(parts)


@operation(NS_SERVICE, "CreateModule", write=True)
def create_module_op(ctx, op):
    op.check_names({"SessionID", "ModuleType", "ModuleName", "Folder"})
    account = ctx.account(op)
    module_id = create_module(ctx.conn, account, _module_type(op.text("ModuleType")),
                              _module_name(op.text("ModuleName")), op.text("Folder", required=False), ctx.now)
    log.info("CreateModule %s", module_id)
    return element("Module", raw(module_xml(module_by_id(ctx.conn, account, module_id))))


@operation(NS_SERVICE, "GetModule")
def get_module(ctx, op):
    op.check_names({"SessionID", "PathOrID"})
    account = ctx.account(op)
    row = _module_by_path_or_id(ctx.conn, account, op.text("PathOrID"))
    return element("GetModuleResult", raw(module_xml(row)))


@operation(NS_SERVICE, "DeleteModule", write=True)
def delete_module(ctx, op):
    op.check_names({"SessionID", "ModuleIDList"})
    account = ctx.account(op)
    id_list = op.child("ModuleIDList")
    if id_list is None:
        raise client_fault("DeleteModule needs the element ModuleIDList.")
    for item in id_list:
        if item.tag.rsplit("}", 1)[-1] != "string" or len(item):
            raise client_fault("ModuleIDList holds string elements only.")
        module_by_id(ctx.conn, account, item.text or "")
        ctx.conn.execute("DELETE FROM modules WHERE id = ?", (item.text,))
    return ""


def _module_request(ctx, op, tail=False):
    """The module a "SessionID, ModuleID[, node]" request names, and the
    trailing node when `tail` allows one."""
    op.check_names({"SessionID", "ModuleID"}, tail=tail)
    account = ctx.account(op)
    row = module_by_id(ctx.conn, account, op.text("ModuleID", max_length=128))
    return row, (op.tail({"SessionID", "ModuleID"}) if tail else None)


@operation(NS_SERVICE, "SetModule", write=True)
def set_module(ctx, op):
    row, node = _module_request(ctx, op, tail=True)
    if node is None:
        raise client_fault("SetModule needs the module node after ModuleID.")
    text = node_xml(node)
    if len(text) > MAX_PROPERTIES:
        raise client_fault("The module node is too large.")
    ctx.conn.execute("UPDATE modules SET properties = ?, modified = ? WHERE id = ?", (text, ctx.now, row["id"]))
    return ""


@operation(NS_SERVICE, "TriggerProcess", write=True)
def trigger_process(ctx, op):
    row, _ = _module_request(ctx, op)
    # The processing this service offers: checking the stored file whole.
    digest = hashlib.sha256()
    for piece in file_pieces(ctx.conn, row["id"]):
        digest.update(piece)
    digest = digest.hexdigest()
    ctx.conn.execute("UPDATE modules SET process_count = process_count + 1, processed_digest = ? WHERE id = ?",
                     (digest, row["id"]))
    return ""


@operation(NS_SERVICE, "CreateModuleInteractive", write=True)
def create_module_interactive(ctx, op):
    op.check_names({"SessionID", "ModuleType", "ModuleName", "Folder", "ReturnURL"})
    account = ctx.account(op)
    module_type = _module_type(op.text("ModuleType"))
    name = _module_name(op.text("ModuleName"))
    folder = "/".join(folder_segments(op.text("Folder", required=False)))
    return_url = op.text("ReturnURL", required=False, max_length=2048)
    if return_url and not re.match(r"^https?://", return_url, re.IGNORECASE):
        raise client_fault("ReturnURL must be an http or https URL.")
    token = secrets.token_urlsafe(18)
    ctx.conn.execute("INSERT INTO interactive (token, account_id, module_type, module_name, folder, return_url,"
                     " created) VALUES (?, ?, ?, ?, ?, ?, ?)",
                     (token, account, module_type, name, folder, return_url, ctx.now))
    return element("CreateModuleInteractiveResult", "%s/interactive/%s" % (ctx.base_url, token))


def complete_interactive(conn, token, now):
    """The page behind a CreateModuleInteractive URL: creates the module once.
    Returns (module id, return URL) or None for an unknown token."""
    row = conn.execute("SELECT * FROM interactive WHERE token = ?", (token,)).fetchone()
    if row is None:
        return None
    module_id = row["module_id"]
    if module_id is None:
        module_id = create_module(conn, row["account_id"], row["module_type"], row["module_name"], row["folder"], now)
        conn.execute("UPDATE interactive SET module_id = ? WHERE token = ?", (module_id, token))
    return module_id, row["return_url"]


@operation(NS_SERVICE, "GetModuleAPI")
def get_module_api(ctx, op):
    op.check_names({"SessionID", "ModuleType"})
    ctx.account(op)
    module_type = _module_type(op.text("ModuleType"))
    return element("ServiceApi", raw(element("URL", ctx.base_url + "/module.asmx"),
                                     element("ModuleType", module_type)))


# -- module data -------------------------------------------------------------

def stored_order(row):
    return row["chunk_order"].split()


def file_pieces(conn, module_id):
    """The module's file as its chunks' data in list order, one chunk read at
    a time (a module may be gigabytes)."""
    row = conn.execute("SELECT chunk_order FROM modules WHERE id = ?", (module_id,)).fetchone()
    for chunk_id in row["chunk_order"].split():
        yield conn.execute("SELECT data FROM chunks WHERE module_id = ? AND chunk_id = ?",
                           (module_id, chunk_id)).fetchone()["data"]


def rebuild(conn, module_id):
    """The module's file: its chunks' data in list order."""
    return b"".join(file_pieces(conn, module_id))


def _local(tag):
    return tag.rsplit("}", 1)[-1]


def _in_module_ns(child, name):
    return child.tag == "{%s}%s" % (NS_MODULE, name)


def _chunk_list_xml(conn, row, with_data, wanted=None):
    order = stored_order(row)
    listed = []
    seen = set()
    for chunk_id in order:
        if chunk_id not in seen:
            seen.add(chunk_id)
            listed.append(chunk_id)
    # Check values for all; data only for the chunks the reply carries, one
    # row at a time (a list asking for a few chunks of a large module reads
    # only those).
    crcs = {r["chunk_id"]: r["crc"] for r in conn.execute("SELECT chunk_id, crc FROM chunks WHERE module_id = ?",
                                                          (row["id"],))}
    parts = [element("m:Order", " ".join(order))]
    for chunk_id in listed:
        if wanted is not None and chunk_id not in wanted:
            continue
        inner = element("m:DataCRC", crcs[chunk_id])
        if with_data:
            data = conn.execute("SELECT data FROM chunks WHERE module_id = ? AND chunk_id = ?",
                                (row["id"], chunk_id)).fetchone()["data"]
            inner += "<m:Data>" + base64.b64encode(data).decode("ascii") + "</m:Data>"
        parts.append(element("m:Chunk", raw(inner), {"ID": chunk_id}))
    attrs = {"m:Size": row["size"]}
    if row["algorithm"]:
        attrs = {"m:Algorithm": row["algorithm"], "m:Size": row["size"]}
    return element("m:ChunkList", raw(*parts), attrs)


@operation(NS_MODULE, "GetModuleDetails")
def get_module_details(ctx, op):
    row, _ = _module_request(ctx, op)
    return _chunk_list_xml(ctx.conn, row, with_data=False)


@operation(NS_MODULE, "GetModuleData")
def get_module_data(ctx, op):
    row, asked = _module_request(ctx, op, tail=True)
    wanted = None
    if asked is not None:
        wanted = {c.get("ID") for c in asked if _in_module_ns(c, "Chunk")}
    return _chunk_list_xml(ctx.conn, row, with_data=True, wanted=wanted)


# -- SetModuleData's intake ---------------------------------------------------
#
# The chunk list of a SetModuleData request is taken in as the body arrives:
# each chunk's data is decoded as it is read, checked against its check value
# when its element ends and written to a spool file on disk beside the
# database; the request's transaction then stores the chunks from there, one
# at a time. What a tree of the whole list would have refused, and in what
# order, is kept as it was: the first fault in document order waits until the
# operation would have read the list.

_B64_LETTERS = re.compile(r"[A-Za-z0-9+/]*")
_B64_TEXT = re.compile(r"([A-Za-z0-9+/]*)(=*)")
_DECODE_AT = 1 << 20
_CHUNK_LIST_OWNERS = {"SessionID", "ModuleID"}
_SET_MODULE_DATA = "{%s}SetModuleData" % NS_MODULE
# What a chunk list may hold in memory while its data goes to the spool: the
# component's largest file (3056 MiB) makes some 50 000 chunks at most, and a
# body may be gigabytes.
MAX_CHUNKS = 1 << 18
MAX_ORDER_TEXT = 8 << 20


class _Stripped:
    """Character data taken piece by piece as str.strip() would leave it
    whole: `add(core)` is called with what lies between the leading and
    trailing white space; white space inside marks it `gapped`."""

    def __init__(self):
        self.started = False
        self.pending_space = False
        self.gapped = False

    def feed(self, text):
        if self.gapped or not text:
            return
        if not self.started:
            text = text.lstrip()
            if not text:
                return
            self.started = True
        core = text.rstrip()
        if core:
            if self.pending_space:
                self.gapped = True
                return
            self.add(core)
        self.pending_space = len(core) < len(text)

    def add(self, core):
        raise NotImplementedError


class _CheckText(_Stripped):
    """A chunk's DataCRC text, kept only as long as it could still match."""
    LIMIT = 64

    def __init__(self):
        super().__init__()
        self.text = ""

    def add(self, core):
        if len(self.text) <= self.LIMIT:
            self.text += core[:self.LIMIT + 1]

    def matches(self, computed):
        # Lower case never shortens a text: one longer than the limit cannot match.
        return not self.gapped and len(self.text) <= self.LIMIT and self.text.lower() == computed.lower()


class _Base64Text(_Stripped):
    """A chunk's Data text decoded as it arrives, to the result of
    base64.b64decode(text.strip(), validate=True) on the whole: groups of
    four letters go to `out` as they pile up; what follows the letters is
    decoded at the end."""

    def __init__(self, out):
        super().__init__()
        self.out = out
        self.letters = []
        self.count = 0
        self.pads = 0
        self.bad = False
        self.decoded = False

    def add(self, core):
        if self.bad:
            return
        if not self.pads and _B64_LETTERS.fullmatch(core):
            letters, pads = core, ""
        else:
            match = _B64_TEXT.fullmatch(core)
            if match is None or (self.pads and match.group(1)):
                self.bad = True  # a letter after padding is never base64
                return
            letters, pads = match.groups()
        if letters:
            self.letters.append(letters)
            self.count += len(letters)
        # Past three, more padding changes nothing.
        self.pads = min(3, self.pads + len(pads))
        if self.count >= _DECODE_AT:
            joined = "".join(self.letters)
            whole = len(joined) // 4 * 4
            self.out(binascii.a2b_base64(joined[:whole].encode("ascii"), strict_mode=True))
            self.decoded = True
            self.letters, self.count = [joined[whole:]], len(joined) - whole

    def finish(self):
        """Whether the whole text was base64; the last bytes go to `out`."""
        if self.bad or self.gapped:
            return False
        rest = "".join(self.letters) + "=" * self.pads
        try:
            if self.decoded:
                # Decoded after a whole group, as it is inside the whole text.
                self.out(binascii.a2b_base64(("AAAA" + rest).encode("ascii"), strict_mode=True)[3:])
            else:
                self.out(binascii.a2b_base64(rest.encode("ascii"), strict_mode=True))
        except (binascii.Error, ValueError):
            return False
        return True


class _ChunkList:
    """One chunk list as it is read (a sink of xmlsafe.StreamParse): its
    order, its chunks' check values and where their data lies in the spool,
    and its first fault."""

    def __init__(self, spool):
        self.spool = spool
        self.fault = None
        self.order = None
        self.chunks = {}
        self.chunk = None
        self.capture = None
        self.order_text = None

    def start(self, depth, tag, attrs):
        self.capture = None  # an element's text ends at its first child
        if self.fault is not None:
            return
        if depth == 1:
            if tag == "{%s}Order" % NS_MODULE:
                if self.order is not None or self.order_text is not None:
                    self.fault = client_fault("The chunk list has more than one Order.")
                    return
                self.order_text = []
                self.order_length = 0
                self.capture = self._order_piece
            elif tag == "{%s}Chunk" % NS_MODULE:
                self.chunk = {"id": attrs.get("ID") or "", "crc": None, "data": None, "offset": 0,
                              "length": 0, "hash": hashlib.sha256()}
        elif depth == 2 and self.chunk is not None:
            if tag == "{%s}DataCRC" % NS_MODULE and self.chunk["crc"] is None:
                self.chunk["crc"] = _CheckText()
                self.capture = self.chunk["crc"].feed
            elif tag == "{%s}Data" % NS_MODULE and self.chunk["data"] is None:
                chunk = self.chunk
                chunk["offset"] = self.spool.tell()

                def write(data):
                    chunk["hash"].update(data)
                    chunk["length"] += len(data)
                    self.spool.write(data)
                chunk["data"] = _Base64Text(write)
                self.capture = chunk["data"].feed

    def _order_piece(self, text):
        self.order_length += len(text)
        if self.order_length > MAX_ORDER_TEXT:
            self.fault = client_fault("The chunk order is longer than %d characters." % MAX_ORDER_TEXT)
            self.capture = None
            return
        self.order_text.append(text)

    def data(self, depth, text):
        if self.capture is not None:
            self.capture(text)

    def end(self, depth, tag):
        self.capture = None
        if depth == 1 and self.order_text is not None and self.order is None:
            self.order = "".join(self.order_text).split()
        elif depth == 1 and tag == "{%s}Chunk" % NS_MODULE and self.chunk is not None:
            chunk, self.chunk = self.chunk, None
            if self.fault is None:
                self.fault = self._take(chunk)

    def _take(self, chunk):
        chunk_id = chunk["id"]
        if len(self.chunks) >= MAX_CHUNKS:
            return client_fault("The chunk list holds more than %d chunks." % MAX_CHUNKS)
        if not _CHUNK_ID.match(chunk_id):
            return client_fault("Invalid chunk ID: %r." % chunk_id[:140])
        if chunk_id in self.chunks:
            return client_fault("Chunk %s is listed twice." % chunk_id)
        if chunk["crc"] is None or chunk["data"] is None:
            return client_fault("Chunk %s needs DataCRC and Data." % chunk_id)
        if not chunk["data"].finish():
            return client_fault("The data of chunk %s is not base64." % chunk_id)
        computed = base64.b64encode(chunk["hash"].digest()[:12]).decode("ascii")
        if not chunk["crc"].matches(computed):
            return Fault("q0:ChunkCheckFailed", "The check value of chunk %s does not match its data." % chunk_id)
        self.chunks[chunk_id] = (computed, chunk["offset"], chunk["length"])
        return None

    def close(self):
        self.capture = None
        if self.order is None and self.order_text is not None:
            self.order = "".join(self.order_text).split()


class ChunkIntake:
    """SetModuleData's intake: picks the operation's chunk list out of the
    parse and takes it in through a spool file (unnamed, in the database's
    folder, gone when closed)."""

    def __init__(self, config):
        self.folder = os.path.dirname(os.path.abspath(config.db_path))
        self.spool = None
        self.list = None

    def divert(self, path, tag):
        if len(path) != 3 or path[2] != _SET_MODULE_DATA or tag.rsplit("}", 1)[-1] in _CHUNK_LIST_OWNERS:
            return None
        # Only the operation's last child is its chunk list: a later one
        # replaces an earlier, which the parameter check then refuses anyway.
        if self.spool is None:
            self.spool = tempfile.TemporaryFile(dir=self.folder, prefix="intake-")
        self.spool.seek(0)
        self.spool.truncate()
        self.list = _ChunkList(self.spool)
        return self.list

    def read(self, chunk_list):
        """(order or None, size or None, algorithm, {id: (crc, offset, length)}
        in list order) of the request's chunk list `chunk_list` (the tree's
        element, without content); its first fault."""
        if self.list is None:
            raise client_fault("SetModuleData needs a chunk list after ModuleID.")
        if self.list.fault is not None:
            raise self.list.fault
        size = chunk_list.get("{%s}Size" % NS_MODULE, chunk_list.get("Size"))
        if size is not None:
            if not size.strip().isdigit():
                raise client_fault("The chunk list's Size is not a number.")
            size = int(size)
        return self.list.order, size, chunk_list.get("{%s}Algorithm" % NS_MODULE, ""), self.list.chunks

    def data(self, offset, length):
        self.spool.seek(offset)
        return self.spool.read(length)

    def close(self):
        if self.spool is not None:
            self.spool.close()
            self.spool = None


@operation(NS_MODULE, "SetModuleData", write=True, intake=ChunkIntake)
def set_module_data(ctx, op):
    row, chunk_list = _module_request(ctx, op, tail=True)
    if chunk_list is None:
        raise client_fault("SetModuleData needs a chunk list after ModuleID.")
    order, size, algorithm, chunks = op.intake.read(chunk_list)
    old_order = stored_order(row)
    if order is None:
        order = old_order + [i for i in chunks if i not in old_order]
    lengths = {r["chunk_id"]: r["n"] for r in ctx.conn.execute(
        "SELECT chunk_id, length(data) AS n FROM chunks WHERE module_id = ?", (row["id"],))}
    lengths.update({i: n for i, (_, _, n) in chunks.items()})
    missing = [i for i in order if i not in lengths]
    if missing:
        raise Fault("q0:ChunkMissing", "The chunk order names chunks the service does not hold: %s."
                    % " ".join(missing[:10]))
    total = sum(lengths[i] for i in order)
    if size is not None and size != total:
        raise Fault("q0:SizeMismatch", "The chunks make %d bytes, the list says %d." % (total, size))
    # One chunk's data at a time, from the spool.
    ctx.conn.executemany("INSERT OR REPLACE INTO chunks (module_id, chunk_id, crc, data) VALUES (?, ?, ?, ?)",
                         ((row["id"], i, crc, op.intake.data(offset, n)) for i, (crc, offset, n) in chunks.items()))
    keep = set(order)
    ctx.conn.executemany("DELETE FROM chunks WHERE module_id = ? AND chunk_id = ?",
                         [(row["id"], i) for i in lengths if i not in keep])
    ctx.conn.execute("UPDATE modules SET chunk_order = ?, size = ?, algorithm = ?, modified = ? WHERE id = ?",
                     (" ".join(order), total, algorithm or row["algorithm"], ctx.now, row["id"]))
    log.info("SetModuleData %s: %d chunks received (%d bytes), %d in the file, %d bytes",
             row["id"], len(chunks), sum(n for _, _, n in chunks.values()), len(order), total)
    return ""
