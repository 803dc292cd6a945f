' The client object through late binding, as a script host sees it: creation
' by ProgID, every member name in any letter case, the property rules, and the
' error information of a failing member.
' Every value is fetched into a variable first and checked together with the
' error it raised, so that a failing fetch cannot skip its check.
' Check, LastError and Finish: tests/harness/checks.vbs, joined in front by the build.

' A member name is known when the call got as far as checking its arguments:
' 450 (wrong number of arguments: DISP_E_BADPARAMCOUNT), never 438.
Sub Known(what)
    Dim n
    n = LastError()
    Check n = 450, what & " is known (error " & n & ")"
End Sub

On Error Resume Next
Dim c, other, v, n

' --- creation -------------------------------------------------------------
Set c = CreateObject("Lintrop.AltivoClient_1_0_2.1")
Check LastError() = 0, "create by Lintrop.AltivoClient_1_0_2.1"
Set other = CreateObject("Lintrop.AltivoClient_1_0_2")
Check LastError() = 0, "create by Lintrop.AltivoClient_1_0_2"
If Not IsObject(c) Or Not IsObject(other) Then
    WScript.Echo "FAIL cannot create the client object"
    WScript.Quit 1
End If
v = TypeName(c)
Check LastError() = 0 And v = "IAltivoClient2", "type name of the client: " & v
v = TypeName(other)
Check LastError() = 0 And v = "IAltivoClient2", "type name by the version-independent ProgID: " & v
Check Not (c Is other), "each creation makes its own object"

' --- every member answers, in any letter case -----------------------------
' Methods that take arguments are called without them, so nothing runs.
c.SIGNIN
Known "SignIn"
c.getmoduleapi
Known "GetModuleAPI"
c.CreateModule
Known "CreateModule"
c.deleteMODULE
Known "DeleteModule"
c.GETMODULE
Known "GetModule"
c.getLatestResourceList
Known "GetLatestResourceList"
c.CHECKproductUPGRADE
Known "CheckProductUpgrade"
c.createmoduleinteractive
Known "CreateModuleInteractive"
c.RenameFOLDER
Known "RenameFolder"
c.GETRESOURCE
Known "GetResource"
c.getpurchasehtml
Known "GetPurchaseHtml"
c.GetPurchaseUrl
Known "GetPurchaseURL"
c.UPLOADFILE
Known "UploadFile"
c.getActiveResourceLIST
Known "GetActiveResourceList"
c.triggerprocess
Known "TriggerProcess"
c.DELETEFOLDER
Known "DeleteFolder"
c.setmodule
Known "SetModule"
c.CREATEACCOUNT
Known "CreateAccount"
c.passwordhint
Known "PasswordHint"
c.GetResourceS
Known "GetResources"
' Its only parameter is the result: one argument is one too many.
c.getsystemmetrics 1
Known "GetSystemMetrics"
c.NoSuchMember
n = LastError()
Check n = 438, "an unknown name answers 438 (error " & n & ")"

' The members without behaviour answer E_NOTIMPL (445) without description.
c.JOIN Nothing
n = LastError()
Check n = 445, "Join answers E_NOTIMPL (error " & n & ")"
c.getuserdetails Nothing
n = LastError()
Check n = 445, "GetUserDetails answers E_NOTIMPL (error " & n & ")"
v = c.GetTypeMapping("a.txt", "text/plain", "12")
n = LastError()
Check n = 445, "GetTypeMapping answers E_NOTIMPL (error " & n & ")"

' Without a session SignOut sends nothing and succeeds.
c.signout
n = LastError()
Check n = 0, "SignOut without a session (error " & n & ")"

' --- properties -----------------------------------------------------------
v = c.sessionid
Check LastError() = 0 And v = "", "SessionID is empty at start"
c.SessionID = "x"
n = LastError()
Check n = 438, "SessionID has no writer (error " & n & ")"

v = c.machineid
Check LastError() = 0 And v = "", "MachineID is empty at start"
Dim got
For Each v In Array("m-1", "", "a longer machine identifier 0123456789")
    c.MACHINEID = v
    n = LastError()
    got = c.MachineID
    Check n = 0 And LastError() = 0 And got = v, "MachineID round trip """ & v & """"
Next

Dim numbers
numbers = Array(123, 0, -1, 2147483647, -2147483647 - 1)
v = Array(c.ParentWindow, c.Referrer, c.MarketingCode)
Check LastError() = 0 And v(0) = 0 And v(1) = 0 And v(2) = 0, "ParentWindow, Referrer, MarketingCode start at 0"
For Each n In numbers
    c.parentwindow = n
    c.REFERRER = n
    c.marketingCode = n
    v = Array(c.ParentWindow, c.Referrer, c.MarketingCode)
    Check LastError() = 0 And v(0) = n And v(1) = n And v(2) = n, "round trip of " & n
Next

v = Array(c.PopupWindow, c.FreeThreadedDOM)
Check LastError() = 0 And v(0) = True And v(1) = False, "PopupWindow starts true, FreeThreadedDOM false"
For Each n In Array(False, True, False)
    c.popupwindow = n
    c.FREETHREADEDDOM = n
    v = Array(c.PopupWindow, c.FreeThreadedDOM)
    Check LastError() = 0 And v(0) = n And v(1) = n, "switches keep " & n
Next

' Write-only members take their values and have no reader (438 when read).
' A row sets one
' (in some letter case) and reads it; WriteOnly checks the two answers. (A
' row must name its member: Wine's VBScript has no Execute or Eval.)
Sub WriteOnly(what, value, setError, readError)
    Check setError = 0, what & " takes " & value & " (error " & setError & ")"
    Check readError = 438, what & " has no reader (error " & readError & ")"
End Sub
Dim setError
c.ShowJoinButton = 65536:         setError = LastError(): v = c.ShowJoinButton:    WriteOnly "ShowJoinButton", 65536, setError, LastError()
c.showstorepassword = 0:          setError = LastError(): v = c.ShowStorePassword: WriteOnly "ShowStorePassword", 0, setError, LastError()
c.ConnectText = "Sign in, please": setError = LastError(): v = c.ConnectText:      WriteOnly "ConnectText", "a text", setError, LastError()
c.HINTTEXT = "":                  setError = LastError(): v = c.HintText:          WriteOnly "HintText", "an empty text", setError, LastError()
c.JoinText = "Join us":           setError = LastError(): v = c.JoinText:          WriteOnly "JoinText", "a text", setError, LastError()
c.jointitle = "Join":             setError = LastError(): v = c.JoinTitle:         WriteOnly "JoinTitle", "a text", setError, LastError()
c.ConnectTitle = "Connect":       setError = LastError(): v = c.ConnectTitle:      WriteOnly "ConnectTitle", "a text", setError, LastError()
c.connectbuttontext = "Go":       setError = LastError(): v = c.ConnectButtonText: WriteOnly "ConnectButtonText", "a text", setError, LastError()
c.RegistryKey = "HKEY_CURRENT_USER\SOFTWARE\Corvane\LintropLateBinding": setError = LastError(): v = c.RegistryKey: _
    WriteOnly "RegistryKey", "a key", setError, LastError()

' The progress handler must be an IQelProgress: another client object is refused.
Set v = c.ProgressHandler
Check LastError() = 0 And (v Is Nothing), "no progress handler at start"
Set c.ProgressHandler = other
n = LastError()
' E_NOINTERFACE, which VBScript reports as 430.
Check n = 430, "ProgressHandler refuses an object without IQelProgress (error " & n & ")"
Set v = c.progresshandler
Check LastError() = 0 And (v Is Nothing), "the earlier handler stays after a refusal"
Set c.ProgressHandler = Nothing
Check LastError() = 0, "ProgressHandler takes Nothing"

' --- error information of a failing member --------------------------------
' No session and no window for the connect dialog (child mode under a window
' that does not exist): SignIn fails and says why.
c.PopupWindow = False
c.ParentWindow = &H7FFFFFF0
Err.Clear
c.SignIn "nobody@example.invalid", ""
Dim number, description, source
number = Err.Number
description = Err.Description
source = Err.Source
Err.Clear
Check number = &H80004005, "SignIn error number " & Hex(number)
Check description = "Connect attempt failed. If you're sure you've entered your details correctly please try again later", _
    "SignIn error description """ & description & """"
Check source = "Lintrop.AltivoClient_1_0_2.1", "SignIn error source """ & source & """"
v = c.SessionID
Check LastError() = 0 And v = "", "no session after the failed SignIn"

Finish
