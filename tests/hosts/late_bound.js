// The client object through late binding from JScript, as a script host
// calls it: every member below takes or gives a DOM node, a node list or
// the module client, which the type library describes through MSXML's.
// Run by hosts_jscript, which queues the service's replies.
// Argument: the settings key. Prints "FAIL ..." per failed check and ends
// with WScript.Quit(number of failures).
var failures = 0;
function check(ok, what) {
    if (!ok) {
        WScript.Echo("FAIL " + what);
        ++failures;
    }
}
function hex(n) { return (n < 0 ? n + 0x100000000 : n).toString(16); }
function attempt(what, f) {
    try {
        return f();
    } catch (e) {
        check(false, what + " (error 0x" + hex(e.number) + ")");
        return null;
    }
}

try {
    var c = new ActiveXObject("Lintrop.AltivoClient_1_0_2.1");
    c.RegistryKey = WScript.Arguments(0);
    attempt("SignIn", function () { c.SignIn("tester@example.com", "secret"); });
    check(c.SessionID == "s-1", "SessionID");

    var node = attempt("GetModule", function () { return c.GetModule("Folder/A"); });
    check(node != null && node.text == "m-8", "GetModule result");
    if (node != null) check(node.selectSingleNode("*").nodeName == "ModuleId", "the node's own members");

    var list = attempt("GetActiveResourceList", function () { return c.GetActiveResourceList("1", "p"); });
    check(list != null && list.length == 2 && list.item(1).text == "b", "GetActiveResourceList result");

    var url = attempt("GetPurchaseURL", function () { return c.GetPurchaseURL("r"); });
    check(url == "http://buy/", "GetPurchaseURL result " + url);

    c.FreeThreadedDOM = true;
    var metrics = attempt("GetSystemMetrics", function () { return c.GetSystemMetrics(); });
    check(metrics != null && metrics.text == "5", "GetSystemMetrics free-threaded result");

    var module = attempt("GetModuleAPI", function () { return c.GetModuleAPI("T"); });
    check(module != null, "GetModuleAPI result");
    if (module != null) {
        var chunks = attempt("GetModuleDetails", function () { return module.GetModuleDetails("M1"); });
        check(chunks != null && chunks.selectNodes("*").length == 1, "GetModuleDetails result");
        check(module.AltivoClient.SessionID == "s-1", "the module client's client");
    }
    // A node of the host's own, passed in.
    var doc = new ActiveXObject("Msxml2.DOMDocument.6.0");
    doc.loadXML("<Module><Name>n</Name></Module>");
    attempt("SetModule", function () { c.SetModule("M1", doc.documentElement); });
} catch (e) {
    check(false, "uncaught error 0x" + hex(e.number) + " " + e.description);
}
WScript.Echo(failures == 0 ? "all checks passed" : failures + " failure(s)");
WScript.Quit(failures);
