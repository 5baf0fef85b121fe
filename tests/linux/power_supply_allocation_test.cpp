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
#include <string>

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

TEST(PowerSupplyAllocation, SamplesAndScansAllocateNothing) {
    if (!VOLTIPHON_MALLOC_COUNTED) GTEST_SKIP() << "a sanitizer owns malloc in this build";
    char name[] = "/tmp/power_supply_allocation.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string root = name;
    for (const char* folder : {"/AC", "/BAT0", "/BAT1", "/BAT2"}) mkdir((root + folder).c_str(), 0755);
    Write(root + "/AC/type", "Mains\n");
    Write(root + "/AC/online", "1\n");
    for (const char* battery : {"/BAT0", "/BAT1"}) {
        Write(root + battery + "/type", "Battery\n");
        Write(root + battery + "/status", "Charging\n");
        Write(root + battery + "/energy_now", "30\n");
        Write(root + battery + "/energy_full", "60\n");
    }
    // Charge beside energy: turned into energy by its design voltage.
    Write(root + "/BAT2/type", "Battery\n");
    Write(root + "/BAT2/charge_now", "30\n");
    Write(root + "/BAT2/charge_full", "60\n");
    Write(root + "/BAT2/voltage_min_design", "11100000\n");
    PowerSupplyReader reader(root.c_str());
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
    std::filesystem::remove_all(root);
}

// Between scans (one a second) a sample opens nothing: the files stay open.
TEST(PowerSupplyAllocation, SamplesBetweenScansOpenNothing) {
    char name[] = "/tmp/power_supply_opens.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string root = name;
    for (const char* folder : {"/AC", "/BAT0", "/BAT1"}) mkdir((root + folder).c_str(), 0755);
    Write(root + "/AC/type", "Mains\n");
    Write(root + "/AC/online", "0\n");
    Write(root + "/BAT0/type", "Battery\n");
    Write(root + "/BAT0/status", "Discharging\n");
    Write(root + "/BAT0/capacity", "40\n");
    Write(root + "/BAT0/energy_full", "60\n");
    Write(root + "/BAT1/type", "Battery\n");
    Write(root + "/BAT1/status", "Discharging\n");
    Write(root + "/BAT1/capacity", "60\n");
    Write(root + "/BAT1/energy_full", "60\n");
    PowerSupplyReader reader(root.c_str());
    SYSTEM_POWER_STATUS sample{};
    reader.Read(sample, 0);  // the scan opens them
    const long before = opens;
    for (std::uint64_t now = 5; now < 1000; now += 5) reader.Read(sample, now);
    EXPECT_EQ(opens - before, 0);
    EXPECT_EQ(sample.ACLineStatus, 0);
    EXPECT_EQ(sample.BatteryLifePercent, 50);
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace voltiphon
