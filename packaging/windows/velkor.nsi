; Velkor's Windows installer, per user (no administrator rights): made on Linux with Debian's
; makensis by packaging/windows/CMakeLists.txt, which passes
;   VELKOR_EXE       the program to install as velkor.exe
;   VELKOR_VERSION   its version (x.y.z), VELKOR_FILE_VERSION the same as x.y.z.0
;   VELKOR_ICON      the application icon (.ico)
;   VELKOR_OUTFILE   where the installer is written
;   VELKOR_WEBVIEW2_LOADER  (optional) WebView2Loader.dll, installed beside velkor.exe, with
;   VELKOR_WEBVIEW2_LICENSE its licence (the WebView2 SDK's), installed beside it
;   VELKOR_CLOSE_GRACE_MS   (optional) how long a running Velkor gets to close (10 s)
;
; Command line of the installer:
;   /S   silent: no window at all
;   /P   passive (what the updater uses): the progress window only, no question, closes itself
;   /R   with /S or /P: start Velkor once installed
; A running Velkor is asked to close (WM_CLOSE to its window, class VELKOR_WINDOW_CLASS); when it
; is still running after the grace period, silent and passive installs end it, an interactive
; install asks the user to close it.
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
!ifndef VELKOR_WINDOW_CLASS
  !define VELKOR_WINDOW_CLASS "com.velkor.app.window"
!endif

!define PRODUCT "Velkor"
!define PUBLISHER "velkor"
!define APP_ID "com.velkor.app"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh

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
LangString ShortcutDescription ${LANG_FRENCH} "Suivi des statistiques Fortnite"
LangString ShortcutDescription ${LANG_ENGLISH} "Fortnite statistics tracker"

Var Passive
Var Relaunch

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

Function ${prefix}AskWindowsToClose
  FindWindow $R7 "${VELKOR_WINDOW_CLASS}"
  ${If} $R7 <> 0
    SendMessage $R7 ${WM_CLOSE} 0 0 /TIMEOUT=2000
  ${EndIf}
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
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM velkor.exe'
    Pop $R5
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

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VELKOR_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velkor.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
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
