' Operations of the client object through late binding, as a script host
' calls them. Run by operations_script, which queues the service's replies
' and checks the requests and the saved attachments afterwards.
' Arguments: the settings key, the folder for the saved attachments.
' Check, LastError and Finish: tests/harness/checks.vbs, joined in front by the build.

On Error Resume Next
Dim c, node, list, atts, a, n, names, url, count, description
Set c = CreateObject("Lintrop.AltivoClient_1_0_2.1")
If Not IsObject(c) Then
    WScript.Echo "FAIL cannot create the client object"
    WScript.Quit 1
End If
c.RegistryKey = WScript.Arguments(0)
c.SignIn "tester@example.com", "secret"
Check LastError() = 0, "SignIn"

' A node result, read through its own automation.
Set node = c.GetModule("Folder/A&B <1>")
n = LastError()
Check n = 0, "GetModule (error " & n & ")"
Check node.text = "m-8", "GetModule result"

' A variable holding a string, passed by reference.
Dim id
id = "m-1"
c.DeleteModule id
Check LastError() = 0, "DeleteModule"

' Several modules at once: an array, and a variable holding one.
c.DeleteModule Array("m-2", "m&3")
Check LastError() = 0, "DeleteModule of an array"
Dim ids
ids = Array("m-4", "m-5")
c.DeleteModule ids
Check LastError() = 0, "DeleteModule of an array variable"

' A value that names no module is refused, and nothing is sent.
Sub CheckNoModule(what)
    Dim number, text
    number = Err.Number
    text = Err.Description
    Err.Clear
    Check number = &H80070057 And text = "The argument vModuleId names no module: give a module identifier or an array of them", _
        "DeleteModule of " & what & " refused (" & Hex(number) & " " & text & ")"
End Sub
c.DeleteModule 17
CheckNoModule "a number"
c.DeleteModule Null
CheckNoModule "Null"
c.DeleteModule Empty
CheckNoModule "Empty"
c.DeleteModule Array()
CheckNoModule "an empty array"
c.DeleteModule Array("m-6", 7)
CheckNoModule "an array holding a number"

' Faults: a resource that does not exist, and one with its own text.
Set node = c.GetResource("missing")
n = LastError()
Check n = &H80041001, "GetResource of a missing resource (error " & Hex(n) & ")"
url = c.GetPurchaseURL("r")
n = Err.Number
description = Err.Description
Err.Clear
Check n = &H80020009 And description = "No such product", "GetPurchaseURL fault (" & Hex(n) & " " & description & ")"

' Several resources with their attachments, after a lost session.
c.FreeThreadedDOM = True
names = Array("one", 2, "two&three")
Set list = c.GetResources(names, True, atts)
n = LastError()
Check n = 0, "GetResources (error " & n & ")"
Check list.length = 2, "GetResources list"
Check list.item(1).text = "two", "GetResources second node"
Check IsObject(atts), "attachments handed out"
count = atts.Count
Check LastError() = 0 And count = 3, "attachments count " & count
n = 0
For Each a In atts
    a.SaveToFile WScript.Arguments(1) & "\" & n & ".bin", True
    Check LastError() = 0, "SaveToFile " & n
    n = n + 1
Next
Check n = 3, "For Each visits " & n & " attachments"
Check atts.Item(2).Size = 70000, "third attachment size"
Check c.SessionID = "s-2", "session after the lost one"

' Values holding a NUL are refused before anything is sent, with the
' argument named: cut at the NUL they would name the parent folder.
Sub CheckRefused(what, parameter)
    Dim number, text
    number = Err.Number
    text = Err.Description
    Err.Clear
    Check number = &H80070057 And text = "The argument " & parameter & " holds a NUL character", _
        what & " refused (" & Hex(number) & " " & text & ")"
End Sub
Dim nul
nul = "Projects" & Chr(0) & "/Old drafts"
c.DeleteFolder nul
CheckRefused "DeleteFolder", "bsFolderPath"
c.RenameFolder nul, "New"
CheckRefused "RenameFolder folder", "bsFolderPath"
c.RenameFolder "Old", nul
CheckRefused "RenameFolder name", "bsNewName"
Set node = c.GetModule(nul)
CheckRefused "GetModule", "bsFullModulePath"
c.DeleteModule nul
CheckRefused "DeleteModule", "vModuleId"
Set node = c.GetResource(nul)
CheckRefused "GetResource", "bsResourceName"
Set list = c.GetResources(Array("fine", nul), False, atts)
CheckRefused "GetResources", "pvResourceNames"
c.CreateAccount "new@example.com", "pass" & Chr(0) & "word", "", "", "", "", 0, 0
CheckRefused "CreateAccount", "bsPassword"
c.PasswordHint nul
CheckRefused "PasswordHint", "bsUsername"
c.SignIn "tester@example.com", "sec" & Chr(0) & "ret"
CheckRefused "SignIn", "bsPassword"

Finish
