// The reader runs every 5 ms for as long as the laptop is on: neither a
// sample nor a scan of the folder may allocate, and a sample reads through
// the files the scan opened. Every malloc, calloc and realloc of this test
// program is counted (glibc lets a program replace them, and its own
// functions and operator new take their memory through them; the
// sanitizers replace them themselves, so there that test is skipped). Opens
// are counted by the kernel, which reports each open of a watched file to
// inotify whatever call made it. Each test first shows its counter seeing
// the calls it is to count.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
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
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* memory, std::size_t size);
extern "C" void* malloc(std::size_t size) {
    ++allocations;
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
    ++allocations;
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* memory, std::size_t size) {
    ++allocations;
    return __libc_realloc(memory, size);
}
#endif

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

// The opens of a folder's files and of the folder itself, as inotify
// reports them (the same open reported twice in a row counts once).
class OpenWatch {
public:
    explicit OpenWatch(const std::string& root) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(inotify_add_watch(fd_, root.c_str(), IN_OPEN), 0) << root;
        for (const auto& entry : std::filesystem::directory_iterator(root))
            EXPECT_GE(inotify_add_watch(fd_, entry.path().c_str(), IN_OPEN), 0) << entry.path();
        Opens();
    }
    ~OpenWatch() { close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // The opens seen since the last call.
    long Opens() {
        long opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n; ++opens)
                at += static_cast<ssize_t>(sizeof(inotify_event) +
                                           reinterpret_cast<const inotify_event*>(buffer + at)->len);
        return opens;
    }

private:
    int fd_;
};

// Keeps what the calls below make, so that the compiler cannot drop them.
void* volatile kept;

// Calls that allocate, each by another route.
const std::pair<const char*, void (*)()> kAllocatingCalls[] = {
    {"malloc",
     [] {
         kept = std::malloc(16);
         std::free(kept);
     }},
    {"calloc",
     [] {
         kept = std::calloc(4, 4);
         std::free(kept);
     }},
    {"realloc",
     [] {
         kept = std::realloc(nullptr, 16);
         std::free(kept);
     }},
    {"operator new",
     [] {
         kept = new int(1);
         delete static_cast<int*>(kept);
     }},
    {"strdup",
     [] {
         kept = strdup("battery");
         std::free(kept);
     }},
};

// Calls that open a file of `root` (its AC/type) or `root` itself.
const std::pair<const char*, void (*)(const std::string&)> kOpeningCalls[] = {
    {"open", [](const std::string& root) { close(open((root + "/AC/type").c_str(), O_RDONLY)); }},
    {"openat",
     [](const std::string& root) { close(openat(AT_FDCWD, (root + "/AC/type").c_str(), O_RDONLY)); }},
    {"fopen", [](const std::string& root) { std::fclose(std::fopen((root + "/AC/type").c_str(), "r")); }},
    {"opendir", [](const std::string& root) { closedir(opendir(root.c_str())); }},
};

TEST(PowerSupplyAllocation, SamplesAndScansAllocateNothing) {
    if (!VOLTIPHON_MALLOC_COUNTED) GTEST_SKIP() << "a sanitizer owns malloc in this build";
#if VOLTIPHON_MALLOC_COUNTED
    for (const auto& [name, call] : kAllocatingCalls) {
        const long before = allocations;
        call();
        EXPECT_GT(allocations - before, 0) << name << " is not counted";
    }
#endif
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
    OpenWatch watch(folder.root);
    for (const auto& [name, call] : kOpeningCalls) {
        call(folder.root);
        EXPECT_GT(watch.Opens(), 0) << name << " is not counted";
    }
    PowerSupplyReader reader(folder.root.c_str());
    SYSTEM_POWER_STATUS sample{};
    reader.Read(sample, 0);
    EXPECT_GT(watch.Opens(), 0) << "the scan is not seen opening the files";
    for (std::uint64_t now = 5; now < 1000; now += 5) reader.Read(sample, now);
    EXPECT_EQ(watch.Opens(), 0);
    EXPECT_EQ(sample.ACLineStatus, 0);
    EXPECT_EQ(sample.BatteryLifePercent, 50);
}

}  // namespace
}  // namespace voltiphon
