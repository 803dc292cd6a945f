' The file type handler through late binding, as a script host sees it:
' creation by both ProgIDs, the properties, a chunk list read back through
' MSXML with the m: prefix, the same list for the same file, and a failure
' with its error number, source and description.
' Check, LastError and Finish: tests/harness/checks.vbs, joined in front by the build.

On Error Resume Next
Dim h, h2, fso, folder, path, f, i, text, list, list2, doc, chunks, order, ids, id, missing
Set h = CreateObject("Quandix.FileTypeHandler.1")
Check LastError() = 0, "create by Quandix.FileTypeHandler.1"
Set h2 = CreateObject("Quandix.FileTypeHandler")
Check LastError() = 0, "create by Quandix.FileTypeHandler"
If Not IsObject(h) Then
    WScript.Echo "FAIL cannot create the handler"
    WScript.Quit 1
End If
Check TypeName(h) = "IVekFileTypeHandler", "type name: " & TypeName(h)
Check h.ModuleType = "QuandixFile", "ModuleType"
Check h.moduletype = "QuandixFile", "moduletype in any letter case"
Check h.FileTypes = "*.*", "FileTypes"

' A text file of about 60 KB: several chunks.
Set fso = CreateObject("Scripting.FileSystemObject")
folder = fso.GetSpecialFolder(2).Path
path = folder & "\quandix-late-" & fso.GetTempName()
Set f = fso.CreateTextFile(path, True)
For i = 1 To 3000
    f.Write "line " & i & " of the file, " & (i * 7919 Mod 1000) & vbCrLf
Next
f.Close
Check LastError() = 0, "test file written"

list = h.BuildChunkList(path, -1)
Check LastError() = 0, "BuildChunkList(TS_DEFAULT)"
list2 = h2.BuildChunkList(path, 1)
Check LastError() = 0, "BuildChunkList(TS_TRUE)"
Check list = list2, "the same file gives the same list"

Set doc = WScript.CreateObject("Msxml2.DOMDocument.4.0")
Check doc.loadXML(list), "the list parses"
doc.setProperty "SelectionLanguage", "XPath"
doc.setProperty "SelectionNamespaces", "xmlns:m='http://www.corvane.com/schema/module/'"
Check doc.documentElement.namespaceURI = "http://www.corvane.com/schema/module/", "root in the module namespace"
Set chunks = doc.selectNodes("/m:ChunkList/m:Chunk")
Check chunks.length > 3, "several chunks: " & chunks.length
Set order = doc.selectSingleNode("/m:ChunkList/m:Order")
Check Not order Is Nothing, "m:Order present"
ids = Split(order.text, " ")
Check UBound(ids) + 1 = chunks.length, "m:Order names every chunk"
For i = 0 To chunks.length - 1
    id = chunks.item(i).getAttribute("ID")
    Check id = ids(i), "chunk " & i & " in order"
    Check Len(chunks.item(i).selectSingleNode("m:DataCRC").text) = 16, "check value of chunk " & i
    Check Not chunks.item(i).selectSingleNode("m:Data") Is Nothing, "data of chunk " & i
Next
Check CLng(doc.documentElement.getAttribute("m:Size")) = fso.GetFile(path).Size, "m:Size"

' TS_FALSE (a list without data, which no upload can store) is refused.
text = h.BuildChunkList(path, 0)
Check Err.Number = &H80070057, "TS_FALSE: error " & Hex(Err.Number)
Check InStr(Err.Description, "TS_FALSE") > 0, "TS_FALSE: description " & Err.Description
Err.Clear
fso.DeleteFile path

' A file that is not there.
missing = folder & "\quandix-no-such-file.bin"
text = h.BuildChunkList(missing, -1)
Check Err.Number = &H80070002, "missing file: error " & Hex(Err.Number)
Check Err.Source = "Quandix.FileTypeHandler.1", "missing file: source " & Err.Source
Check InStr(Err.Description, missing) > 0, "missing file: description " & Err.Description
Err.Clear

Finish
