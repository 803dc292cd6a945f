"""Request XML parsed with expat into ElementTree elements, refusing what a
request never needs: document type declarations (and with them every entity
definition), deep nesting and oversized input."""
import xml.etree.ElementTree as ET
from xml.parsers import expat

MAX_DEPTH = 64
# Elements and attributes cost a few hundred bytes each once parsed: a tree
# may hold one per `BYTES_PER_NODE` bytes of input (plus a few), which keeps
# a parse within a small multiple of the request, however it is shaped.
# Small requests (bounded in size elsewhere) may be denser: a list of chunk
# IDs is one element and attribute per two dozen bytes.
BYTES_PER_NODE = 64
BYTES_PER_NODE_SMALL = 8
BASE_NODES = 1024


# How many parameters of the operation a scan reads before it stops.
SCAN_CHILDREN = 8


class XmlRefused(ValueError):
    pass


class _Stop(Exception):
    pass


def _plain_parser():
    parser = expat.ParserCreate(namespace_separator="}")
    parser.SetParamEntityParsing(expat.XML_PARAM_ENTITY_PARSING_NEVER)

    def refuse(*_):
        raise XmlRefused("document type declarations are not accepted")

    parser.StartDoctypeDeclHandler = refuse
    parser.EntityDeclHandler = refuse
    parser.UnparsedEntityDeclHandler = refuse
    parser.ExternalEntityRefHandler = refuse
    return parser


def _run(parser, data):
    try:
        parser.Parse(data, True)
    except expat.ExpatError as error:
        raise XmlRefused("not well-formed XML: %s" % error) from None


def scan(data, parent, names, max_text=256):
    """Reads `data` (bytes, or an iterable of bytes read in turn) without
    building anything: the first child of the first
    element named `parent` ("{namespace}local") two levels below the root,
    as (namespace, local name), and the text of that child's first child of
    each local name in `names` (cut at `max_text`). Returns (child,
    {name: text}); child is None when there is none."""
    depth = 3
    parser = _plain_parser()
    level = [0]
    found = []
    in_parent = [False]
    seen = [0]
    texts = {}
    current = [None]

    def split(name):
        namespace, _, local = name.rpartition("}")
        return namespace, local

    def start(name, _attrs):
        level[0] += 1
        if level[0] > MAX_DEPTH:
            raise XmlRefused("elements nested too deeply")
        if level[0] == depth - 1:
            in_parent[0] = "{" + name == parent
        elif level[0] == depth and not found and in_parent[0]:
            found.append(split(name))
        elif level[0] == depth + 1 and len(found) == 1 and current[0] is None:
            seen[0] += 1
            if seen[0] > SCAN_CHILDREN:
                raise _Stop()  # the parameters looked for come first
            local = split(name)[1]
            if local in names and local not in texts:
                texts[local] = ""
                current[0] = local

    def end(_name):
        if level[0] == depth + 1:
            current[0] = None
            if len(texts) == len(names):
                raise _Stop()  # found: the rest (module data, say) is the parse's
        level[0] -= 1

    def text(value):
        if current[0] is not None and len(texts[current[0]]) < max_text:
            texts[current[0]] = (texts[current[0]] + value)[:max_text]

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = text
    pieces = [data] if isinstance(data, (bytes, bytearray)) else data
    try:
        try:
            for piece in pieces:
                parser.Parse(piece, False)
            parser.Parse(b"", True)
        except expat.ExpatError as error:
            raise XmlRefused("not well-formed XML: %s" % error) from None
    except _Stop:
        pass
    return (found[0] if found else None), texts


def parse(data, max_bytes, bytes_per_node=BYTES_PER_NODE):
    """The root element of `data` (bytes); XmlRefused when it is not plain,
    well-formed XML of at most `max_bytes` bytes, or holds more elements and
    attributes than one per `bytes_per_node` bytes."""
    if len(data) > max_bytes:
        raise XmlRefused("request too large")
    nodes = [BASE_NODES + len(data) // bytes_per_node]
    # Expat builds an element's attributes before anyone sees them: every
    # attribute needs a "=", so their count caps what that may cost.
    if data.count(b"=") > nodes[0]:
        raise XmlRefused("too many elements for its size")
    builder = ET.TreeBuilder()
    parser = _plain_parser()
    depth = [0]

    names = {}

    def qualified(name):
        # One string for each name, however often it occurs.
        found = names.get(name)
        if found is None:
            found = names[name] = "{" + name if "}" in name else name
        return found

    def start(name, attrs):
        depth[0] += 1
        if depth[0] > MAX_DEPTH:
            raise XmlRefused("elements nested too deeply")
        nodes[0] -= 1 + len(attrs)
        if nodes[0] < 0:
            raise XmlRefused("too many elements for its size")
        builder.start(qualified(name), {qualified(k): v for k, v in attrs.items()})

    def end(name):
        depth[0] -= 1
        builder.end(qualified(name))

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = builder.data
    _run(parser, data)
    try:
        return builder.close()
    except AssertionError:
        raise XmlRefused("no root element") from None


class StreamParse:
    """`parse` of a body fed in pieces as it arrives (`length` bytes in all):
    the same refusals, decided as `parse` decides them, and the same tree,
    except for the elements `divert(path, tag)` answers a sink for (`path`:
    the tags of the open elements above, the root first). Such an element is
    kept with its attributes but without content; what lies inside it goes to
    the sink as it is read: `start(depth, tag, attrs)`, `end(depth, tag)`,
    `data(depth, text)` (depth 1 for its children, 0 for its own text), then
    `close()` at its end. Sinks keep their own faults for later: they must
    not raise. Pieces after a refusal are only counted."""

    def __init__(self, length, max_bytes, divert, bytes_per_node=BYTES_PER_NODE):
        self.length = length
        self.max_bytes = max_bytes
        self.budget = BASE_NODES + length // bytes_per_node
        self.nodes = self.budget
        self.equals = 0
        self.error = None
        self.divert = divert
        self.builder = ET.TreeBuilder()
        self.names = {}
        self.path = []
        self.sink = None
        self.sink_depth = 0
        parser = self.parser = _plain_parser()
        parser.buffer_text = True
        parser.buffer_size = 1 << 20
        parser.StartElementHandler = self._start
        parser.EndElementHandler = self._end
        parser.CharacterDataHandler = self._data

    def _qualified(self, name):
        found = self.names.get(name)
        if found is None:
            found = self.names[name] = "{" + name if "}" in name else name
        return found

    def _start(self, name, attrs):
        if len(self.path) + 1 > MAX_DEPTH:
            raise XmlRefused("elements nested too deeply")
        self.nodes -= 1 + len(attrs)
        if self.nodes < 0:
            raise XmlRefused("too many elements for its size")
        tag = self._qualified(name)
        attributes = {self._qualified(k): v for k, v in attrs.items()}
        if self.sink is not None:
            self.path.append(tag)
            self.sink.start(len(self.path) - self.sink_depth, tag, attributes)
            return
        sink = self.divert(self.path, tag)
        self.path.append(tag)
        self.builder.start(tag, attributes)
        if sink is not None:
            self.sink, self.sink_depth = sink, len(self.path)

    def _end(self, _name):
        tag = self.path.pop()
        if self.sink is not None:
            if len(self.path) >= self.sink_depth:
                self.sink.end(len(self.path) + 1 - self.sink_depth, tag)
                return
            self.sink.close()
            self.sink = None
        self.builder.end(tag)

    def _data(self, text):
        if self.sink is not None:
            self.sink.data(len(self.path) - self.sink_depth, text)
        else:
            self.builder.data(text)

    def feed(self, piece):
        # Every "=" may be an attribute, built before anyone sees it: the
        # count in what was fed so far caps what that may cost, as in `parse`.
        self.equals += piece.count(b"=")
        if self.error is not None or self.length > self.max_bytes or self.equals > self.budget:
            return
        try:
            self.parser.Parse(piece, False)
        except expat.ExpatError as error:
            self.error = XmlRefused("not well-formed XML: %s" % error)
        except XmlRefused as error:
            self.error = error

    def close(self):
        """The root element; XmlRefused as `parse` would refuse the body."""
        if self.length > self.max_bytes:
            raise XmlRefused("request too large")
        if self.equals > self.budget:
            raise XmlRefused("too many elements for its size")
        if self.error is None:
            try:
                self.parser.Parse(b"", True)
            except expat.ExpatError as error:
                self.error = XmlRefused("not well-formed XML: %s" % error)
            except XmlRefused as error:
                self.error = error
        if self.error is not None:
            raise self.error
        try:
            return self.builder.close()
        except AssertionError:
            raise XmlRefused("no root element") from None
