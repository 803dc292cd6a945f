// A host of the component in JScript (late binding): signs in, uploads a
// file to FOLDER/NAME, reads the module back, signs out.
//   cscript //nologo host.js FILE FOLDER
// The user name and password come from LINTROP_USER and LINTROP_PASSWORD
// (both empty: the credentials stored in the settings key).
var env = new ActiveXObject("WScript.Shell").Environment("PROCESS");
var file = WScript.Arguments(0), folder = WScript.Arguments(1);
var name = file.substring(file.lastIndexOf("\\") + 1);
function child(node, local) { return node.selectSingleNode("*[local-name()='" + local + "']").text; }
try {
    var client = new ActiveXObject("Lintrop.AltivoClient_1_0_2.1");
    client.SignIn(env("LINTROP_USER"), env("LINTROP_PASSWORD"));
    var module = client.UploadFile(file, folder + "/" + name, folder, -1);  // TS_DEFAULT
    var id = child(module, "ModuleId");
    module = client.GetModule(id);  // the module as the service now holds it
    WScript.Echo("module " + id + ": " + child(module, "Size") + " bytes in " + child(module, "ChunkCount") + " chunks");
    client.SignOut();
} catch (e) {
    // Wine's cscript would end quietly with exit code 0 at an uncaught error.
    WScript.Echo("failed: " + e.description + " (0x" + (e.number >>> 0).toString(16) + ")");
    WScript.Quit(1);
}
WScript.Quit(0);
