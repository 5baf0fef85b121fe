// What the native program holds while a speech-dispatcher of the test's own
// speaks for it: the embedded voice is not set up then, so its proportional
// and its private dirty memory stay small. On a simulated battery (root
// only, else skipped); not built with the sanitizers, whose own memory is
// no part of the program's.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/linux/test_support.h"
#include "tests/speechd/speech_world.h"

namespace voltiphon::test {
namespace {

// At most, in KiB: PSS (its share of every page it maps) and private dirty
// (the pages that are its own and written).
constexpr long kPssBound = 2048;
constexpr long kPrivateDirtyBound = 1024;

struct Memory {
    long pss = -1, private_dirty = -1;
};

// From /proc/PID/smaps_rollup; -1 once the process is gone.
Memory Rollup(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Memory memory;
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string field;
        long kib = -1;
        words >> field >> kib;
        if (field == "Pss:") memory.pss = kib;
        if (field == "Private_Dirty:") memory.private_dirty = kib;
    }
    return memory;
}

void Supply(const Writes& writes) {
    ClearSupplies();
    WriteSupplies(writes);
}

TEST(Memory, WhileTheServiceSpeaksTheProgramStaysSmall) {
    World world;
    world.StartPulse();
    world.StartServer(kEspeak);
    Supply(kLaptop);
    world.StartProgram();
    ASSERT_TRUE(Eventually([&] { return !world.Queued().empty() && world.Quiet(1.5); }));
    const std::size_t queued = world.Queued().size();

    // The most it holds from a change until the service has said it.
    const double from = world.Position();
    WriteSupplies({{"AC/online", "0"}, {"BAT0/status", "Discharging"}});
    Memory most;
    ASSERT_TRUE(Eventually(
        [&] {
            const Memory now = Rollup(world.program.pid);
            most.pss = std::max(most.pss, now.pss);
            most.private_dirty = std::max(most.private_dirty, now.private_dirty);
            return world.Queued().size() > queued && world.Sound(1, from) > 0 && world.Quiet(1.5);
        },
        std::chrono::seconds(40), std::chrono::milliseconds(20)));
    EXPECT_EQ(world.Sound(0, from), 0) << "the embedded voice spoke";
    std::printf("while the service speaks: PSS %ld KiB, private dirty %ld KiB\n", most.pss,
                most.private_dirty);
    EXPECT_GT(most.pss, 0);
    EXPECT_LE(most.pss, kPssBound);
    EXPECT_LE(most.private_dirty, kPrivateDirtyBound);
    EXPECT_TRUE(world.program.Running());
}

}  // namespace
}  // namespace voltiphon::test

int main(int argc, char** argv) {
    return voltiphon::test::RunAsRoot(argc, argv, "memory test", voltiphon::test::Network::kNone);
}
