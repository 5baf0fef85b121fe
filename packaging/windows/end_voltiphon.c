// Custom action of the MSI (voltiphon.wxs), in msi_actions.dll with
// check_battery.c and remove_user_startup.c: EndVoltiphon ends every process
// running [INSTALLFOLDER]voltiphon.exe and waits until each has gone, so
// that Windows Installer finds no file in use and leaves nothing for a
// reboot. It is deferred and not impersonated: it
// runs as LocalSystem, inside the install script, before the old version is
// removed and before any file is replaced or removed, and so it can end the
// copies of every signed-in user. Deferred, it sees no properties: the
// install folder comes as its CustomActionData. Matching the full path, not
// only the name, leaves alone any other copy, e.g. one started from the zip
// or a per-user install.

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
