' Late-bound smoke test of the registered client object.
Option Explicit
Dim c, failures
failures = 0
Sub Check(cond, what)
    If Not cond Then
        WScript.Echo "FAIL " & what
        failures = failures + 1
    End If
End Sub

On Error Resume Next
Set c = CreateObject("Lintrop.AltivoClient_1_0_2.1")
If Err.Number <> 0 Then
    WScript.Echo "FAIL create: " & Hex(Err.Number)
    WScript.Quit 1
End If
On Error Goto 0
Check c.SessionID = "", "SessionID starts empty"
c.machineid = "m-1"
Check c.MachineID = "m-1", "MachineID round trip (any letter case)"
WScript.Quit failures
