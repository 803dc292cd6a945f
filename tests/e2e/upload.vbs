' Uploads a file as a module through late binding, signed in with the test
' account; prints the module's id.
' Arguments: REGISTRY_KEY PASSWORD_FILE MODULE_ID (empty: a new module in Demo) FILE
Option Explicit
Dim args, client, password, module
Set args = WScript.Arguments
password = CreateObject("Scripting.FileSystemObject").OpenTextFile(args(1)).ReadLine()

On Error Resume Next
Set client = CreateObject("Lintrop.AltivoClient_1_0_2.1")
client.RegistryKey = args(0)
client.SignIn "demo@example.com", password
If Err.Number = 0 Then Set module = client.UploadFile(args(3), args(2), "Demo", -1)  ' TS_DEFAULT
If Err.Number <> 0 Then
    WScript.Echo "failed: " & Err.Description & " (source " & Err.Source & ", code 0x" & Hex(Err.Number) & ")"
    WScript.Quit 1
End If
WScript.Echo "module " & module.selectSingleNode("*[local-name()='ModuleId']").text
client.SignOut
WScript.Quit Err.Number
