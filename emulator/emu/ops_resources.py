"""System metrics, resources (singly, listed, or several as DIME
attachments), product upgrades and purchase pages."""
import base64
import gzip
import re
import urllib.parse
import uuid

from .context import Attachments, operation
from .soap import NS_SERVICE, client_fault, element, raw, resource_not_available, resource_not_found

MAX_RESOURCE_NAMES = 100
_VERSION = re.compile(r"^[0-9A-Za-z.\-_]{0,64}$")


def version_key(text):
    """Dotted versions compare part by part, numbers as numbers."""
    return [(0, int(p), "") if p.isdigit() else (1, 0, p) for p in re.split(r"[.\-_]", text) if p != ""]


def _version(op, name):
    value = op.text(name, max_length=64).strip()
    if not _VERSION.match(value):
        raise client_fault("Element %s is not a version." % name)
    return value


def _flag(value):
    return "true" if value else "false"


def resource_xml(row):
    return "".join((element("Name", row["name"]), element("Version", row["version"]),
                    element("ProductCode", row["product_code"]), element("ContentType", row["content_type"]),
                    element("Size", len(row["content"])), element("Description", row["description"]),
                    element("Active", _flag(row["active"])), element("Available", _flag(row["available"]))))


def _resource(conn, name, need_available=True):
    row = conn.execute("SELECT * FROM resources WHERE name = ?", (name,)).fetchone()
    if row is None:
        raise resource_not_found("Resource %s" % name)
    if need_available and not row["available"]:
        raise resource_not_available("Resource %s" % name)
    return row


def _product_resources(conn, code):
    if code and conn.execute("SELECT 1 FROM products WHERE code = ?", (code,)).fetchone() is None:
        raise resource_not_found("Product %s" % code)
    query, args = "SELECT * FROM resources", ()
    if code:
        query, args = query + " WHERE product_code = ?", (code,)
    return conn.execute(query + " ORDER BY name", args).fetchall()


@operation(NS_SERVICE, "GetSystemMetrics")
def get_system_metrics(ctx, op):
    op.check_names({"SessionID"})
    ctx.account(op)
    c = ctx.conn

    def count(sql, *args):
        return c.execute(sql, args).fetchone()[0]

    metrics = [("ServerTime", int(ctx.now)), ("Uptime", int(ctx.now - ctx.config.started)),
               ("Accounts", count("SELECT count(*) FROM accounts")),
               ("ActiveSessions", count("SELECT count(*) FROM sessions WHERE expires > ?", ctx.now)),
               ("Modules", count("SELECT count(*) FROM modules")),
               ("Chunks", count("SELECT count(*) FROM chunks")),
               ("StoredBytes", count("SELECT coalesce(sum(length(data)), 0) FROM chunks")),
               ("Resources", count("SELECT count(*) FROM resources")),
               ("SessionLifetime", "%g" % ctx.config.session_lifetime),
               ("MaxRequestBytes", ctx.config.max_request_bytes)]
    return element("GetSystemMetricsResult", raw(*(element(k, v) for k, v in metrics)))


@operation(NS_SERVICE, "GetLatestResourceList")
def get_latest_resource_list(ctx, op):
    op.check_names({"SessionID", "ClientResourceVersion", "ProductCode"})
    ctx.account(op)
    client_version = version_key(_version(op, "ClientResourceVersion"))
    rows = _product_resources(ctx.conn, op.text("ProductCode", max_length=64))
    newest = max((r["version"] for r in rows), key=version_key, default="")
    newer = [r for r in rows if version_key(r["version"]) > client_version]
    return element("GetLatestResourceListResult", raw(*(element("Resource", raw(resource_xml(r))) for r in newer)),
                   {"ResourceVersion": newest})


@operation(NS_SERVICE, "GetActiveResourceList")
def get_active_resource_list(ctx, op):
    op.check_names({"SessionID", "ClientResourceVersion", "ProductCode"})
    ctx.account(op)
    _version(op, "ClientResourceVersion")
    rows = _product_resources(ctx.conn, op.text("ProductCode", max_length=64))
    return "".join(element("Name", r["name"]) for r in rows if r["active"])


@operation(NS_SERVICE, "CheckProductUpgrade")
def check_product_upgrade(ctx, op):
    op.check_names({"SessionID", "ProductName", "ProductVersion"})
    ctx.account(op)
    name = op.text("ProductName")
    version = _version(op, "ProductVersion")
    product = ctx.conn.execute("SELECT * FROM products WHERE name = ? OR code = ?", (name, name)).fetchone()
    if product is None:
        raise resource_not_found("Product %s" % name)
    upgrades = [u for u in ctx.conn.execute("SELECT * FROM upgrades WHERE product_code = ?", (product["code"],))
                if version_key(u["to_version"]) > version_key(version)]
    parts = [element("ProductName", product["name"]), element("ProductCode", product["code"]),
             element("CurrentVersion", version)]
    if upgrades:
        best = max(upgrades, key=lambda u: version_key(u["to_version"]))
        parts += [element("UpgradeAvailable", "true"), element("LatestVersion", best["to_version"]),
                  element("Description", best["description"]), element("URL", best["url"])]
    else:
        parts += [element("UpgradeAvailable", "false"), element("LatestVersion", product["version"])]
    return element("CheckProductUpgradeResult", raw(*parts))


@operation(NS_SERVICE, "GetResource")
def get_resource(ctx, op):
    op.check_names({"SessionID", "ResourceName"})
    ctx.account(op)
    row = _resource(ctx.conn, op.text("ResourceName"))
    data = element("Data", base64.b64encode(row["content"]).decode("ascii"), {"Encoding": "base64"})
    return element("GetResourceResult", raw(resource_xml(row), data))


def _purchase(ctx, op):
    op.check_names({"SessionID", "ResourceName"})
    ctx.account(op)
    row = _resource(ctx.conn, op.text("ResourceName"), need_available=False)
    if not row["purchase_html"] and not row["purchase_url"]:
        raise resource_not_available("A purchase page for %s" % row["name"])
    return row


def purchase_url(base_url, row):
    return row["purchase_url"] or "%s/purchase/%s" % (base_url, urllib.parse.quote(row["name"], safe=""))


@operation(NS_SERVICE, "GetPurchaseHtml")
def get_purchase_html(ctx, op):
    row = _purchase(ctx, op)
    html = row["purchase_html"] or '<html><body><a href="%s">Buy %s</a></body></html>' % (
        purchase_url(ctx.base_url, row), row["name"])
    return element("Html", html)


@operation(NS_SERVICE, "GetPurchaseURL")
def get_purchase_url(ctx, op):
    return element("URL", purchase_url(ctx.base_url, _purchase(ctx, op)))


@operation(NS_SERVICE, "GetResources")
def get_resources(ctx, op):
    op.check_names({"SessionID", "ResourceNames", "Compressed", "UseAttachments"})
    ctx.account(op)
    names_element = op.child("ResourceNames")
    if names_element is None:
        raise client_fault("GetResources needs the element ResourceNames.")
    names = []
    for item in names_element:
        if item.tag.rsplit("}", 1)[-1] != "ResourceName" or len(item):
            raise client_fault("ResourceNames holds ResourceName elements only.")
        names.append(item.text or "")
    if len(names) > MAX_RESOURCE_NAMES:
        raise client_fault("At most %d resources a request." % MAX_RESOURCE_NAMES)
    compressed = op.flag("Compressed")
    attachments = op.flag("UseAttachments") if op.child("UseAttachments") is not None else False
    entries, records = [], []
    for name in names:
        row = _resource(ctx.conn, name)
        # mtime=0 keeps the compressed bytes the same for the same content.
        data = gzip.compress(row["content"], mtime=0) if compressed else row["content"]
        parts = [resource_xml(row), element("Compressed", _flag(compressed))]
        if compressed:
            parts.append(element("ContentEncoding", "gzip"))
        if attachments:
            attachment_id = "uuid:%s" % uuid.uuid4()
            parts.append(element("AttachmentID", attachment_id))
            records.append((attachment_id, "application/x-gzip" if compressed else row["content_type"], data))
        else:
            parts.append(element("Data", base64.b64encode(data).decode("ascii"), {"Encoding": "base64"}))
        entries.append(element("Resource", raw(*parts)))
    inner = element("GetResourcesResult", raw(*entries))
    return Attachments(inner, records) if attachments else inner
