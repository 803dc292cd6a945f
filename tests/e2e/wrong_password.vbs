' A wrong password as a script meets it: SignIn tries it, shows the connect
' dialog, and when the user cancels the dialog raises "Connect cancelled"
' with the component as its source; no session is left.
' Arguments: REGISTRY_KEY
Option Explicit
Dim client, number, description, source, failures
failures = 0
Sub Check(ok, what)
    If ok Then
        WScript.Echo "ok   " & what
    Else
        WScript.Echo "FAIL " & what
        failures = failures + 1
    End If
End Sub

Set client = CreateObject("Lintrop.AltivoClient_1_0_2.1")
client.RegistryKey = WScript.Arguments(0)
On Error Resume Next
client.SignIn "demo@example.com", "not-the-password"
number = Err.Number
description = Err.Description
source = Err.Source
On Error GoTo 0
WScript.Echo "SignIn: 0x" & Hex(number) & " " & source & ": " & description
Check number = &H80041000, "code 0x80041000"
Check description = "Connect cancelled", "the text"
Check source = "Lintrop.AltivoClient_1_0_2.1", "the component as source"
Check client.SessionID = "", "no session"
WScript.Quit failures
