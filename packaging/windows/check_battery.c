// Custom action of the MSI (voltiphon.wxs), in msi_actions.dll with
// end_voltiphon.c and remove_user_startup.c: CheckBattery decides whether
// the Startup shortcut is made, unless the administrator did
// (STARTUPSHORTCUT=1 or 0): only where the PC reports a system battery, by
// the program's own test, bit 7 of BatteryFlag, which 255 ("cannot tell")
// has too, as has a failed call. Elsewhere the program would only show
// "No system battery found!" at every sign-in.

// windows.h first: the others need its types.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

__declspec(dllexport) UINT __stdcall CheckBattery(MSIHANDLE install) {
    WCHAR chosen[4];
    DWORD length = 4;
    const UINT given = MsiGetPropertyW(install, L"STARTUPSHORTCUT", chosen, &length);
    if ((given == ERROR_SUCCESS && length > 0) || given == ERROR_MORE_DATA) return ERROR_SUCCESS;
    // A failed call cannot tell either, whatever it left in the record.
    SYSTEM_POWER_STATUS status;
    if (!GetSystemPowerStatus(&status)) status.BatteryFlag = 255;
    MsiSetPropertyW(install, L"STARTUPSHORTCUT", (status.BatteryFlag & 128) ? L"0" : L"1");
    return ERROR_SUCCESS;
}
