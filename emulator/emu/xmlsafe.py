"""Request XML parsed with expat into ElementTree elements, refusing what a
request never needs: document type declarations (and with them every entity
definition), deep nesting and oversized input."""
import xml.etree.ElementTree as ET
from xml.parsers import expat

MAX_DEPTH = 64


class XmlRefused(ValueError):
    pass


def parse(data, max_bytes):
    """The root element of `data` (bytes); XmlRefused when it is not plain,
    well-formed XML of at most `max_bytes` bytes."""
    if len(data) > max_bytes:
        raise XmlRefused("request too large")
    builder = ET.TreeBuilder()
    parser = expat.ParserCreate(namespace_separator="}")
    parser.SetParamEntityParsing(expat.XML_PARAM_ENTITY_PARSING_NEVER)
    depth = [0]

    def qualified(name):
        return "{" + name if "}" in name else name

    def start(name, attrs):
        depth[0] += 1
        if depth[0] > MAX_DEPTH:
            raise XmlRefused("elements nested too deeply")
        builder.start(qualified(name), {qualified(k): v for k, v in attrs.items()})

    def end(name):
        depth[0] -= 1
        builder.end(qualified(name))

    def refuse(*_):
        raise XmlRefused("document type declarations are not accepted")

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = builder.data
    parser.StartDoctypeDeclHandler = refuse
    parser.EntityDeclHandler = refuse
    parser.UnparsedEntityDeclHandler = refuse
    parser.ExternalEntityRefHandler = refuse
    try:
        parser.Parse(data, True)
    except expat.ExpatError as error:
        raise XmlRefused("not well-formed XML: %s" % error) from None
    try:
        return builder.close()
    except AssertionError:
        raise XmlRefused("no root element") from None
