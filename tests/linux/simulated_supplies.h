// A simulated /sys/class/power_supply for the tests of the built program:
// a tmpfs over the folder, in a mount namespace of the test's own.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace voltiphon::test {

constexpr const char* kSupplies = "/sys/class/power_supply";

// Files under kSupplies and their values, e.g. {"AC/online", "1"}.
using Writes = std::vector<std::pair<const char*, const char*>>;

// Moves the process into a mount namespace of its own and mounts an empty
// tmpfs over kSupplies. Call it while the process has one thread; false,
// with why, when it cannot be done.
bool MountSimulatedSupplies(std::string& why);

// Writes each value, creating the supply's folder as needed. The program
// keeps each attribute file open and reads it again from the start, as
// sysfs files are never replaced, only regenerated: so a new value is
// written over the old one in place, in one write, and the file is then cut
// to its length. It is never emptied first, so a read between the two sees
// the new value or a damaged one (which the program ignores).
void WriteSupplies(const Writes& writes);

// Removes every simulated supply.
void ClearSupplies();

}  // namespace voltiphon::test
