; Installer of Voltiphon for one user: no administrator rights, the program in
; the user's own programs folder, started at every sign-in from the Startup
; folder and once right away. /S installs without a window. Where the MSI
; (voltiphon.wxs) has put its Startup shortcut for every user of the PC, this
; one makes none and starts nothing: one copy at a time speaks.
;
; Built by the `installer` target of the windows build, which passes
;   VERSION       the project version, e.g. 1.0.0
;   VERSION_QUAD  the same in the four numbers of Windows versions, e.g. 1.0.0.0
;   PROGRAM       the built voltiphon.exe
;   UNINSTALLER   the built uninstall.exe (uninstall.nsi)
;   LICENSE       the licence text
;   ICON          the program's icon
;   OUTFILE       where to write voltiphon-VERSION-setup.exe
;   SIGN          packaging/windows/sign.sh

Unicode true
; voltiphon.exe is an x86_64 program, so its installer may be one too.
Target amd64-unicode
SetCompressor /SOLID lzma
; The setup's bytes depend only on the files' contents, not on when they were built.
SetDateSave off
RequestExecutionLevel user
ManifestSupportedOS Win10
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include "${__FILEDIR__}\end_voltiphon.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Voltiphon"

Name "Voltiphon"
Caption "Voltiphon ${VERSION} Setup"
BrandingText "Voltiphon ${VERSION}"
OutFile "${OUTFILE}"
; Signed as soon as it is written by SIGN (sign.sh, which signs only when
; the release owner gives a certificate). A failure fails the build.
!ifdef SIGN
  !finalize '"${SIGN}" "%1" "%1"' = 0
!endif
InstallDir "$LOCALAPPDATA\Programs\Voltiphon"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey ProductName "Voltiphon"
VIAddVersionKey FileDescription "Voltiphon ${VERSION} Setup"
VIAddVersionKey CompanyName "the Voltiphon developers"
VIAddVersionKey LegalCopyright "Copyright (c) the Voltiphon developers; MIT licence"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"

; 1 when the PC reports no system battery: then the program would only show
; "No system battery found!" and end, at every sign-in.
Var NoBattery
; 1 when the per-machine install starts the program at every sign-in.
Var MachineStarts
Var FinishText

!define MUI_ICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "Voltiphon tells you by voice how your laptop's battery is doing.$\r$\n$\r$\nIt will be installed for you alone, with no administrator rights, and will start by itself each time you sign in.$\r$\n$\r$\nClick Install to go on."
!define MUI_FINISHPAGE_TEXT "$FinishText"
!define MUI_FINISHPAGE_RUN "$INSTDIR\voltiphon.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Voltiphon now"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
; No offer to start it where it would only show an error.
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishShow
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ; The program's own test: bit 7 of BatteryFlag, which 255 ("cannot tell")
  ; has too. SYSTEM_POWER_STATUS is 4 bytes and 2 DWORDs; BatteryFlag starts
  ; at 255 in case the call fails.
  System::Call '*(&i1 0, &i1 255, &i1 0, &i1 0, i 0, i 0) p .r0'
  System::Call 'kernel32::GetSystemPowerStatus(p r0)'
  System::Call '*$0(&i1 .r1, &i1 .r2)'
  System::Free $0
  IntOp $NoBattery $2 & 128
  ${If} $NoBattery <> 0
    StrCpy $NoBattery 1
    MessageBox MB_YESNO|MB_ICONEXCLAMATION|MB_DEFBUTTON2 \
      "This PC reports no battery.$\r$\n$\r$\nVoltiphon speaks about a battery; here it would only show an error each time you sign in. If you install it anyway, it will not be started, now or at sign-in.$\r$\n$\r$\nInstall Voltiphon anyway?" \
      /SD IDYES IDYES +2
    Abort
  ${EndIf}
FunctionEnd

Function FinishShow
  ${If} $NoBattery = 1
  ${OrIf} $MachineStarts = 1
    ${NSD_Uncheck} $mui.FinishPage.Run
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  ${EndIf}
FunctionEnd

Section
  ; An older version may be running: end it so that its exe can be replaced.
  Call EndVoltiphon
  SetOutPath "$INSTDIR"
  File "/oname=voltiphon.exe" "${PROGRAM}"
  File "/oname=uninstall.exe" "${UNINSTALLER}"
  File "/oname=LICENSE.txt" "${LICENSE}"
  CreateShortCut "$SMPROGRAMS\Voltiphon.lnk" "$INSTDIR\voltiphon.exe"

  ; The Startup shortcut is the user's to keep: made at the first install
  ; (where there is a battery) and from then on only kept. An upgrade that
  ; finds it gone, after it was made once, leaves it gone; one switched off
  ; in Task Manager stays off, as its StartupApproved value is not touched.
  ; Earlier installers always made it and kept no record.
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ClearErrors
  ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "StartupShortcutMade"
  ${If} ${Errors}
    ${If} $1 == ""
      StrCpy $0 0
    ${Else}
      StrCpy $0 1
    ${EndIf}
  ${EndIf}
  ; The MSI records its Startup shortcut in the 64-bit registry.
  SetRegView 64
  ReadRegDWORD $MachineStarts HKLM "Software\Voltiphon" "StartupShortcut"
  SetRegView default
  ${If} $MachineStarts <> 1
    StrCpy $MachineStarts 0
  ${EndIf}
  ${If} $MachineStarts = 1
    ; A second starter would make two copies speak every sentence. Not the
    ; user's choice, so recorded as not made: should the per-machine install
    ; go, an upgrade of this one makes it again. One the user deleted stays
    ; recorded as made, and so deleted.
    ${If} ${FileExists} "$SMSTARTUP\Voltiphon.lnk"
      Delete "$SMSTARTUP\Voltiphon.lnk"
      StrCpy $0 0
    ${EndIf}
  ${ElseIf} ${FileExists} "$SMSTARTUP\Voltiphon.lnk"
    CreateShortCut "$SMSTARTUP\Voltiphon.lnk" "$INSTDIR\voltiphon.exe"
    StrCpy $0 1
  ${ElseIf} $0 = 0
  ${AndIf} $NoBattery = 0
    CreateShortCut "$SMSTARTUP\Voltiphon.lnk" "$INSTDIR\voltiphon.exe"
    StrCpy $0 1
  ${EndIf}

  SectionGetSize 0 $2
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Voltiphon"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "the Voltiphon developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\voltiphon.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "StartupShortcutMade" $0

  StrCpy $FinishText "Voltiphon is installed. It has no window: once started, you will hear it when the battery's status changes."
  ${If} $MachineStarts = 1
    StrCpy $FinishText "Voltiphon is installed, with an entry in the Start menu. It is not running, and it does not start at sign-in from this install, because the copy installed for all users of this PC already does."
  ${ElseIf} ${FileExists} "$SMSTARTUP\Voltiphon.lnk"
    ; Also where an upgrade kept the shortcut of a PC that had a battery then.
    StrCpy $FinishText "$FinishText$\r$\n$\r$\nIt starts by itself each time you sign in."
  ${ElseIf} $NoBattery = 1
    StrCpy $FinishText "Voltiphon is installed, with an entry in the Start menu. It is not running, and it does not start at sign-in, because this PC reports no battery."
  ${EndIf}
  StrCpy $FinishText "$FinishText$\r$\n$\r$\nTo remove it, use Installed apps in Settings."
  ; Started by the finish page's check box; silently, started here.
  ${If} ${Silent}
  ${AndIf} $NoBattery = 0
  ${AndIf} $MachineStarts = 0
    Exec '"$INSTDIR\voltiphon.exe"'
  ${EndIf}
SectionEnd
