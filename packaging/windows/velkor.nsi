; Velkor's Windows installer, per user (no administrator rights): made on Linux with Debian's
; makensis by packaging/windows/CMakeLists.txt, which passes
;   VELKOR_EXE       the program to install as velkor.exe
;   VELKOR_VERSION   its version (x.y.z), VELKOR_FILE_VERSION the same as x.y.z.0
;   VELKOR_ICON      the application icon (.ico)
;   VELKOR_OUTFILE   where the installer is written
;   VELKOR_WEBVIEW2_LOADER  (optional) WebView2Loader.dll, installed beside velkor.exe, with
;   VELKOR_WEBVIEW2_LICENSE its licence (the WebView2 SDK's), installed beside it
;   VELKOR_CLOSE_GRACE_MS   (optional) how long a running Velkor gets to close (10 s)
;   VELKOR_SIGN_COMMAND     (optional) signs the file it is given in place: the uninstaller
;                           and the installer, once each is written (scripts/sign-windows.sh)
;
; Command line of the installer:
;   /S   silent: no window at all
;   /P   passive (what the updater uses): the progress window only, no question, closes itself
;   /R   with /S or /P: start Velkor once installed
; A running Velkor is asked to close (WM_CLOSE to its window, class VELKOR_WINDOW_CLASS); when it
; is still running after the grace period, silent and passive installs end it, an interactive
; install asks the user to close it. Only the copy installed here is asked or ended: a program of
; the same name elsewhere (another installation, anything else) is left alone.
;
; Velkor needs the Microsoft Edge WebView2 runtime: the interactive installer says so on a page
; of its own, with a link to Microsoft's download page, when no runtime is registered (the
; documented "pv" values, for the machine and for the user).
;
; The uninstaller (uninstall.exe /S for a silent one) removes the program, the shortcut and the
; uninstall entry, never the user's data under %LOCALAPPDATA%\com.velkor.app.

Unicode true
Target amd64-unicode
ManifestDPIAware true
ManifestSupportedOS all
RequestExecutionLevel user
SetCompressor /SOLID lzma

!macro VELKOR_REQUIRE name
  !ifndef ${name}
    !error "makensis needs -D${name}"
  !endif
!macroend
!insertmacro VELKOR_REQUIRE VELKOR_EXE
!insertmacro VELKOR_REQUIRE VELKOR_VERSION
!insertmacro VELKOR_REQUIRE VELKOR_FILE_VERSION
!insertmacro VELKOR_REQUIRE VELKOR_ICON
!insertmacro VELKOR_REQUIRE VELKOR_OUTFILE
!ifndef VELKOR_CLOSE_GRACE_MS
  !define VELKOR_CLOSE_GRACE_MS 10000
!endif
!ifdef VELKOR_SIGN_COMMAND
  !finalize '"${VELKOR_SIGN_COMMAND}" "%1"' = 0
  !uninstfinalize '"${VELKOR_SIGN_COMMAND}" "%1"' = 0
!endif
!ifndef VELKOR_WINDOW_CLASS
  !define VELKOR_WINDOW_CLASS "com.velkor.app.window"
!endif

!define PRODUCT "Velkor"
!define PUBLISHER "velkor"
!define APP_ID "com.velkor.app"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; The WebView2 runtime's client in EdgeUpdate, where its installed version ("pv") is.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
; The shell's link object and what the shortcut's AppUserModelID is set through.
!define CLSID_SHELL_LINK "{00021401-0000-0000-C000-000000000046}"
!define IID_SHELL_LINK "{000214F9-0000-0000-C000-000000000046}"
!define IID_PERSIST_FILE "{0000010B-0000-0000-C000-000000000046}"
!define IID_PROPERTY_STORE "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}"
!define PKEY_APP_USER_MODEL "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh
!include nsDialogs.nsh

Name "${PRODUCT}"
OutFile "${VELKOR_OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VELKOR_VERSION}"

VIProductVersion "${VELKOR_FILE_VERSION}"
VIFileVersion "${VELKOR_FILE_VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VELKOR_VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VELKOR_VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${VELKOR_ICON}"
!define MUI_UNICON "${VELKOR_ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\velkor.exe"

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipInPassiveMode
!insertmacro MUI_PAGE_WELCOME
Page custom RuntimePage
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipInPassiveMode
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipInPassiveMode
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the one used when the system's is neither.
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_LANGUAGE "English"

LangString StillRunning ${LANG_FRENCH} "Velkor est en cours d’exécution. Fermez-le, puis cliquez sur Réessayer."
LangString StillRunning ${LANG_ENGLISH} "Velkor is running. Close it, then click Retry."
LangString CannotReplace ${LANG_FRENCH} "Impossible de remplacer Velkor : le programme est toujours en cours d’exécution."
LangString CannotReplace ${LANG_ENGLISH} "Velkor cannot be replaced: the program is still running."
LangString Closing ${LANG_FRENCH} "Fermeture de Velkor…"
LangString Closing ${LANG_ENGLISH} "Closing Velkor…"
LangString RuntimeTitle ${LANG_FRENCH} "Microsoft Edge WebView2"
LangString RuntimeTitle ${LANG_ENGLISH} "Microsoft Edge WebView2"
LangString RuntimeSubtitle ${LANG_FRENCH} "Un composant de Windows est nécessaire."
LangString RuntimeSubtitle ${LANG_ENGLISH} "Velkor needs a Windows component."
LangString RuntimeMissing ${LANG_FRENCH} "Velkor affiche sa fenêtre avec « Microsoft Edge WebView2 Runtime », qui n’est pas installé sur cet ordinateur.$\r$\n$\r$\nVelkor s’installera quand même, mais ne pourra pas démarrer sans ce composant. Installez-le (gratuit) depuis la page de Microsoft ci-dessous, avant ou après Velkor."
LangString RuntimeMissing ${LANG_ENGLISH} "Velkor shows its window with the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nVelkor will still be installed, but it cannot start without it. Install it (free) from Microsoft's page below, before or after Velkor."
LangString RuntimeLink ${LANG_FRENCH} "Télécharger Microsoft Edge WebView2 Runtime"
LangString RuntimeLink ${LANG_ENGLISH} "Download the Microsoft Edge WebView2 Runtime"
LangString RuntimeMissingDetail ${LANG_FRENCH} "Microsoft Edge WebView2 Runtime n’est pas installé : Velkor en a besoin pour démarrer."
LangString RuntimeMissingDetail ${LANG_ENGLISH} "The Microsoft Edge WebView2 Runtime is not installed: Velkor needs it to start."
LangString ShortcutDescription ${LANG_FRENCH} "Suivi des statistiques Fortnite"
LangString ShortcutDescription ${LANG_ENGLISH} "Fortnite statistics tracker"

Var Passive
Var Relaunch

; $R9 = 1 when a WebView2 runtime is registered for the machine or for this user: a "pv" value
; that is neither empty nor 0.0.0.0.
Function RuntimeIsInstalled
  StrCpy $R9 0
  SetRegView 64
  ReadRegStr $R8 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $R8 == ""
  ${OrIf} $R8 == "0.0.0.0"
    ReadRegStr $R8 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $R8 != ""
  ${AndIf} $R8 != "0.0.0.0"
    StrCpy $R9 1
  ${EndIf}
FunctionEnd

; Gives the shortcut $R0 the program's AppUserModelID (System.AppUserModel.ID, the APP_ID the
; program sets on its own process): Windows shows a program's notifications only when a
; Start-menu shortcut carries its ID. Through the shell's link object: IPersistFile to load and
; save the shortcut, IPropertyStore to set the value (a VT_LPWSTR PROPVARIANT).
Function SetShortcutAppId
  System::Call 'ole32::CoCreateInstance(g "${CLSID_SHELL_LINK}", p 0, i 1, g "${IID_SHELL_LINK}", *p .r1) i .r0'
  ${IfThen} $0 <> 0 ${|} Return ${|}
  System::Call '$1->0(g "${IID_PERSIST_FILE}", *p .r2) i .r0'
  ${If} $0 = 0
    ; IPersistFile::Load, read and write
    System::Call '$2->5(w R0, i 2) i .r0'
    ${If} $0 = 0
      System::Call '$1->0(g "${IID_PROPERTY_STORE}", *p .r3) i .r0'
      ${If} $0 = 0
        System::Call '*(&g16 "${PKEY_APP_USER_MODEL}", i 5) p .r4'
        System::Call '*(&w${NSIS_MAX_STRLEN} "${APP_ID}") p .r6'
        System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, p r6, p 0) p .r5'
        ; IPropertyStore::SetValue, then Commit
        System::Call '$3->6(p r4, p r5) i .r0'
        ${If} $0 = 0
          System::Call '$3->7() i .r0'
        ${EndIf}
        System::Free $5
        System::Free $6
        System::Free $4
        System::Call '$3->2()'
        ; IPersistFile::Save to the file it was loaded from
        System::Call '$2->6(p 0, i 1) i .r0'
      ${EndIf}
    ${EndIf}
    System::Call '$2->2()'
  ${EndIf}
  System::Call '$1->2()'
FunctionEnd

Function RuntimePage
  Call RuntimeIsInstalled
  ${If} $R9 = 1
  ${OrIf} $Passive = 1
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "$(RuntimeTitle)" "$(RuntimeSubtitle)"
  nsDialogs::Create 1018
  Pop $R0
  ${NSD_CreateLabel} 0 0 100% 72u "$(RuntimeMissing)"
  Pop $R1
  ${NSD_CreateLink} 0 80u 100% 12u "$(RuntimeLink)"
  Pop $R2
  ${NSD_OnClick} $R2 OpenRuntimePage
  nsDialogs::Show
FunctionEnd

Function OpenRuntimePage
  Pop $R0
  ExecShell "open" "${WEBVIEW2_PAGE}"
FunctionEnd

; Velkor is free to replace when no process runs velkor.exe: Windows refuses to open a running
; program's file for writing. $R9 = 1 when free.
!macro DEFINE_PROGRAM_FUNCTIONS prefix
Function ${prefix}ProgramIsFree
  StrCpy $R9 1
  ${If} ${FileExists} "$INSTDIR\velkor.exe"
    ClearErrors
    FileOpen $R8 "$INSTDIR\velkor.exe" a
    ${If} ${Errors}
      StrCpy $R9 0
    ${Else}
      FileClose $R8
    ${EndIf}
  ${EndIf}
FunctionEnd

; Each window of Velkor's class whose process runs $INSTDIR\velkor.exe: asked to close
; ($R4 = 0) or its process ended ($R4 = 1). Another program's window of that class, or a Velkor
; installed elsewhere, is left alone.
Function ${prefix}ReachOwnWindows
  StrCpy $R7 0
  ${Do}
    FindWindow $R7 "${VELKOR_WINDOW_CLASS}" "" 0 $R7
    ${IfThen} $R7 = 0 ${|} ${ExitDo} ${|}
    System::Call 'user32::GetWindowThreadProcessId(p R7, *i .r1)'
    ; PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION
    System::Call 'kernel32::OpenProcess(i 0x1001, i 0, i r1) p .r2'
    ${If} $2 P<> 0
      StrCpy $3 ${NSIS_MAX_STRLEN}
      System::Call 'kernel32::QueryFullProcessImageNameW(p r2, i 0, w .r4, *i r3 r3) i .r5'
      ; NSIS compares strings without regard to case, as Windows compares paths.
      ${If} $5 <> 0
      ${AndIf} $4 == "$INSTDIR\velkor.exe"
        ${If} $R4 = 1
          System::Call 'kernel32::TerminateProcess(p r2, i 1)'
        ${Else}
          SendMessage $R7 ${WM_CLOSE} 0 0 /TIMEOUT=2000
        ${EndIf}
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r2)'
    ${EndIf}
  ${Loop}
FunctionEnd

Function ${prefix}AskWindowsToClose
  StrCpy $R4 0
  Call ${prefix}ReachOwnWindows
FunctionEnd

; Asks a running Velkor to close and waits for it; past the grace period, a silent or passive
; run ends it (the updater starts the installer just before its own process ends), an
; interactive one asks the user.
Function ${prefix}CloseRunningProgram
  Call ${prefix}ProgramIsFree
  ${If} $R9 = 1
    Return
  ${EndIf}
  DetailPrint "$(Closing)"
  StrCpy $R6 0
  ${Do}
    Call ${prefix}AskWindowsToClose
    Sleep 250
    IntOp $R6 $R6 + 250
    Call ${prefix}ProgramIsFree
    ${IfThen} $R9 = 1 ${|} ${ExitDo} ${|}
  ${LoopUntil} $R6 >= ${VELKOR_CLOSE_GRACE_MS}
  ${If} $R9 = 1
    Return
  ${EndIf}
  ${If} ${Silent}
  ${OrIf} $Passive = 1
    StrCpy $R4 1
    Call ${prefix}ReachOwnWindows
    StrCpy $R6 0
    ${Do}
      Sleep 250
      IntOp $R6 $R6 + 250
      Call ${prefix}ProgramIsFree
      ${IfThen} $R9 = 1 ${|} ${ExitDo} ${|}
    ${LoopUntil} $R6 >= 5000
    ${If} $R9 = 0
      MessageBox MB_OK|MB_ICONSTOP "$(CannotReplace)" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${Else}
    ${Do}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(StillRunning)" IDRETRY retry
      SetErrorLevel 2
      Quit
      retry:
      Call ${prefix}AskWindowsToClose
      Sleep 500
      Call ${prefix}ProgramIsFree
    ${LoopUntil} $R9 = 1
  ${EndIf}
FunctionEnd
!macroend
!insertmacro DEFINE_PROGRAM_FUNCTIONS ""
!insertmacro DEFINE_PROGRAM_FUNCTIONS "un."

Function .onInit
  SetShellVarContext current
  StrCpy $Passive 0
  StrCpy $Relaunch 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/P" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/R" $R1
  ${IfNot} ${Errors}
    StrCpy $Relaunch 1
  ${EndIf}
  ${If} $Passive = 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SkipInPassiveMode
  ${If} $Passive = 1
    Abort
  ${EndIf}
FunctionEnd

Section "Velkor" SectionProgram
  SectionIn RO
  Call CloseRunningProgram
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=velkor.exe" "${VELKOR_EXE}"
!ifdef VELKOR_WEBVIEW2_LOADER
  File "/oname=WebView2Loader.dll" "${VELKOR_WEBVIEW2_LOADER}"
  File "/oname=WebView2Loader-LICENSE.txt" "${VELKOR_WEBVIEW2_LICENSE}"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\velkor.exe" "" "$INSTDIR\velkor.exe" 0 \
    SW_SHOWNORMAL "" "$(ShortcutDescription)"
  StrCpy $R0 "$SMPROGRAMS\${PRODUCT}.lnk"
  Call SetShortcutAppId

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VELKOR_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velkor.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  Call RuntimeIsInstalled
  ${If} $R9 = 0
    DetailPrint "$(RuntimeMissingDetail)"
  ${EndIf}

  ${GetSize} "$INSTDIR" "/S=0K" $R0 $R1 $R2
  IntFmt $R0 "0x%08X" $R0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R0

  ${If} $Relaunch = 1
    ${If} ${Silent}
    ${OrIf} $Passive = 1
      Exec '"$INSTDIR\velkor.exe"'
    ${EndIf}
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  StrCpy $Passive 0
  Call un.CloseRunningProgram
  Delete "$INSTDIR\velkor.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2Loader-LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Only the folder itself, and only once empty: the user's data is elsewhere
  ; (%LOCALAPPDATA%\com.velkor.app) and stays, as does anything else put here.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
