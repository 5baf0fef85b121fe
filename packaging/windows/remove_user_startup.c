// Custom action of the MSI (voltiphon.wxs), in msi_actions.dll with
// end_voltiphon.c and check_battery.c:
// RemoveUserStartup hands the start at sign-in of the installing user over to
// the MSI's shortcut in the common Startup folder. Where that user has the
// per-user install (its uninstall key in HKCU, UNINSTALL_KEY of
// voltiphon.nsi) and its shortcut in the user's own Startup folder, it
// removes that shortcut and records StartupShortcutMade=0, as the per-user
// setup itself does where it finds the MSI's: not the user's choice, so an
// upgrade of the per-user install makes it again should the MSI go.
// Otherwise two copies would speak every sentence.
//
// Deferred and impersonated: it runs as the installing user, so HKCU and
// the Startup folder are that user's. Under device management that user is
// SYSTEM, whose profile has no per-user install, and it does nothing; other
// users' profiles are not the installer's to change. Scheduled only where
// STARTUPSHORTCUT=1 on install, before CreateShortcuts, so that it never
// meets the MSI's own shortcut of the same name where both folders are one
// (Wine's Windows Installer makes the common shortcuts in the user's).

// windows.h first: the others need its types.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>
#include <shlobj.h>
// FOLDERID_Startup defined here, not taken from a library.
#include <initguid.h>
#include <knownfolders.h>

#define UNINSTALL_KEY L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Voltiphon"

__declspec(dllexport) UINT __stdcall RemoveUserStartup(MSIHANDLE install) {
    (void)install;
    // The impersonated user's HKCU, not the one the process opened first.
    HKEY user, key;
    if (RegOpenCurrentUser(KEY_SET_VALUE, &user) != ERROR_SUCCESS) return ERROR_SUCCESS;
    const LSTATUS opened = RegOpenKeyExW(user, UNINSTALL_KEY, 0, KEY_SET_VALUE, &key);
    RegCloseKey(user);
    if (opened != ERROR_SUCCESS) return ERROR_SUCCESS;
    PWSTR startup = NULL;
    if (SUCCEEDED(SHGetKnownFolderPath(&FOLDERID_Startup, 0, NULL, &startup)) && lstrlenW(startup) < MAX_PATH) {
        WCHAR lnk[MAX_PATH + 16];
        lstrcpyW(lnk, startup);
        lstrcatW(lnk, L"\\Voltiphon.lnk");
        if (DeleteFileW(lnk)) {
            const DWORD made = 0;
            RegSetValueExW(key, L"StartupShortcutMade", 0, REG_DWORD, (const BYTE *)&made, sizeof made);
        }
    }
    CoTaskMemFree(startup);
    RegCloseKey(key);
    return ERROR_SUCCESS;
}
