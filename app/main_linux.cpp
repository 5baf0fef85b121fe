// Entry point of the native Linux program. It reads no arguments: there is
// no command line to take, as on Windows.
#include <signal.h>

#include "app/voltiphon.h"
#include "platform/linux/linux_platform.h"

int main() {
    // The audio output may be a pipe or a socket whose other end goes away
    // in the middle of a sound (a sound server that restarts): the write
    // then fails, and that sound is lost, rather than the program.
    signal(SIGPIPE, SIG_IGN);
    return voltiphon::RunVoltiphon(voltiphon::LinuxPlatform());
}
