' The demo's VBScript host (late binding): silent sign-in with the stored
' credentials, a delta upload of the edited file, the module's chunks fetched
' back and counted, resources with their attachments saved, an
' upgrade check, metrics, sign-out.
' Arguments: MODULE_ID FILE RESOURCE_DIR
Option Explicit
Dim args, client, module, modules, list, nodes, i, chunk, id, chunks, total, size, names, atts, att, node, metrics, upgrade
Set args = WScript.Arguments

Sub Fail(what)
    WScript.Echo "FAILED: " & what & ": " & Err.Description & " (source " & Err.Source & ", code 0x" & Hex(Err.Number) & ")"
    WScript.Quit 1
End Sub

Function Child(parent, name)
    Set Child = parent.selectSingleNode("*[local-name()='" & name & "']")
End Function

' The length of the bytes a base64 text stands for.
Function Base64Length(text)
    Dim t
    t = Replace(Replace(Replace(text, vbCr, ""), vbLf, ""), " ", "")
    Base64Length = (Len(t) \ 4) * 3
    If Right(t, 2) = "==" Then
        Base64Length = Base64Length - 2
    ElseIf Right(t, 1) = "=" Then
        Base64Length = Base64Length - 1
    End If
End Function

On Error Resume Next
Set client = CreateObject("Lintrop.AltivoClient_1_0_2.1")
If Err.Number <> 0 Then Fail "CreateObject"

client.SignIn "", ""
If Err.Number <> 0 Then Fail "SignIn"
WScript.Echo "signed in silently with the stored credentials"

Set module = client.UploadFile(args(1), args(0), "", -1)  ' TS_DEFAULT
If Err.Number <> 0 Then Fail "UploadFile"
WScript.Echo "uploaded " & args(1) & " to module " & Child(module, "ModuleId").text

' The module's chunks back from the module service, checked against the
' module's size (lintrop.exe download rebuilds the file itself: a script has
' no binary file writer in Wine).
Set modules = client.GetModuleAPI("QuandixFile")
If Err.Number <> 0 Then Fail "GetModuleAPI"
Set list = modules.GetModuleData(args(0), Nothing)
If Err.Number <> 0 Then Fail "GetModuleData"
Set chunks = CreateObject("Scripting.Dictionary")
Set nodes = list.selectNodes("*[local-name()='Chunk']")
For i = 0 To nodes.length - 1
    Set chunk = nodes.item(i)
    chunks.Add chunk.getAttribute("ID"), Base64Length(Child(chunk, "Data").text)
Next
total = 0
For Each id In Split(Trim(Child(list, "Order").text))
    total = total + chunks(id)
Next
If Err.Number <> 0 Then Fail "reading the chunks"
size = CDbl(Child(client.GetModule(args(0)), "Size").text)
If total <> size Then
    WScript.Echo "FAILED: the chunks make " & total & " bytes, the module has " & size
    WScript.Quit 1
End If
WScript.Echo "downloaded " & chunks.Count & " chunks, " & total & " bytes: the module's size"

names = Array("Welcome.txt", "Samples/Noise.bin")
Set list = client.GetResources(names, False, atts)
If Err.Number <> 0 Then Fail "GetResources"
For Each att In atts
    att.SaveToFile args(2) & "\vbs-" & Replace(att.Id, "/", "_"), True
    If Err.Number <> 0 Then Fail "SaveToFile"
    WScript.Echo "resource attachment " & att.Id & ": " & att.Size & " bytes saved"
Next

Set upgrade = client.CheckProductUpgrade("Lintrop Studio", "1.5")
If Err.Number <> 0 Then Fail "CheckProductUpgrade"
WScript.Echo "upgrade for Lintrop Studio 1.5: available " & Child(upgrade, "UpgradeAvailable").text & _
    ", version " & Child(upgrade, "LatestVersion").text & ": " & Child(upgrade, "Description").text

Set metrics = client.GetSystemMetrics()
If Err.Number <> 0 Then Fail "GetSystemMetrics"
WScript.Echo "metrics: modules " & Child(metrics, "Modules").text & ", chunks " & Child(metrics, "Chunks").text & _
    ", stored bytes " & Child(metrics, "StoredBytes").text & ", active sessions " & Child(metrics, "ActiveSessions").text

client.SignOut
If Err.Number <> 0 Then Fail "SignOut"
WScript.Echo "signed out"
WScript.Quit 0
