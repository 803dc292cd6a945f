// What a JScript host meets with node and in-out arguments, against replies
// jscript_test.exe queued: the numbers its own language gives, and the ways
// that work instead. Arguments: the client's settings key. Exit code: the
// number of failed checks (each printed).
var failures = 0;
function check(ok, what) {
    if (!ok) {
        WScript.Echo("FAIL " + what);
        failures++;
    }
}
function hex(n) { return "0x" + (n >>> 0).toString(16).toUpperCase(); }
// The error number and description of `call`, or "none".
function errorOf(call) {
    try {
        call();
    } catch (e) {
        return hex(e.number) + " " + e.description;
    }
    return "none";
}
try {
    var client = new ActiveXObject("Lintrop.AltivoClient_1_0_2.1");
    client.RegistryKey = WScript.Arguments(0);
    client.SignIn("tester@example.com", "secret");
    var modules = client.GetModuleAPI("QuandixFile");

    // No null node in JScript: each fails before any request.
    var answer = errorOf(function () { modules.GetModuleData("M1", null); });
    check(answer.indexOf("0x80020005") == 0, "GetModuleData(id, null): " + answer);
    answer = errorOf(function () { modules.GetModuleData("M1", undefined); });
    check(answer.indexOf("0x80020005") == 0, "GetModuleData(id, undefined): " + answer);
    answer = errorOf(function () { modules.GetModuleData("M1"); });
    check(answer.indexOf("0x8002000E") == 0, "GetModuleData(id): " + answer);

    // The way that works: the stored list asks for every chunk.
    var list = modules.GetModuleData("M1", modules.GetModuleDetails("M1"));
    check(list != null && list.selectSingleNode("*[local-name()='Chunk']/*[local-name()='Data']").text == "ZGF0YQ==",
          "GetModuleData with the details' list gives the chunks' data");

    // The attachments of an in-out argument never reach a JScript variable.
    var attachments;
    var resources = client.GetResources("Welcome.txt", false, attachments);
    check(resources.length == 1, "GetResources' list");
    check(typeof attachments == "undefined", "GetResources' attachments: " + typeof attachments);

    // A service fault (0x80020009 to VBScript and C++) comes as E_FAIL, its text intact.
    answer = errorOf(function () { modules.GetModuleDetails("M1"); });
    check(answer == "0x80004005 Malformed request: not well-formed XML.", "a service fault: " + answer);
} catch (e) {
    WScript.Echo("FAIL unexpected: " + hex(e.number) + " " + e.description);
    failures++;
}
WScript.Quit(failures);
