; Tavrilon for Windows: a per-user installer, no administrator rights.
; Built by packaging/package-windows.sh, which passes:
;   VERSION   the release version (semantic version)
;   VERSION4  the same as four numbers, for the version block
;   STAGE     folder holding tavrilon.exe and WebView2Loader.dll
;   OUTFILE   the installer to write
;   ICON      the program's .ico
;   APP_ID    the AppUserModelID the program runs under
;
;   setup.exe [/S | /P] [/R] [/UPDATE] [/ARGS <arguments>]
;   uninstall.exe [/S] [/PURGE]
;
;   (none)   progress shown, closed by the user
;   /P       passive: progress shown, no questions, closes itself
;   /S       silent: nothing shown; the reason of a failure goes to the log
;   /R       start the program when installed
;   /UPDATE  handed over by the running program; start the new version
;   /ARGS    everything after it is the started program's command line, as
;            it stands
;   /PURGE   (uninstaller) remove the user's data folder too; without it the
;            uninstaller keeps it (a question when run with a window)
Unicode true
Target amd64-unicode
RequestExecutionLevel user
; /NCRC must not switch the check off: a file cut short never installs.
CRCCheck force
SetCompressor /SOLID lzma
ManifestDPIAware true
ManifestSupportedOS all

!ifdef UNINST_SIGN
  ; The uninstaller is written into the installer; it is signed as well.
  !uninstfinalize '${UNINST_SIGN} "%1"'
!endif

!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "Tavrilon"
!define PUBLISHER "Tavrilon"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavrilon"
; The web view's data and the sealed session key.
!define DATA_FOLDER "$LOCALAPPDATA\com.tavrilon.app"
; One installer or uninstaller at a time; a second waits this long.
!define LOCK_NAME "Local\com.tavrilon.app.installer"
!define LOCK_WAIT_MS 10000
; How long an update waits for the program that handed over to end, in
; steps of half a second.
!define RUNNING_WAIT_STEPS 60

Name "${PRODUCT}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\Tavrilon"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Page instfiles
UninstPage instfiles

Var Passive
Var StartAfter
Var ProgramArgs
Var Purge
Var Log

; --- shared ----------------------------------------------------------------

!macro DefineShared prefix
  Function ${prefix}Note
    Exch $0
    Push $1
    ClearErrors
    CreateDirectory "$INSTDIR"
    FileOpen $1 "$Log" a
    ${IfNot} ${Errors}
      FileSeek $1 0 END
      FileWriteUTF16LE $1 "$0$\r$\n"
      FileClose $1
    ${EndIf}
    Pop $1
    Pop $0
  FunctionEnd

  ; Fails: the reason goes to the log and, with a window, to the user.
  Function ${prefix}Fail
    Exch $0
    Push $0
    Call ${prefix}Note
    ${IfNot} ${Silent}
    ${AndIf} $Passive != 1
      MessageBox MB_OK|MB_ICONSTOP "$0"
    ${EndIf}
    SetErrorLevel 1
    Quit
  FunctionEnd

  ; The flags before /ARGS, and the text after it as it stands.
  Function ${prefix}ReadCommandLine
    Push $0
    Push $1
    Push $2
    Push $3
    ${GetParameters} $0
    StrCpy $Passive 0
    StrCpy $StartAfter 0
    StrCpy $ProgramArgs ""
    StrCpy $Purge 0
    StrCpy $1 0
    loop:
      StrCpy $2 $0 1 $1
      StrCmp $2 "" done
      StrCmp $2 " " 0 token
      IntOp $1 $1 + 1
      Goto loop
    token:
      StrCpy $3 $1
      token_end:
        StrCpy $2 $0 1 $3
        StrCmp $2 "" token_done
        StrCmp $2 " " token_done
        IntOp $3 $3 + 1
        Goto token_end
      token_done:
      IntOp $2 $3 - $1
      StrCpy $2 $0 $2 $1
      ${If} $2 S== "/ARGS"
        StrCpy $StartAfter 1
        IntOp $3 $3 + 1
        StrCpy $ProgramArgs $0 "" $3
        Goto done
      ${ElseIf} $2 S== "/P"
        StrCpy $Passive 1
      ${ElseIf} $2 S== "/R"
      ${OrIf} $2 S== "/UPDATE"
        StrCpy $StartAfter 1
      ${ElseIf} $2 S== "/PURGE"
        StrCpy $Purge 1
      ${EndIf}
      StrCpy $1 $3
      Goto loop
    done:
    Pop $3
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd

  ; Waits up to LOCK_WAIT_MS for the install lock; it is let go when the
  ; process ends, however it ends.
  Function ${prefix}TakeLock
    Push $0
    Push $1
    System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${LOCK_NAME}") p .r0'
    ${If} $0 == 0
      Push "Could not create the install lock."
      Call ${prefix}Fail
    ${EndIf}
    System::Call 'kernel32::WaitForSingleObject(p r0, i ${LOCK_WAIT_MS}) i .r1'
    ; WAIT_OBJECT_0, or WAIT_ABANDONED when the holder died.
    ${If} $1 <> 0
    ${AndIf} $1 <> 0x80
      Push "Another Tavrilon installer or uninstaller is running; try again when it has finished."
      Call ${prefix}Fail
    ${EndIf}
    Pop $1
    Pop $0
  FunctionEnd

  ; $0 out: 1 while the installed program runs. A running program's file
  ; cannot be opened for writing.
  Function ${prefix}ProgramRuns
    StrCpy $0 0
    ${If} ${FileExists} "$INSTDIR\tavrilon.exe"
      ClearErrors
      FileOpen $1 "$INSTDIR\tavrilon.exe" a
      ${If} ${Errors}
        StrCpy $0 1
      ${Else}
        FileClose $1
      ${EndIf}
    ${EndIf}
  FunctionEnd

!macroend

!insertmacro DefineShared ""
!insertmacro DefineShared "un."

; --- install ---------------------------------------------------------------

; Waits for the installed program to end; an update was handed over by
; it, so it ends by itself within moments.
Function WaitForProgram
  Push $0
  Push $1
  Push $2
  StrCpy $2 0
  loop:
    Call ProgramRuns
    StrCmp $0 0 done
    ${If} $2 >= ${RUNNING_WAIT_STEPS}
      ${If} ${Silent}
      ${OrIf} $Passive == 1
        Push "Tavrilon is still running; close it and run the installer again."
        Call Fail
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Tavrilon is running. Close it, then choose Retry." IDRETRY +3
      Push "Tavrilon is still running; close it and run the installer again."
      Call Fail
      StrCpy $2 0
    ${EndIf}
    Sleep 500
    IntOp $2 $2 + 1
    ${If} $2 = 1
      Push "waiting for the running Tavrilon to end"
      Call Note
    ${EndIf}
    Goto loop
  done:
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Function .onInit
  ; A /D= on the command line cannot move the install elsewhere.
  StrCpy $INSTDIR "$LOCALAPPDATA\Programs\Tavrilon"
  StrCpy $Log "$INSTDIR\installer.log"
  Call ReadCommandLine
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
  Call TakeLock
  Push "installing ${VERSION}: $CMDLINE"
  Call Note
FunctionEnd

; The shortcut carries the program's AppUserModelID, so that the shell
; attributes the program's windows and notifications to it.
Function SetShortcutAppId
  Exch $0 ; the shortcut
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  StrCpy $6 1
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{000214F9-0000-0000-C000-000000000046}", *p .r1) i .r2'
  ${If} $2 = 0
    ; IPersistFile: Load the shortcut, change it, Save it.
    System::Call '$1->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r3) i .r2'
    ${If} $2 = 0
      System::Call '$3->5(w r0, i 2) i .r2'
      ${If} $2 = 0
        ; IPropertyStore: SetValue(PKEY_AppUserModel_ID, VT_LPWSTR), Commit.
        System::Call '$1->0(g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .r4) i .r2'
        ${If} $2 = 0
          System::Call '*(&w128 "${APP_ID}") p .r5'
          System::Call '*(g "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r0'
          System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, p r5, p 0) p .r2'
          System::Call '$4->6(p r0, p r2) i .r6'
          System::Free $2
          System::Free $0
          ${If} $6 = 0
            System::Call '$4->7() i .r6'
          ${EndIf}
          System::Call '$4->2()'
          ${If} $6 = 0
            System::Call '$3->6(p 0, i 1) i .r6'
          ${EndIf}
          System::Free $5
        ${EndIf}
      ${EndIf}
      System::Call '$3->2()'
    ${EndIf}
    System::Call '$1->2()'
  ${EndIf}
  StrCpy $0 $6
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0 ; 0 when the ID is in the shortcut
FunctionEnd

Section "Tavrilon" Main
  SectionIn RO
  Call WaitForProgram
  SetOutPath "$INSTDIR"
  SetOverwrite on
  ClearErrors
  File "${STAGE}\tavrilon.exe"
  File "${STAGE}\WebView2Loader.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    Push "Could not write the program files into $INSTDIR."
    Call Fail
  ${EndIf}

  CreateShortcut "$SMPROGRAMS\Tavrilon.lnk" "$INSTDIR\tavrilon.exe" "" "$INSTDIR\tavrilon.exe" 0
  Push "$SMPROGRAMS\Tavrilon.lnk"
  Call SetShortcutAppId
  Pop $0
  ${If} $0 <> 0
    Push "the shortcut carries no AppUserModelID ($0)"
    Call Note
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\tavrilon.exe$\",0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
  Push "installed ${VERSION} in $INSTDIR"
  Call Note

  ${If} $StartAfter == 1
    ${If} $ProgramArgs == ""
      StrCpy $0 "$\"$INSTDIR\tavrilon.exe$\""
    ${Else}
      StrCpy $0 "$\"$INSTDIR\tavrilon.exe$\" $ProgramArgs"
    ${EndIf}
    Push "starting: $0"
    Call Note
    Exec $0
  ${EndIf}
SectionEnd

; --- uninstall -------------------------------------------------------------

Function un.onInit
  StrCpy $Log "$INSTDIR\installer.log"
  Call un.ReadCommandLine
  Call un.TakeLock
FunctionEnd

Section "Uninstall"
  Call un.ProgramRuns
  ${If} $0 = 1
    Push "Tavrilon is running; close it, then uninstall."
    Call un.Fail
  ${EndIf}
  ; Exactly what the installer put there; anything else in the folder stays.
  Delete "$INSTDIR\tavrilon.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\installer.log"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Tavrilon.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ${If} $Purge != 1
  ${AndIfNot} ${Silent}
  ${AndIf} ${FileExists} "${DATA_FOLDER}\*.*"
    MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONQUESTION "Also remove your Tavrilon data (sign-in and stored pages) in ${DATA_FOLDER}?" IDNO +2
    StrCpy $Purge 1
  ${EndIf}
  ${If} $Purge == 1
    RMDir /r "${DATA_FOLDER}"
  ${Else}
    DetailPrint "Your data stays in ${DATA_FOLDER}."
  ${EndIf}
SectionEnd
