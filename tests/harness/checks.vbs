Option Explicit
' The checks of the cscript tests, in front of each script that uses them
' (lintrop_script_test ... CHECKS, lintrop_checked_script: Wine's VBScript
' has no Execute to read them in). Check counts; a failed check prints
' "FAIL what"; Finish prints the closing line and quits with the failures.
Dim failures, checks
failures = 0
checks = 0

Sub Check(cond, what)
    checks = checks + 1
    If Not cond Then
        WScript.Echo "FAIL " & what
        failures = failures + 1
    End If
End Sub

' The error number of the last statement; clears it.
Function LastError()
    LastError = Err.Number
    Err.Clear
End Function

Sub Finish()
    If failures = 0 Then
        WScript.Echo "all " & checks & " checks passed"
    Else
        WScript.Echo failures & " of " & checks & " checks failed"
    End If
    WScript.Quit failures
End Sub

' --- the script ---------------------------------------------------------------
