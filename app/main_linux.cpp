// Entry point of the native Linux program. It reads no arguments: there is
// no command line to take, as on Windows.
#include "app/voltiphon.h"
#include "platform/linux/linux_platform.h"

int main() { return voltiphon::RunVoltiphon(voltiphon::LinuxPlatform()); }
