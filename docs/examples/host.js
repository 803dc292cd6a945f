// A host of the component in JScript (late binding): signs in, uploads a
// file to FOLDER/NAME, downloads it back into OUT_DIR, saves the first
// active resource there, signs out.
//   cscript //nologo host.js FILE FOLDER OUT_DIR
// The user name and password come from LINTROP_USER and LINTROP_PASSWORD
// (both empty: the credentials stored in the settings key).
var env = new ActiveXObject("WScript.Shell").Environment("PROCESS");
var fso = new ActiveXObject("Scripting.FileSystemObject");
var file = WScript.Arguments(0), folder = WScript.Arguments(1), outDir = WScript.Arguments(2);
var name = file.substring(file.lastIndexOf("\\") + 1);
function child(node, local) { return node.selectSingleNode("*[local-name()='" + local + "']"); }
function text(node, local) { return child(node, local).text; }
try {
    var client = new ActiveXObject("Lintrop.AltivoClient_1_0_2.1");
    client.SignIn(env("LINTROP_USER"), env("LINTROP_PASSWORD"));
    var module = client.UploadFile(file, folder + "/" + name, folder, -1);  // TS_DEFAULT
    var id = text(module, "ModuleId");
    module = client.GetModule(id);  // the module as the service now holds it
    WScript.Echo("module " + id + ": " + text(module, "Size") + " bytes in " + text(module, "ChunkCount") + " chunks");

    // Download. JScript has no null node: GetModuleData(id, null) fails (0x80020005), so the
    // list asks for the chunks by name, with the stored list GetModuleDetails gives.
    var modules = client.GetModuleAPI("QuandixFile");
    var list = modules.GetModuleData(id, modules.GetModuleDetails(id));
    var chunks = {}, nodes = list.selectNodes("*[local-name()='Chunk']");
    for (var i = 0; i < nodes.length; i++) chunks[nodes.item(i).getAttribute("ID")] = text(nodes.item(i), "Data");
    var path = outDir + "\\" + name;
    if (fso.GetAbsolutePathName(path).toLowerCase() == fso.GetAbsolutePathName(file).toLowerCase()) {
        WScript.Echo("OUT_DIR is the folder of FILE: the download would replace the file it came from");
        WScript.Quit(2);
    }
    var out = fso.CreateTextFile(path, true, false), total = 0;
    var order = text(list, "Order").split(" ");
    for (i = 0; i < order.length; i++) {
        if (order[i] == "") continue;
        if (!(order[i] in chunks)) throw new Error("chunk " + order[i] + " is not in the list");
        total += writeBase64(out, chunks[order[i]]);
    }
    out.Close();
    if (total != Number(text(module, "Size"))) throw new Error("download is short");
    WScript.Echo("downloaded " + total + " bytes into " + path);

    // Resources. JScript cannot receive GetResources' attachments (an in-out argument: the
    // variable stays undefined); GetResource hands out one resource with its content.
    var resources = client.GetActiveResourceList("", "");
    for (i = 0; i < resources.length; i++) WScript.Echo("resource " + resources.item(i).text);
    var resource = client.GetResource(resources.item(0).text);
    path = outDir + "\\" + resources.item(0).text.replace(/\//g, "_");
    out = fso.CreateTextFile(path, true, false);
    total = writeBase64(out, text(resource, "Data"));
    out.Close();
    WScript.Echo("saved " + resources.item(0).text + " (" + total + " bytes) as " + path);

    client.SignOut();
    WScript.Echo("signed out");
} catch (e) {
    // Wine's cscript would end quietly with exit code 0 at an uncaught error.
    WScript.Echo("failed: " + e.description + " (0x" + (e.number >>> 0).toString(16) + ")");
    WScript.Quit(1);
}
WScript.Quit(0);

// Decodes base64 text and writes the bytes through an ANSI text stream, as
// the characters code page 1252 (Wine's default) writes back as those bytes;
// returns the number of bytes written. About 2.5 s a megabyte under Wine.
var base64Value, ansiChar;  // the tables, made at the first call
function writeBase64(stream, base64) {
    var i;
    if (!base64Value) {
        var letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        base64Value = [];
        for (i = 0; i < 64; i++) base64Value[letters.charCodeAt(i)] = i;
        // 0x80-0x9F are not U+0080-U+009F in code page 1252.
        var high = [0x20AC, 0x81, 0x201A, 0x192, 0x201E, 0x2026, 0x2020, 0x2021, 0x2C6, 0x2030, 0x160, 0x2039, 0x152,
                    0x8D, 0x17D, 0x8F, 0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x2DC, 0x2122,
                    0x161, 0x203A, 0x153, 0x9D, 0x17E, 0x178];
        ansiChar = [];
        for (i = 0; i < 256; i++) ansiChar[i] = i >= 0x80 && i < 0xA0 ? high[i - 0x80] : i;
    }
    var value = base64Value, ansi = ansiChar;
    var t = base64.replace(/[^A-Za-z0-9+\/]/g, ""), full = t.length - t.length % 4, codes = [], count = 0, v;
    function flush() {
        stream.Write(String.fromCharCode.apply(null, codes));
        count += codes.length;
        codes = [];
    }
    for (i = 0; i < full; i += 4) {
        v = value[t.charCodeAt(i)] << 18 | value[t.charCodeAt(i + 1)] << 12 | value[t.charCodeAt(i + 2)] << 6 |
            value[t.charCodeAt(i + 3)];
        codes.push(ansi[v >>> 16], ansi[v >>> 8 & 255], ansi[v & 255]);
        if (codes.length >= 3000) flush();
    }
    // The last group's two or three letters: one or two bytes.
    if (t.length - full >= 2) {
        v = value[t.charCodeAt(full)] << 18 | value[t.charCodeAt(full + 1)] << 12;
        if (t.length - full == 3) v |= value[t.charCodeAt(full + 2)] << 6;
        codes.push(ansi[v >>> 16]);
        if (t.length - full == 3) codes.push(ansi[v >>> 8 & 255]);
    }
    flush();
    return count;
}
