; Included by the installer and the uninstaller.
;
; EndVoltiphon ends every process running $INSTDIR\voltiphon.exe and waits
; until it is gone: Windows will not replace or delete an exe that runs.
; Matching the full path, not only the name, leaves alone any other copy,
; e.g. one started from the zip, and other users' processes.
Function EndVoltiphon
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
        ; TerminateProcess only starts the end; the exe is busy until the
        ; process has gone, so wait for it, without a time limit.
        System::Call 'kernel32::TerminateProcess(p r6, i 0) i .r8'
        ${If} $8 <> 0
          System::Call 'kernel32::WaitForSingleObject(p r6, i -1)'
        ${EndIf}
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r6)'
    ${EndIf}
    IntOp $3 $3 + 4
  ${EndWhile}
  System::Free $0
FunctionEnd
