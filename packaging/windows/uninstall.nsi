; Uninstaller of Voltiphon, installed as uninstall.exe beside the program.
; An ordinary NSIS program rather than one made by WriteUninstaller: that
; kind copies itself to the temporary folder, starts the copy and returns at
; once, so `uninstall.exe /S` would return before anything is removed. This
; one does the work itself and returns when it is done. Its own running exe
; cannot be deleted, but Windows lets it be moved out of the folder, so that
; the folder goes too. Where that is refused (Wine refuses it), a copy in the
; temporary folder deletes it and the folder as soon as it has ended.
;
; Built by the `installer` target with VERSION, VERSION_QUAD, ICON, OUTFILE
; and SIGN as for voltiphon.nsi.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
SetDateSave off
RequestExecutionLevel user
ManifestSupportedOS Win10
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include "${__FILEDIR__}\end_voltiphon.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Voltiphon"

Name "Voltiphon"
Caption "Voltiphon ${VERSION} Uninstall"
BrandingText "Voltiphon ${VERSION}"
OutFile "${OUTFILE}"
; Signed as soon as it is written by SIGN (sign.sh, which signs only when
; the release owner gives a certificate). A failure fails the build.
!ifdef SIGN
  !finalize '"${SIGN}" "%1" "%1"' = 0
!endif
CompletedText "Voltiphon has been removed."

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey ProductName "Voltiphon"
VIAddVersionKey FileDescription "Voltiphon ${VERSION} Uninstall"
VIAddVersionKey CompanyName "the Voltiphon developers"
VIAddVersionKey LegalCopyright "Copyright (c) the Voltiphon developers; MIT licence"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_PAGE_HEADER_TEXT "Uninstalling"
!define MUI_PAGE_HEADER_SUBTEXT "Please wait while Voltiphon is removed."
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "Uninstall complete"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "Voltiphon has been removed from this PC."
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/remove=" $1
  ${IfNot} ${Errors}
    ; The copy: wait for the uninstaller to end, up to a minute, then remove
    ; it and its folder.
    ${For} $2 1 600
      Delete "$1\uninstall.exe"
      ${IfNot} ${FileExists} "$1\uninstall.exe"
        ${Break}
      ${EndIf}
      Sleep 100
    ${Next}
    RMDir "$1"
    Quit
  ${EndIf}
  ; The folder this uninstaller was installed in.
  StrCpy $INSTDIR $EXEDIR
  MessageBox MB_YESNO|MB_ICONQUESTION "Remove Voltiphon from this PC?" /SD IDYES IDYES +2
  Abort
FunctionEnd

Section
  Call EndVoltiphon
  Delete "$SMSTARTUP\Voltiphon.lnk"
  Delete "$SMPROGRAMS\Voltiphon.lnk"
  Delete "$INSTDIR\voltiphon.exe"
  Delete "$INSTDIR\LICENSE.txt"
  ; Moved into the temporary folder, on the same drive as the user's
  ; profile, where it stays like the copy an uninstaller made by NSIS leaves.
  GetTempFileName $0
  Delete $0
  StrCpy $0 "$0.exe"
  Rename "$INSTDIR\uninstall.exe" $0
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    CopyFiles /SILENT "$INSTDIR\uninstall.exe" $0
    Exec '"$0" /remove=$INSTDIR'
  ${EndIf}
  ; Not /r: the folder may hold files that are not ours.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Where Task Manager keeps whether the Startup shortcut is switched off.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\StartupFolder" "Voltiphon.lnk"
SectionEnd
