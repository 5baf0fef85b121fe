// The MSI's CheckBattery (packaging/windows/check_battery.c) with
// GetSystemPowerStatus and the MSI's properties answering as each case
// says: the Startup shortcut only where the PC reports a system battery,
// never for 255 ("cannot tell") or a failed call, and never against the
// administrator's STARTUPSHORTCUT. Cross-built, run under Wine
// (run_under_wine.py); exits 1 on a wrong decision.

// windows.h first: the others need its types.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>
#include <stdio.h>

UINT __stdcall CheckBattery(MSIHANDLE install);

struct Case {
    const WCHAR* given;  // STARTUPSHORTCUT as the command line gave it, or NULL
    BOOL succeeds;       // what GetSystemPowerStatus returns
    BYTE flag;           // the BatteryFlag it reports
    const WCHAR* want;   // STARTUPSHORTCUT afterwards
};

static const struct Case cases[] = {
    {NULL, TRUE, 0, L"1"},    // capacity OK
    {NULL, TRUE, 1, L"1"},    // high
    {NULL, TRUE, 8, L"1"},    // charging
    {NULL, TRUE, 128, L"0"},  // no system battery
    {NULL, TRUE, 255, L"0"},  // cannot tell
    {NULL, FALSE, 0, L"0"},   // the call failed, the record zeroed
    {L"1", TRUE, 128, L"1"}, {L"0", TRUE, 0, L"0"},
};

static const struct Case* current;
static WCHAR property[8];

static BOOL WINAPI answer(LPSYSTEM_POWER_STATUS record) {
    ZeroMemory(record, sizeof *record);
    if (current->succeeds) record->BatteryFlag = current->flag;
    return current->succeeds;
}

// The import table's entry, defined here: the linker takes it before
// kernel32's, so the action's call comes to the case.
BOOL(WINAPI* __imp_GetSystemPowerStatus)(LPSYSTEM_POWER_STATUS) = answer;

// The two MSI calls the action makes, on the one property it reads.
UINT WINAPI MsiGetPropertyW(MSIHANDLE install, LPCWSTR name, LPWSTR value, DWORD* length) {
    (void)install;
    (void)name;
    const DWORD size = (DWORD)lstrlenW(property);
    if (*length <= size) {
        *length = size;
        return ERROR_MORE_DATA;
    }
    lstrcpyW(value, property);
    *length = size;
    return ERROR_SUCCESS;
}

UINT WINAPI MsiSetPropertyW(MSIHANDLE install, LPCWSTR name, LPCWSTR value) {
    (void)install;
    if (lstrcmpW(name, L"STARTUPSHORTCUT") == 0 && lstrlenW(value) < 8) lstrcpyW(property, value);
    return ERROR_SUCCESS;
}

int main(void) {
    int failed = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        current = &cases[i];
        lstrcpyW(property, current->given ? current->given : L"");
        CheckBattery(0);
        const int right = lstrcmpW(property, current->want) == 0;
        printf("%s: given %ls, call %s, BatteryFlag %u: STARTUPSHORTCUT=%ls, want %ls\n",
               right ? "ok" : "FAIL", current->given ? current->given : L"nothing",
               current->succeeds ? "succeeds" : "fails", current->flag, property, current->want);
        failed += !right;
    }
    return failed == 0 ? 0 : 1;
}
