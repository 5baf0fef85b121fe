// Custom actions of the MSI (voltiphon.wxs).
//
// EndVoltiphon ends every process running [INSTALLFOLDER]voltiphon.exe and
// waits until each has gone, so that Windows Installer finds no file in use
// and leaves nothing for a reboot. It is deferred and not impersonated: it
// runs as LocalSystem, inside the install script, before the old version is
// removed and before any file is replaced or removed, and so it can end the
// copies of every signed-in user. Deferred, it sees no properties: the
// install folder comes as its CustomActionData. Matching the full path, not
// only the name, leaves alone any other copy, e.g. one started from the zip
// or a per-user install.
//
// CheckBattery decides whether the Startup shortcut is made, unless the
// administrator did (STARTUPSHORTCUT=1 or 0): only where the PC reports a
// system battery, by the program's own test, bit 7 of BatteryFlag, which 255
// ("cannot tell") has too. Elsewhere the program would only show "No system
// battery found!" at every sign-in.

// windows.h first: the others need its types.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>
#include <psapi.h>

__declspec(dllexport) UINT __stdcall EndVoltiphon(MSIHANDLE install) {
    WCHAR exe[MAX_PATH];
    DWORD length = MAX_PATH - 16;
    if (MsiGetPropertyW(install, L"CustomActionData", exe, &length) != ERROR_SUCCESS || length == 0 ||
        length >= MAX_PATH - 16)
        return ERROR_SUCCESS;
    lstrcatW(exe, L"voltiphon.exe");

    static DWORD ids[4096];
    DWORD filled = 0;
    if (!EnumProcesses(ids, sizeof ids, &filled)) return ERROR_SUCCESS;
    for (DWORD i = 0; i < filled / sizeof ids[0]; i++) {
        HANDLE process =
            OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, ids[i]);
        if (process == NULL) continue;
        WCHAR image[MAX_PATH];
        DWORD size = MAX_PATH;
        // TerminateProcess only starts the end; the exe is busy until the
        // process has gone.
        if (QueryFullProcessImageNameW(process, 0, image, &size) && lstrcmpiW(image, exe) == 0 &&
            TerminateProcess(process, 0))
            WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
    }
    return ERROR_SUCCESS;
}

__declspec(dllexport) UINT __stdcall CheckBattery(MSIHANDLE install) {
    WCHAR chosen[4];
    DWORD length = 4;
    if (MsiGetPropertyW(install, L"STARTUPSHORTCUT", chosen, &length) == ERROR_SUCCESS && length > 0)
        return ERROR_SUCCESS;
    SYSTEM_POWER_STATUS status;
    status.BatteryFlag = 255;
    GetSystemPowerStatus(&status);
    MsiSetPropertyW(install, L"STARTUPSHORTCUT", (status.BatteryFlag & 128) ? L"0" : L"1");
    return ERROR_SUCCESS;
}
