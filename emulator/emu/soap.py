"""SOAP 1.1 as the component speaks it: the request envelope, the operation
element and its flat parameters, response and fault envelopes."""
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape, quoteattr

from . import xmlsafe

NS_SERVICE = "http://www.corvane.com/schema/altivo/"
NS_MODULE = "http://www.corvane.com/schema/module/"
NS_ERRORS = "http://www.corvane.com/Errors/"
NS_ENVELOPE = "http://schemas.xmlsoap.org/soap/envelope/"

ET.register_namespace("s", NS_SERVICE)
ET.register_namespace("m", NS_MODULE)

MAX_TEXT = 1024


class Fault(Exception):
    """A SOAP fault reply. `code` is the faultcode text as sent ("q0:..." is
    bound to the service namespace, "soap:..." to the envelope namespace)."""

    def __init__(self, code, text, message=None):
        super().__init__(text)
        self.code = code
        self.text = text
        self.message = text if message is None else message


def client_fault(text):
    return Fault("soap:Client", text)


def session_not_found():
    return Fault("q0:SessionNotFound", "The session is not known or has expired.")


def resource_not_found(what):
    return Fault("q0:ResourceNotFound", "%s was not found." % what)


def resource_not_available(what):
    return Fault("q0:ResourceNotAvailable", "%s is not available." % what)


def _local(tag):
    return tag.rsplit("}", 1)[-1]


def _namespace(tag):
    return tag[1:].split("}", 1)[0] if tag.startswith("{") else ""


class Operation:
    """The operation element of a request: its namespace, its name and its
    parameter children, read by local name (they are unqualified in the
    request text, so they carry the operation's default namespace)."""

    def __init__(self, element):
        self.element = element
        self.namespace = _namespace(element.tag)
        self.name = _local(element.tag)
        self.children = list(element)
        for child in self.children:
            if _namespace(child.tag) not in (self.namespace, ""):
                raise client_fault("Parameter %s is in a foreign namespace." % _local(child.tag))

    def check_names(self, known, tail=False):
        """Every parameter must be one of `known`, at most once; with `tail`
        one trailing element of any name (a node or a chunk list) may follow."""
        seen = set()
        for index, child in enumerate(self.children):
            name = _local(child.tag)
            if name in known and name not in seen:
                seen.add(name)
                continue
            if tail and index == len(self.children) - 1:
                continue
            raise client_fault("Unexpected element %s in %s." % (name, self.name))

    def child(self, name):
        for c in self.children:
            if _local(c.tag) == name:
                return c
        return None

    def text(self, name, required=True, max_length=MAX_TEXT):
        element = self.child(name)
        if element is None:
            if required:
                raise client_fault("%s needs the element %s." % (self.name, name))
            return ""
        if len(element):
            raise client_fault("Element %s must hold text only." % name)
        value = element.text or ""
        if len(value) > max_length:
            raise client_fault("Element %s is longer than %d characters." % (name, max_length))
        return value

    def flag(self, name):
        value = self.text(name, max_length=8).strip()
        if value not in ("true", "false", "1", "0"):
            raise client_fault("Element %s must be true or false." % name)
        return value in ("true", "1")

    def integer(self, name):
        value = self.text(name, max_length=16).strip()
        if value == "":
            return 0
        try:
            number = int(value, 10)
        except ValueError:
            raise client_fault("Element %s must be a whole number." % name) from None
        if not -2 ** 31 <= number < 2 ** 31:
            raise client_fault("Element %s is out of range." % name)
        return number

    def tail(self, known):
        """The trailing element after the `known` parameters, or None."""
        if self.children and _local(self.children[-1].tag) not in known:
            return self.children[-1]
        return None


def scan_request(body):
    """(namespace, name, SessionID text or None) of a request envelope (bytes,
    or an iterable of its pieces, read only as far as needed), read without
    building a tree: what decides whether the request is worth a full parse.
    A Fault when it is no XML."""
    try:
        found, texts = xmlsafe.scan(body, "{%s}Body" % NS_ENVELOPE, {"SessionID"}, max_text=200)
    except xmlsafe.XmlRefused as error:
        raise client_fault("Malformed request: %s." % error) from None
    if found is None:
        raise client_fault("The Body must hold exactly one operation element.")
    return found[0], found[1], texts.get("SessionID")


def parse_request(body, max_bytes, bytes_per_node=xmlsafe.BYTES_PER_NODE):
    """The Operation of a request envelope; a Fault for anything else."""
    try:
        root = xmlsafe.parse(body, max_bytes, bytes_per_node)
    except xmlsafe.XmlRefused as error:
        raise client_fault("Malformed request: %s." % error) from None
    return _operation_of(root)


def parse_request_stream(pieces, length, max_bytes, divert, bytes_per_node=xmlsafe.BYTES_PER_NODE):
    """parse_request of a body of `length` bytes read piece by piece, with
    the elements `divert` picks handed to their sinks as they arrive
    (xmlsafe.StreamParse)."""
    parser = xmlsafe.StreamParse(length, max_bytes, divert, bytes_per_node)
    for piece in pieces:
        parser.feed(piece)
    try:
        root = parser.close()
    except xmlsafe.XmlRefused as error:
        raise client_fault("Malformed request: %s." % error) from None
    return _operation_of(root)


def _operation_of(root):
    if root.tag != "{%s}Envelope" % NS_ENVELOPE:
        raise client_fault("The request is not a SOAP 1.1 envelope.")
    bodies = [c for c in root if c.tag == "{%s}Body" % NS_ENVELOPE]
    if len(bodies) != 1:
        raise client_fault("The envelope must hold one Body.")
    operations = list(bodies[0])
    if len(operations) != 1:
        raise client_fault("The Body must hold exactly one operation element.")
    return Operation(operations[0])


def element(name, text="", attrs=None):
    """One element with escaped text; `text` may be pre-built XML via raw()."""
    attributes = "".join(" %s=%s" % (k, quoteattr(str(v))) for k, v in (attrs or {}).items())
    content = text.xml if isinstance(text, Raw) else escape(str(text))
    return "<%s%s>%s</%s>" % (name, attributes, content, name)


class Raw:
    def __init__(self, xml):
        self.xml = xml


def raw(*parts):
    return Raw("".join(p.xml if isinstance(p, Raw) else p for p in parts))


def node_xml(node):
    return ET.tostring(node, encoding="unicode")


def _envelope(body_xml):
    return ('<?xml version="1.0" encoding="utf-8"?>'
            '<soap:Envelope xmlns:soap="%s" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"'
            ' xmlns:xsd="http://www.w3.org/2001/XMLSchema"><soap:Body>%s</soap:Body></soap:Envelope>'
            % (NS_ENVELOPE, body_xml)).encode("utf-8")


def response(namespace, operation, inner_xml):
    """The reply envelope: <OpResponse> in the operation's namespace (also
    bound to "m" for module replies) holding `inner_xml`."""
    extra = ' xmlns:m="%s"' % NS_MODULE if namespace == NS_MODULE else ""
    return _envelope('<%sResponse xmlns="%s"%s>%s</%sResponse>' % (operation, namespace, extra, inner_xml, operation))


def fault(f):
    return _envelope('<soap:Fault xmlns:q0="%s"><faultcode>%s</faultcode><faultstring>%s</faultstring>'
                     '<detail><e:message xmlns:e="%s">%s</e:message></detail></soap:Fault>'
                     % (NS_SERVICE, escape(f.code), escape(f.text), NS_ERRORS, escape(f.message)))
