// Has the kernel broadcast uevents as a driver's would, in a network
// namespace of the test's own: everything listening in the machine's own
// would receive them too.
#pragma once

#include <cstddef>
#include <string>

namespace voltiphon::test {

// Moves the process into a user and a network namespace of its own (root
// of the machine stays root in them). The user namespace keeps the
// machine's own uevents out of the new network namespace. Call it while the
// process has one thread; false, with why, when it cannot be done.
bool EnterPrivateNetwork(std::string& why);

// The kernel broadcasts `length` bytes of a kernel-format uevent to the
// listeners of the private namespace, as from a driver. False when it
// refuses, or when EnterPrivateNetwork has not succeeded (then nothing is
// sent).
bool SendUevent(const char* text, std::size_t length);

// A power supply's event, as power_supply_changed and the supply's coming
// and going send it: action "change", "add" or "remove".
bool SendPowerSupplyUevent(const char* name, const char* action = "change");

// Makes socket(AF_NETLINK, ...) fail with EPERM from now on, in this
// process and what it executes, as a sandbox without netlink does: for a
// child before it starts the program. False where it cannot (x86-64 only).
bool RefuseNetlink();

// Makes every recv (recvfrom) fail with ENOMEM from now on, as a socket that
// has gone wrong: the program still opens its uevent socket, and the first
// event that wakes it meets the failure. x86-64 only, as RefuseNetlink.
bool FailReceives();

}  // namespace voltiphon::test
