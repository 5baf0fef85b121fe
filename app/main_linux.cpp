// Entry point of the native Linux program. It reads no arguments: there is
// no command line to take, as on Windows.
#include "app/voltiphon.h"
#include "platform/linux/linux_platform.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#include <signal.h>

#include <thread>

namespace {

// Built with the sanitizers, the program looks for leaks when SIGTERM ends
// it (as a session and every test end it), then ends as SIGTERM does. A
// thread of its own takes the signal, blocked in all the others, so that
// the check runs outside a signal handler.
void CheckLeaksAtSigterm() {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    std::thread([term] {
        int taken = 0;
        sigwait(&term, &taken);
        __lsan_do_leak_check();  // ends the program when it finds a leak
        signal(SIGTERM, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
        raise(SIGTERM);
    }).detach();
}

}  // namespace
#endif

#if defined(VOLTIPHON_LEAK_ON_PURPOSE)
#include <cstdint>
#include <cstdlib>

namespace {

// The test's copy only (see app/CMakeLists.txt): a block whose address is
// kept nowhere the leak check can see it, so that the check must report it.
volatile std::uintptr_t hidden;

}  // namespace
#endif

int main() {
#if defined(__SANITIZE_ADDRESS__)
    CheckLeaksAtSigterm();
#endif
#if defined(VOLTIPHON_LEAK_ON_PURPOSE)
    hidden = ~reinterpret_cast<std::uintptr_t>(std::malloc(64));
#endif
    return voltiphon::RunVoltiphon(voltiphon::LinuxPlatform());
}
