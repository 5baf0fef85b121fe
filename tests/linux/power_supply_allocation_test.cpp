// The reader runs every 5 ms for as long as the laptop is on: neither a
// sample nor a scan of the folder may allocate, and a sample reads through
// the files the scan opened. Every malloc and open of this test program is
// counted (glibc lets a program replace both; the sanitizers replace malloc
// themselves, so there that test is skipped).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/linux/power_supply.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VOLTIPHON_MALLOC_COUNTED 0
#else
#define VOLTIPHON_MALLOC_COUNTED 1
namespace {
std::atomic<long> allocations{0};
}
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* malloc(std::size_t size) {
    ++allocations;
    return __libc_malloc(size);
}
#endif

namespace {
std::atomic<long> opens{0};
}
extern "C" int __open(const char* path, int flags, ...);
extern "C" int open(const char* path, int flags, ...) {
    ++opens;
    va_list more;
    va_start(more, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(more, mode_t) : 0;
    va_end(more);
    return __open(path, flags, mode);
}

namespace voltiphon {
namespace {

void Write(const std::string& path, const char* text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
    close(fd);
}

// A power-supply folder of its own, its files given as path and content.
struct Folder {
    std::string root;
    Folder(std::initializer_list<std::pair<const char*, const char*>> files) {
        char name[] = "/tmp/power_supply_allocation.XXXXXX";
        if (mkdtemp(name) == nullptr) ADD_FAILURE() << "no scratch folder";
        root = name;
        for (const auto& [path, text] : files) {
            std::filesystem::create_directories(std::filesystem::path(root + "/" + path).parent_path());
            Write(root + "/" + path, text);
        }
    }
    ~Folder() { std::filesystem::remove_all(root); }
};

TEST(PowerSupplyAllocation, SamplesAndScansAllocateNothing) {
    if (!VOLTIPHON_MALLOC_COUNTED) GTEST_SKIP() << "a sanitizer owns malloc in this build";
    const Folder folder({{"AC/type", "Mains\n"},
                         {"AC/online", "1\n"},
                         {"BAT0/type", "Battery\n"},
                         {"BAT0/status", "Charging\n"},
                         {"BAT0/energy_now", "30\n"},
                         {"BAT0/energy_full", "60\n"},
                         {"BAT1/type", "Battery\n"},
                         {"BAT1/status", "Charging\n"},
                         {"BAT1/energy_now", "30\n"},
                         {"BAT1/energy_full", "60\n"},
                         // Charge beside energy: turned into energy by its design voltage.
                         {"BAT2/type", "Battery\n"},
                         {"BAT2/charge_now", "30\n"},
                         {"BAT2/charge_full", "60\n"},
                         {"BAT2/voltage_min_design", "11100000\n"}});
    PowerSupplyReader reader(folder.root.c_str());
    SYSTEM_POWER_STATUS sample{};
#if VOLTIPHON_MALLOC_COUNTED
    const long before = allocations;
#endif
    // A regular scan every 1000 ms and a requested one every 100 ms.
    for (std::uint64_t now = 0; now < 5000; now += 5) {
        if (now % 100 == 50) reader.RequestScan();
        reader.Read(sample, now);
    }
#if VOLTIPHON_MALLOC_COUNTED
    EXPECT_EQ(allocations - before, 0);
#endif
    EXPECT_EQ(sample.ACLineStatus, 1);
    EXPECT_EQ(sample.BatteryLifePercent, 50);
}

// Between scans (one a second) a sample opens nothing: the files stay open.
TEST(PowerSupplyAllocation, SamplesBetweenScansOpenNothing) {
    const Folder folder({{"AC/type", "Mains\n"},
                         {"AC/online", "0\n"},
                         {"BAT0/type", "Battery\n"},
                         {"BAT0/status", "Discharging\n"},
                         {"BAT0/capacity", "40\n"},
                         {"BAT0/energy_full", "60\n"},
                         {"BAT1/type", "Battery\n"},
                         {"BAT1/status", "Discharging\n"},
                         {"BAT1/capacity", "60\n"},
                         {"BAT1/energy_full", "60\n"}});
    PowerSupplyReader reader(folder.root.c_str());
    SYSTEM_POWER_STATUS sample{};
    reader.Read(sample, 0);  // the scan opens them
    const long before = opens;
    for (std::uint64_t now = 5; now < 1000; now += 5) reader.Read(sample, now);
    EXPECT_EQ(opens - before, 0);
    EXPECT_EQ(sample.ACLineStatus, 0);
    EXPECT_EQ(sample.BatteryLifePercent, 50);
}

}  // namespace
}  // namespace voltiphon
