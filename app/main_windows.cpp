// Entry point of the Windows GUI-subsystem program. It ignores its
// arguments: there is no window and no command line to read.
#include <windows.h>

#include "app/voltiphon.h"
#include "platform/windows/windows_platform.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return voltiphon::RunVoltiphon(voltiphon::WindowsPlatform());
}
