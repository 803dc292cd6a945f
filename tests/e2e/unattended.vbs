' An unattended script (the settings key says Interactive = 0): a wrong
' password comes back at once as the service's fault, with no dialog to wait
' at; the right one then signs in. The harness's checks are joined in front.
' Arguments: REGISTRY_KEY PASSWORD_FILE
Dim client, number, description, source, password
password = CreateObject("Scripting.FileSystemObject").OpenTextFile(WScript.Arguments(1)).ReadLine()
Set client = CreateObject("Lintrop.AltivoClient_1_0_2.1")
client.RegistryKey = WScript.Arguments(0)
On Error Resume Next
client.SignIn "demo@example.com", "not-the-password"
number = Err.Number
description = Err.Description
source = Err.Source
Err.Clear
On Error GoTo 0
WScript.Echo "SignIn: 0x" & Hex(number) & " " & source & ": " & description
Check number = &H80020009, "code 0x80020009"
Check description = "The e-mail address, user name or password is not correct.", "the service's text"
Check source = "Lintrop.AltivoClient_1_0_2.1", "the component as source"
Check client.SessionID = "", "no session"

On Error Resume Next
client.SignIn "demo@example.com", password
number = LastError()
On Error GoTo 0
Check number = 0, "the right password signs in: 0x" & Hex(number)
Check client.SessionID <> "", "a session"
client.SignOut
Finish
