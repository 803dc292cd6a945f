"""Folders and modules on the service namespace, and the module service
address."""
from tests.helpers import NS_SERVICE, Q, EmulatorTest, tag


class ModuleTest(EmulatorTest):
    def create(self, name, folder="Demo", module_type="QuandixFile"):
        reply = self.assertOk(self.service("CreateModule", "<ModuleType>%s</ModuleType>" % module_type
                                           + tag("ModuleName", name) + tag("Folder", folder)))
        return reply.text("s:CreateModuleResponse/s:Module/s:ModuleId")

    def get(self, path_or_id):
        return self.service("GetModule", tag("PathOrID", path_or_id))

    def test_create_then_get_by_id_and_by_path(self):
        module_id = self.create("Report & <Summary>.doc", folder="Work\\2024")
        for key in (module_id, "/Work/2024/Report & <Summary>.doc", "Work/2024/Report & <Summary>.doc"):
            with self.subTest(key=key):
                result = self.assertOk(self.get(key)).find("s:GetModuleResponse/s:GetModuleResult")
                self.assertEqual(result.findtext("s:ModuleId", namespaces=Q), module_id)
                self.assertEqual(result.findtext("s:Name", namespaces=Q), "Report & <Summary>.doc")
                self.assertEqual(result.findtext("s:Path", namespaces=Q), "/Work/2024/Report & <Summary>.doc")
                self.assertEqual(result.findtext("s:ModuleType", namespaces=Q), "QuandixFile")

    def test_unknown_module_is_resource_not_found(self):
        for key in ("0123456789", "/Demo/none.txt", ""):
            with self.subTest(key=key):
                self.assertFault(self.get(key), "q0:ResourceNotFound")

    def test_refused_creations(self):
        self.create("twin.txt")
        cases = [("same name in the folder", "QuandixFile", "twin.txt", "Demo", "q0:ModuleExists"),
                 ("empty name", "QuandixFile", "", "Demo", "soap:Client"),
                 ("name with a slash", "QuandixFile", "a/b", "Demo", "soap:Client"),
                 ("folder going up", "QuandixFile", "x", "Demo/../..", "soap:Client"),
                 ("odd module type", "Quandix File<", "x", "Demo", "soap:Client")]
        for label, module_type, name, folder, code in cases:
            with self.subTest(label):
                body = tag("ModuleType", module_type) + tag("ModuleName", name) + tag("Folder", folder)
                self.assertFault(self.service("CreateModule", body), code)

    def test_delete_module_list(self):
        first, second = self.create("del1"), self.create("del2")
        body = "<ModuleIDList><string>%s</string><string>%s</string></ModuleIDList>" % (first, second)
        self.assertOk(self.service("DeleteModule", body))
        self.assertFault(self.get(first), "q0:ResourceNotFound")
        self.assertFault(self.get(second), "q0:ResourceNotFound")
        self.assertOk(self.service("DeleteModule", "<ModuleIDList/>"))

    def test_delete_module_with_one_unknown_id_deletes_nothing(self):
        kept = self.create("kept-on-failure")
        body = "<ModuleIDList><string>%s</string><string>unknown</string></ModuleIDList>" % kept
        self.assertFault(self.service("DeleteModule", body), "q0:ResourceNotFound")
        self.assertOk(self.get(kept))

    def test_set_module_keeps_the_node_and_trigger_process_checks_the_file(self):
        module_id = self.create("props")
        node = '<Module xmlns="%s"><Title>Quarterly &amp; more</Title><Tags>a b</Tags></Module>' % NS_SERVICE
        self.assertOk(self.service("SetModule", "<ModuleID>%s</ModuleID>" % module_id + node))
        self.assertOk(self.service("TriggerProcess", "<ModuleID>%s</ModuleID>" % module_id))
        result = self.get(module_id).find("s:GetModuleResponse/s:GetModuleResult")
        self.assertEqual(result.findtext("s:Properties/s:Module/s:Title", namespaces=Q), "Quarterly & more")
        self.assertEqual(result.findtext("s:ProcessCount", namespaces=Q), "1")
        # An empty file's SHA-256.
        self.assertEqual(result.findtext("s:ProcessedDigest", namespaces=Q),
                         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
        self.assertFault(self.service("SetModule", "<ModuleID>%s</ModuleID>" % module_id), "soap:Client")
        self.assertFault(self.service("TriggerProcess", "<ModuleID>nope</ModuleID>"), "q0:ResourceNotFound")

    def test_rename_folder_moves_its_modules_and_subfolders(self):
        module_id = self.create("inner.txt", folder="Old/Sub")
        self.assertOk(self.service("RenameFolder", tag("FolderPath", "Old") + tag("NewName", "New & Improved")))
        path = self.get(module_id).text("s:GetModuleResponse/s:GetModuleResult/s:Path")
        self.assertEqual(path, "/New & Improved/Sub/inner.txt")
        self.assertFault(self.get("/Old/Sub/inner.txt"), "q0:ResourceNotFound")

    def test_refused_renames(self):
        self.create("a", folder="R1")
        self.create("b", folder="R2")
        cases = [("unknown folder", "Nowhere", "X", "q0:ResourceNotFound"),
                 ("name taken", "R1", "R2", "q0:FolderExists"),
                 ("new name is a path", "R1", "x/y", "soap:Client"),
                 ("root", "", "X", "soap:Client")]
        for label, path, new, code in cases:
            with self.subTest(label):
                self.assertFault(self.service("RenameFolder", tag("FolderPath", path) + tag("NewName", new)), code)

    def test_delete_folder_takes_its_modules_along(self):
        module_id = self.create("gone.txt", folder="Trash/Deep")
        self.assertOk(self.service("DeleteFolder", tag("FolderPath", "/Trash/")))
        self.assertFault(self.get(module_id), "q0:ResourceNotFound")
        self.assertFault(self.service("DeleteFolder", tag("FolderPath", "Trash")), "q0:ResourceNotFound")

    def test_create_module_interactive_gives_a_page_that_creates_the_module(self):
        body = ("<ModuleType>QuandixFile</ModuleType>" + tag("ModuleName", "web.doc") + tag("Folder", "Demo")
                + tag("ReturnURL", "http://host.example/back?a=1&b=2"))
        reply = self.assertOk(self.service("CreateModuleInteractive", body))
        url = reply.text("s:CreateModuleInteractiveResponse/s:CreateModuleInteractiveResult")
        self.assertRegex(url, r"^http://127\.0\.0\.1:%d/interactive/" % self.emu.ports["http"])
        status, page = self.emu.get(url.split(str(self.emu.ports["http"]), 1)[1])
        self.assertEqual(status, 200)
        self.assertIn("http://host.example/back?a=1&amp;b=2&amp;ModuleId=", page)
        self.assertOk(self.get("/Demo/web.doc"))
        bad = body.replace("http://host.example", "javascript:alert(1)//")
        self.assertFault(self.service("CreateModuleInteractive", bad), "soap:Client")

    def test_module_api_names_the_module_service_on_the_listener_asked(self):
        for secure, prefix in ((False, "http://127.0.0.1:%d/" % self.emu.ports["http"]),
                               (True, "https://localhost:%d/" % self.emu.ports["https"])):
            with self.subTest(secure=secure):
                reply = self.assertOk(self.service("GetModuleAPI", "<ModuleType>QuandixFile</ModuleType>",
                                                   secure=secure))
                url = reply.text("s:GetModuleAPIResponse/s:ServiceApi/s:URL")
                self.assertTrue(url.startswith(prefix), url)
        self.assertFault(self.service("GetModuleAPI", "<ModuleType></ModuleType>"), "soap:Client")

    def test_modules_of_another_account_are_not_found(self):
        module_id = self.create("private.txt")
        from tests.test_accounts import create_account_body
        self.assertOk(self.emu.call("CreateAccount", create_account_body("other@example.com", "pw2"), secure=True))
        other = self.emu.sign_in("other@example.com", "pw2")
        reply = self.emu.call("GetModule", "<SessionID>%s</SessionID>" % other + tag("PathOrID", module_id))
        self.assertFault(reply, "q0:ResourceNotFound")
