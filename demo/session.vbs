' A short host session: create the client, look at its properties, and show
' how a failing member reports its error.
Option Explicit
Dim client
Set client = CreateObject("Lintrop.AltivoClient_1_0_2.1")
WScript.Echo "Created Lintrop.AltivoClient_1_0_2.1"
WScript.Echo "  SessionID       = [" & client.SessionID & "]"
WScript.Echo "  PopupWindow     = " & client.PopupWindow
WScript.Echo "  FreeThreadedDOM = " & client.FreeThreadedDOM
client.MachineID = "demo-machine-01"
client.Referrer = 42
client.MarketingCode = -7
client.ConnectTitle = "Demo sign-in"
WScript.Echo "  MachineID       = " & client.MachineID
WScript.Echo "  Referrer        = " & client.Referrer
WScript.Echo "  MarketingCode   = " & client.MarketingCode

WScript.Echo "Calling SignIn (no service configured for this demo):"
On Error Resume Next
client.SignIn "someone@example.com", "not-a-real-password"
WScript.Echo "  Err.Number      = 0x" & Hex(Err.Number)
WScript.Echo "  Err.Description = " & Err.Description
WScript.Echo "  Err.Source      = " & Err.Source
Err.Clear
client.Join Nothing
WScript.Echo "Join (not implemented by design): Err.Number = 0x" & Hex(Err.Number)
WScript.Quit 0
