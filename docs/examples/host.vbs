' A host of the component in VBScript (late binding): signs in, uploads a
' file as a module, downloads it back into a file, lists resources and saves
' one with its attachment, signs out.
'   cscript //nologo host.vbs FILE FOLDER OUT_DIR
' The user name and password come from the variables LINTROP_USER and
' LINTROP_PASSWORD; when both are empty the credentials stored in the
' settings key are used.
Option Explicit
Dim shell, fso, client, path, name, module, id, modules, list, chunks, nodes, i, out, total, resources, atts, att

Sub Check(what)
    If Err.Number <> 0 Then
        WScript.Echo what & " failed: " & Err.Description & " (0x" & Hex(Err.Number) & ", " & Err.Source & ")"
        WScript.Quit 1
    End If
End Sub

Function Child(node, name)   ' the first child element of that local name
    Set Child = node.selectSingleNode("*[local-name()='" & name & "']")
End Function

' Wine's cscript ends a script quietly, with exit code 0, at an error that is
' not caught: every call is checked.
On Error Resume Next
Set shell = CreateObject("WScript.Shell")
Set client = CreateObject("Lintrop.AltivoClient_1_0_2.1")
Check "CreateObject"
client.SignIn shell.Environment("PROCESS")("LINTROP_USER"), shell.Environment("PROCESS")("LINTROP_PASSWORD")
Check "SignIn"
WScript.Echo "signed in, session " & client.SessionID

' Upload: the module is found by its path (FOLDER/NAME) or made in FOLDER;
' TS_DEFAULT (-1) lets the file type handler choose.
path = WScript.Arguments(0)
name = Mid(path, InStrRev(path, "\") + 1)
Set module = client.UploadFile(path, WScript.Arguments(1) & "/" & name, WScript.Arguments(1), -1)
Check "UploadFile"
id = Child(module, "ModuleId").text
WScript.Echo "uploaded " & name & " as module " & id

' Download: the module's chunks from the module client, written in the
' order the list gives.
Set modules = client.GetModuleAPI("QuandixFile")
Check "GetModuleAPI"
Set list = modules.GetModuleData(id, Nothing)
Check "GetModuleData"
Set chunks = CreateObject("Scripting.Dictionary")
Set nodes = list.selectNodes("*[local-name()='Chunk']")
For i = 0 To nodes.length - 1
    chunks(nodes.item(i).getAttribute("ID")) = Child(nodes.item(i), "Data").text
Next
Set fso = CreateObject("Scripting.FileSystemObject")
If LCase(fso.GetAbsolutePathName(WScript.Arguments(2) & "\" & name)) = LCase(fso.GetAbsolutePathName(path)) Then
    WScript.Echo "OUT_DIR is the folder of FILE: the download would replace the file it came from"
    WScript.Quit 2
End If
Set out = fso.CreateTextFile(WScript.Arguments(2) & "\" & name, True, False)
Check "CreateTextFile"
total = 0
For Each i In Split(Trim(Child(list, "Order").text))
    If Not chunks.Exists(i) Then WScript.Echo "chunk " & i & " is not in the list" : WScript.Quit 1
    total = total + WriteBase64(out, chunks(i))
Next
out.Close
Check "writing the download"
If total <> CDbl(Child(client.GetModule(id), "Size").text) Then WScript.Echo "download is short" : WScript.Quit 1
WScript.Echo "downloaded " & total & " bytes into " & WScript.Arguments(2) & "\" & name

' Resources: the names of the active ones, then one with its attachments.
Set resources = client.GetActiveResourceList("", "")
Check "GetActiveResourceList"
For i = 0 To resources.length - 1
    WScript.Echo "resource " & resources.item(i).text
Next
name = resources.item(0).text
client.GetResources Array(name), False, atts
Check "GetResources"
i = 0
For Each att In atts
    ' Named after the resource: an attachment's id ("uuid:...") is no file name.
    i = i + 1
    path = WScript.Arguments(2) & "\" & Replace(name, "/", "_") & "." & i
    att.SaveToFile path, True
    Check "SaveToFile"
    WScript.Echo "saved " & name & " (" & att.Size & " bytes) as " & path
Next

client.SignOut
Check "SignOut"
WScript.Echo "signed out"
WScript.Quit 0

' Decodes base64 text and writes the bytes through an ANSI text stream
' (byte for byte where the ANSI code page is a single-byte one, as in Wine's
' default 1252); returns the number of bytes written. (Wine's VBScript has no
' Join: the bytes go out in short strings.)
Function WriteBase64(stream, text)
    Const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    Dim t, j, k, v, part, count
    t = Replace(Replace(Replace(text, vbCr, ""), vbLf, ""), " ", "")
    part = ""
    count = 0
    For j = 1 To Len(t) - 3 Step 4
        v = 0
        For k = 0 To 3
            v = v * 64
            If Mid(t, j + k, 1) <> "=" Then v = v + InStr(1, alphabet, Mid(t, j + k, 1), vbBinaryCompare) - 1
        Next
        part = part & Chr(v \ 65536)
        If Mid(t, j + 2, 1) <> "=" Then part = part & Chr((v \ 256) And 255)
        If Mid(t, j + 3, 1) <> "=" Then part = part & Chr(v And 255)
        If Len(part) >= 192 Then
            stream.Write part
            count = count + Len(part)
            part = ""
        End If
    Next
    stream.Write part
    WriteBase64 = count + Len(part)
End Function
