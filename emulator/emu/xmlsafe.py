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
    """Reads `data` without building anything: the first child of the first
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
    try:
        _run(parser, data)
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
