; Installer of Voltiphon for one user: no administrator rights, the program in
; the user's own programs folder, started at every sign-in from the Startup
; folder and once right away. /S installs and uninstalls without a window.
;
; Built by the `installer` target of the windows build, which passes
;   VERSION       the project version, e.g. 1.0.0
;   VERSION_QUAD  the same in the four numbers of Windows versions, e.g. 1.0.0.0
;   PROGRAM       the built voltiphon.exe
;   ICON          the program's icon
;   OUTFILE       where to write voltiphon-VERSION-setup.exe

Unicode true
; voltiphon.exe is an x86_64 program, so its installer may be one too.
Target amd64-unicode
SetCompressor /SOLID lzma
SetDateSave off
RequestExecutionLevel user

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Voltiphon"

Name "Voltiphon"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Voltiphon"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ManifestSupportedOS Win10

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey ProductName "Voltiphon"
VIAddVersionKey FileDescription "Voltiphon installer"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"
; No copyright line is claimed here, so NSIS need not ask for one.
!pragma warning disable 9100

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEPAGE_TEXT "Voltiphon tells you by voice how your laptop's battery is doing.$\r$\n$\r$\nIt will be installed for you alone, with no administrator rights, and will start by itself each time you sign in.$\r$\n$\r$\nClick Install to go on."
!define MUI_FINISHPAGE_TEXT "Voltiphon is installed and running. It has no window: you will hear it when the battery's status changes.$\r$\n$\r$\nIt starts by itself each time you sign in. To remove it, use Installed apps in Settings."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Ends every process running $INSTDIR\voltiphon.exe and waits until it is
; gone: Windows will not replace or delete an exe that runs. Matching the full
; path, not only the name, leaves alone any other copy, e.g. one started from
; the zip, and other users' processes.
!macro END_VOLTIPHON un
Function ${un}EndVoltiphon
  ; Room for 4096 process ids; $1 gets the number of bytes filled.
  System::Alloc 16384
  Pop $0
  System::Call 'kernel32::K32EnumProcesses(p r0, i 16384, *i .r1) i .r2'
  ${If} $2 = 0
    StrCpy $1 0
  ${EndIf}
  StrCpy $3 0
  ${While} $3 < $1
    IntPtrOp $4 $0 + $3
    System::Call '*$4(i .r5)'
    ; PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE
    System::Call 'kernel32::OpenProcess(i 0x101001, i 0, i r5) p .r6'
    ${If} $6 P<> 0
      System::Call 'kernel32::QueryFullProcessImageNameW(p r6, i 0, w .r7, *i ${NSIS_MAX_STRLEN}) i .r8'
      ${If} $8 <> 0
      ${AndIf} $7 == "$INSTDIR\voltiphon.exe"
        System::Call 'kernel32::TerminateProcess(p r6, i 0)'
        System::Call 'kernel32::WaitForSingleObject(p r6, i 10000)'
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r6)'
    ${EndIf}
    IntOp $3 $3 + 4
  ${EndWhile}
  System::Free $0
FunctionEnd
!macroend
!insertmacro END_VOLTIPHON ""
!insertmacro END_VOLTIPHON "un."

Section
  ; An older version may be running: end it so that its exe can be replaced.
  Call EndVoltiphon
  SetOutPath "$INSTDIR"
  File "/oname=voltiphon.exe" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\Voltiphon.lnk" "$INSTDIR\voltiphon.exe"
  CreateShortCut "$SMSTARTUP\Voltiphon.lnk" "$INSTDIR\voltiphon.exe"

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Voltiphon"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Voltiphon developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\voltiphon.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; Start it now, so that it works before the next sign-in too.
  Exec '"$INSTDIR\voltiphon.exe"'
SectionEnd

Section Uninstall
  Call un.EndVoltiphon
  Delete "$SMSTARTUP\Voltiphon.lnk"
  Delete "$SMPROGRAMS\Voltiphon.lnk"
  Delete "$INSTDIR\voltiphon.exe"
  Delete "$INSTDIR\uninstall.exe"
  ; Not /r: the folder may hold files that are not ours.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Where Task Manager keeps whether the Startup shortcut is switched off.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\StartupFolder" "Voltiphon.lnk"
SectionEnd
