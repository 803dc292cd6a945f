"""Metrics, resources, attachments, upgrades and purchase pages."""
import base64
import gzip

from emu import seed
from tests.helpers import Q, EmulatorTest, tag

CONTENT = {r[0]: r[5] for r in seed.RESOURCES}


def names_body(names, compressed, attachments=True):
    return ("<ResourceNames>" + "".join(tag("ResourceName", n) for n in names) + "</ResourceNames>"
            + "<Compressed>%s</Compressed>" % ("true" if compressed else "false")
            + "<UseAttachments>%s</UseAttachments>" % ("true" if attachments else "false"))


class ResourceTest(EmulatorTest):
    def test_system_metrics(self):
        result = self.assertOk(self.service("GetSystemMetrics")).find(
            "s:GetSystemMetricsResponse/s:GetSystemMetricsResult")
        values = {child.tag.split("}")[1]: child.text for child in result}
        self.assertGreaterEqual(int(values["Accounts"]), 1)
        self.assertGreaterEqual(int(values["ActiveSessions"]), 1)
        self.assertEqual(values["Resources"], str(len(seed.RESOURCES)))
        self.assertEqual(values["SessionLifetime"], "1800")

    def test_latest_resource_list_names_what_is_newer_than_the_client(self):
        cases = [("", {"Welcome.txt", "Templates/Letter.xml", "Samples/Noise.bin", "Premium Pack"}),
                 ("1.0", {"Templates/Letter.xml", "Samples/Noise.bin", "Premium Pack"}),
                 ("1.10", {"Samples/Noise.bin", "Premium Pack"}),
                 ("2.0", set())]
        for version, expected in cases:
            with self.subTest(version=version):
                reply = self.assertOk(self.service("GetLatestResourceList", tag("ClientResourceVersion", version)
                                                   + "<ProductCode>LTS</ProductCode>"))
                result = reply.find("s:GetLatestResourceListResponse/s:GetLatestResourceListResult")
                self.assertEqual({r.findtext("s:Name", namespaces=Q) for r in result.findall("s:Resource", Q)},
                                 expected)
                self.assertEqual(result.get("ResourceVersion"), "2.0")
        self.assertFault(self.service("GetLatestResourceList", "<ClientResourceVersion/><ProductCode>NOPE"
                                      "</ProductCode>"), "q0:ResourceNotFound")
        self.assertFault(self.service("GetLatestResourceList", "<ClientResourceVersion>1 &amp; 2"
                                      "</ClientResourceVersion><ProductCode/>"), "soap:Client")

    def test_active_resource_list_is_names_under_the_response(self):
        reply = self.assertOk(self.service("GetActiveResourceList", "<ClientResourceVersion>1.0</ClientResourceVersion>"
                                           "<ProductCode>LTS</ProductCode>"))
        names = [n.text for n in reply.find("s:GetActiveResourceListResponse").findall("s:Name", Q)]
        self.assertEqual(sorted(names), sorted(r[0] for r in seed.RESOURCES if r[6]))

    def test_check_product_upgrade(self):
        cases = [("Lintrop Studio", "1.0", "true", "2.0"), ("LTS", "1.9.9", "true", "2.0"),
                 ("Lintrop Studio", "2.0", "false", "2.0"), ("Lintrop Studio", "10.0", "false", "2.0")]
        for name, version, available, latest in cases:
            with self.subTest(name=name, version=version):
                reply = self.assertOk(self.service("CheckProductUpgrade", tag("ProductName", name)
                                                   + tag("ProductVersion", version)))
                result = reply.find("s:CheckProductUpgradeResponse/s:CheckProductUpgradeResult")
                self.assertEqual(result.findtext("s:UpgradeAvailable", namespaces=Q), available)
                self.assertEqual(result.findtext("s:LatestVersion", namespaces=Q), latest)
        self.assertFault(self.service("CheckProductUpgrade", tag("ProductName", "Other & Co")
                                      + "<ProductVersion>1</ProductVersion>"), "q0:ResourceNotFound")

    def test_get_resource(self):
        result = self.assertOk(self.service("GetResource", tag("ResourceName", "Welcome.txt"))).find(
            "s:GetResourceResponse/s:GetResourceResult")
        self.assertEqual(result.findtext("s:Name", namespaces=Q), "Welcome.txt")
        self.assertEqual(base64.b64decode(result.findtext("s:Data", namespaces=Q)), CONTENT["Welcome.txt"])
        self.assertFault(self.service("GetResource", tag("ResourceName", "Missing <one>")), "q0:ResourceNotFound")
        self.assertFault(self.service("GetResource", tag("ResourceName", "Premium Pack")), "q0:ResourceNotAvailable")

    def test_get_resources_as_dime_attachments(self):
        names = ["Welcome.txt", "Samples/Noise.bin"]
        for compressed in (False, True):
            with self.subTest(compressed=compressed):
                reply = self.assertOk(self.service("GetResources", names_body(names, compressed)))
                self.assertEqual(reply.headers["content-type"], "application/dime")
                self.assertEqual(len(reply.records), 3)
                self.assertEqual(reply.records[0][1], "http://schemas.xmlsoap.org/soap/envelope/")
                listed = reply.find("s:GetResourcesResponse/s:GetResourcesResult").findall("s:Resource", Q)
                attachments = {rid: data for rid, _, data in reply.records[1:]}
                for name, entry in zip(names, listed):
                    self.assertEqual(entry.findtext("s:Name", namespaces=Q), name)
                    self.assertEqual(entry.findtext("s:Compressed", namespaces=Q), "true" if compressed else "false")
                    data = attachments[entry.findtext("s:AttachmentID", namespaces=Q)]
                    self.assertEqual(gzip.decompress(data) if compressed else data, CONTENT[name])

    def test_get_resources_inline_and_refusals(self):
        reply = self.assertOk(self.service("GetResources", names_body(["Welcome.txt"], False, attachments=False)))
        self.assertIsNone(reply.records)
        data = reply.text("s:GetResourcesResponse/s:GetResourcesResult/s:Resource/s:Data")
        self.assertEqual(base64.b64decode(data), CONTENT["Welcome.txt"])
        empty = self.assertOk(self.service("GetResources", names_body([], True)))
        self.assertEqual(list(empty.find("s:GetResourcesResponse/s:GetResourcesResult")), [])
        cases = [(names_body(["Welcome.txt", "nope"], True), "q0:ResourceNotFound"),
                 (names_body(["Premium Pack"], False), "q0:ResourceNotAvailable"),
                 (names_body(["Welcome.txt"], True).replace(">true<", ">yes<", 1), "soap:Client"),
                 (names_body(["x"] * 101, False), "soap:Client")]
        for body, code in cases:
            with self.subTest(code=code, body=body[:60]):
                self.assertFault(self.service("GetResources", body), code)

    def test_purchase_html_url_and_page(self):
        html = self.assertOk(self.service("GetPurchaseHtml", tag("ResourceName", "Premium Pack")))
        self.assertIn("<h1>Premium Pack</h1>", html.text("s:GetPurchaseHtmlResponse/s:Html"))
        url = self.assertOk(self.service("GetPurchaseURL", tag("ResourceName", "Premium Pack"))).text(
            "s:GetPurchaseURLResponse/s:URL")
        self.assertEqual(url, "http://127.0.0.1:%d/purchase/Premium%%20Pack" % self.emu.ports["http"])
        status, page = self.emu.get("/purchase/Premium%20Pack")
        self.assertEqual((status, "<h1>Premium Pack</h1>" in page), (200, True))
        self.assertFault(self.service("GetPurchaseURL", tag("ResourceName", "Welcome.txt")), "q0:ResourceNotAvailable")
        self.assertFault(self.service("GetPurchaseHtml", tag("ResourceName", "nope")), "q0:ResourceNotFound")
