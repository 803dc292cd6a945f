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
' default 1252); returns the number of bytes written. Each group of four
' letters is three lookups of letter pairs, one per byte (pair tables made
' once), and the bytes go out in short strings: Wine's VBScript has no Join
' and no ChrB, and a string grown without end is copied on every append.
' Under Wine about 6 s a megabyte; lintrop.exe download is the way for big files.
Dim firstByte, secondByte, thirdByte
Function WriteBase64(stream, text)
    Dim t, j, full, part, count
    If IsEmpty(firstByte) Then MakeBase64Tables
    t = Replace(Replace(Replace(Replace(text, vbCr, ""), vbLf, ""), " ", ""), "=", "")
    full = Len(t) - Len(t) Mod 4
    part = ""
    count = 0
    For j = 1 To full Step 4
        part = part & firstByte(Mid(t, j, 2)) & secondByte(Mid(t, j + 1, 2)) & thirdByte(Mid(t, j + 2, 2))
        If Len(part) >= 3000 Then
            stream.Write part
            count = count + Len(part)
            part = ""
        End If
    Next
    ' The last group's two or three letters: one or two bytes.
    If Len(t) - full >= 2 Then part = part & firstByte(Mid(t, full + 1, 2))
    If Len(t) - full = 3 Then part = part & secondByte(Mid(t, full + 2, 2))
    stream.Write part
    WriteBase64 = count + Len(part)
End Function

' For each pair of base64 letters, the byte it gives as the first, second
' or third byte of a group (the letters at offset 0, 1 or 2 of the group).
Sub MakeBase64Tables()
    Const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    Dim a, b, pair
    Set firstByte = CreateObject("Scripting.Dictionary")
    Set secondByte = CreateObject("Scripting.Dictionary")
    Set thirdByte = CreateObject("Scripting.Dictionary")
    For a = 0 To 63
        For b = 0 To 63
            pair = Mid(alphabet, a + 1, 1) & Mid(alphabet, b + 1, 1)
            firstByte.Add pair, Chr(a * 4 + b \ 16)
            secondByte.Add pair, Chr((a And 15) * 16 + b \ 4)
            thirdByte.Add pair, Chr((a And 3) * 64 + b)
        Next
    Next
End Sub
