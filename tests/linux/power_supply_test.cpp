// The power-supply reader against small folder trees made in a temp dir.
#include "platform/linux/power_supply.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace voltiphon {
namespace {

struct File {
    const char* path;  // supply/attribute
    const char* text;
};

// A power-supply folder of our own. Files are rewritten in place, as sysfs
// values change, so that open files see the new content.
class Tree {
public:
    Tree() {
        char name[] = "/tmp/power_supply_test.XXXXXX";
        EXPECT_NE(mkdtemp(name), nullptr);
        root = name;
    }
    explicit Tree(const std::vector<File>& files) : Tree() {
        for (const File& file : files) Write(file.path, file.text);
    }
    ~Tree() { Remove(""); }

    void Write(const std::string& path, const char* text) const {
        const std::string folder = root + "/" + path.substr(0, path.find('/'));
        mkdir(folder.c_str(), 0755);
        const int fd = open((root + "/" + path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path;
        const std::size_t length = std::strlen(text);
        EXPECT_EQ(write(fd, text, length), static_cast<ssize_t>(length));
        close(fd);
    }
    void Remove(const std::string& path) const {
        nftw((root + "/" + path).c_str(),
             [](const char* name, const struct stat*, int, FTW*) { return std::remove(name); }, 8,
             FTW_DEPTH | FTW_PHYS);
    }

    std::string root;
};

struct Sample {
    int line, flag, percent;
};

bool operator==(const Sample& a, const Sample& b) {
    return a.line == b.line && a.flag == b.flag && a.percent == b.percent;
}

std::ostream& operator<<(std::ostream& out, const Sample& s) {
    return out << "{" << s.line << ", " << s.flag << ", " << s.percent << "}";
}

// The record starts with bytes no reading yields, so a field left unset shows.
class Probe {
public:
    explicit Probe(const Tree& tree) : reader(tree.root.c_str()) {}
    Sample Read(std::uint64_t now_ms) {
        reader.Read(status, now_ms);
        return Sample{status.ACLineStatus, status.BatteryFlag, status.BatteryLifePercent};
    }

    PowerSupplyReader reader;
    SYSTEM_POWER_STATUS status{77, 77, 77};
};

int CountOpenFds() {
    DIR* dir = opendir("/proc/self/fd");
    int count = 0;
    while (dir != nullptr && readdir(dir) != nullptr) ++count;
    if (dir != nullptr) closedir(dir);
    return count;
}

struct Case {
    const char* name;
    std::vector<File> files;
    Sample expected;  // line status, flag, percent
};

const Case kCases[] = {
    {"nothing_listed", {}, {255, 128, 255}},
    {"one_battery_capacity", {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "50\n"}}, {255, 0, 50}},
    {"capacity_before_energy",
     {{"BAT0/type", "Battery\n"},
      {"BAT0/capacity", "57\n"},
      {"BAT0/energy_now", "1\n"},
      {"BAT0/energy_full", "100\n"}},
     {255, 0, 57}},
    {"charging_and_high",
     {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "80\n"}, {"BAT0/status", "Charging\n"}},
     {255, 9, 80}},
    {"full_is_not_charging",
     {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "100\n"}, {"BAT0/status", "Full\n"}},
     {255, 1, 100}},
    {"energy_only_rounds_down",
     {{"BAT0/type", "Battery\n"}, {"BAT0/energy_now", "20\n"}, {"BAT0/energy_full", "64\n"}},
     {255, 2, 31}},
    {"charge_only",
     {{"BAT0/type", "Battery\n"}, {"BAT0/charge_now", "399\n"}, {"BAT0/charge_full", "10000\n"}},
     {255, 4, 3}},
    {"more_than_full_is_100",
     {{"BAT0/type", "Battery\n"}, {"BAT0/energy_now", "120\n"}, {"BAT0/energy_full", "100\n"}},
     {255, 1, 100}},
    {"full_of_zero_is_unknown",
     {{"BAT0/type", "Battery\n"}, {"BAT0/energy_now", "5\n"}, {"BAT0/energy_full", "0\n"}},
     {255, 0, 255}},
    {"battery_without_charge", {{"BAT0/type", "Battery\n"}, {"BAT0/status", "Charging\n"}}, {255, 8, 255}},
    // 50 of 150 Wh: neither battery's own capacity, nor their mean.
    {"two_batteries_are_one",
     {{"BAT0/type", "Battery\n"},
      {"BAT0/capacity", "80\n"},
      {"BAT0/energy_now", "40000000\n"},
      {"BAT0/energy_full", "50000000\n"},
      {"BAT1/type", "Battery\n"},
      {"BAT1/capacity", "10\n"},
      {"BAT1/status", "Charging\n"},
      {"BAT1/energy_now", "10000000\n"},
      {"BAT1/energy_full", "100000000\n"}},
     {255, 8, 33}},
    {"device_battery_left_out",
     {{"hid-mouse/type", "Battery\n"},
      {"hid-mouse/scope", "Device\n"},
      {"hid-mouse/capacity", "5\n"},
      {"BAT0/type", "Battery\n"},
      {"BAT0/scope", "System\n"},
      {"BAT0/capacity", "70\n"}},
     {255, 1, 70}},
    {"device_battery_only",
     {{"hid-mouse/type", "Battery\n"}, {"hid-mouse/scope", "Device\n"}, {"hid-mouse/capacity", "5\n"}},
     {255, 128, 255}},
    {"absent_battery",
     {{"BAT0/type", "Battery\n"}, {"BAT0/present", "0\n"}, {"BAT0/capacity", "50\n"}},
     {255, 128, 255}},
    {"absent_beside_present",
     {{"BAT0/type", "Battery\n"},
      {"BAT0/present", "0\n"},
      {"BAT0/capacity", "10\n"},
      {"BAT1/type", "Battery\n"},
      {"BAT1/present", "1\n"},
      {"BAT1/capacity", "90\n"}},
     {255, 1, 90}},
    {"adapter_without_battery", {{"AC/type", "Mains\n"}, {"AC/online", "1\n"}}, {1, 128, 255}},
    {"mains_online", {{"BAT0/type", "Battery\n"}, {"AC/type", "Mains\n"}, {"AC/online", "1\n"}}, {1, 0, 255}},
    {"mains_offline",
     {{"BAT0/type", "Battery\n"}, {"AC/type", "Mains\n"}, {"AC/online", "0\n"}},
     {0, 0, 255}},
    {"usb_online_beside_mains_offline",
     {{"AC/type", "Mains\n"}, {"AC/online", "0\n"}, {"usb/type", "USB\n"}, {"usb/online", "1\n"}},
     {1, 128, 255}},
    {"usb_c_offline", {{"ucsi/type", "USB_C\n"}, {"ucsi/online", "0\n"}}, {0, 128, 255}},
    {"charger_without_cable_is_offline",
     {{"usb/type", "USB\n"}, {"usb/present", "0\n"}, {"usb/online", "0\n"}},
     {0, 128, 255}},
    {"usb_pd_programmable_is_online", {{"ucsi/type", "USB_PD\n"}, {"ucsi/online", "2\n"}}, {1, 128, 255}},
    {"tablet_charger_left_out",
     {{"AC/type", "Mains\n"},
      {"AC/online", "0\n"},
      {"wacom_ac/type", "Mains\n"},
      {"wacom_ac/scope", "Device\n"},
      {"wacom_ac/online", "1\n"}},
     {0, 128, 255}},
    {"other_types_left_out",
     {{"ups/type", "UPS\n"}, {"ups/online", "1\n"}, {"ups/capacity", "50\n"}},
     {255, 128, 255}},
    {"adapter_unreadable", {{"AC/type", "Mains\n"}, {"AC/online", "x\n"}}, {255, 128, 255}},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Cases : public testing::TestWithParam<Case> {};

TEST_P(Cases, FirstSample) {
    Tree tree(GetParam().files);
    Probe probe(tree);
    EXPECT_EQ(probe.Read(0), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(PowerSupply, Cases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The rules speak the lowest set bit, so critical stands alone below 5.
TEST(PowerSupply, FlagBoundaries) {
    const struct {
        const char* capacity;
        int flag;
    } kBounds[] = {{"100\n", 1}, {"67\n", 1}, {"66\n", 0}, {"33\n", 0},
                   {"32\n", 2},  {"5\n", 2},  {"4\n", 4},  {"0\n", 4}};
    for (const auto& bound : kBounds) {
        Tree tree({{"BAT0/type", "Battery\n"}, {"BAT0/capacity", bound.capacity}});
        Probe probe(tree);
        EXPECT_EQ(probe.Read(0).flag, bound.flag) << bound.capacity;
    }
}

// Cut short (no line feed), empty, not a number, negative, too large, too
// long for any attribute.
const char* const kDamaged[] = {"",
                                "5",
                                "\n",
                                "5O\n",
                                "abc\n",
                                "-5\n",
                                " 50\n",
                                "1e3\n",
                                "101\n",
                                "99999999999999999999999999\n",
                                "Charging",
                                "charging\n",
                                "123456789012345678901234567890123456789\n"};

TEST(PowerSupply, DamagedValuesAreUnknownAtFirst) {
    for (const char* damaged : kDamaged) {
        Tree tree({{"BAT0/type", "Battery\n"},
                   {"BAT0/capacity", damaged},
                   {"BAT0/status", damaged},
                   {"AC/type", "Mains\n"},
                   {"AC/online", damaged}});
        Probe probe(tree);
        EXPECT_EQ(probe.Read(0), (Sample{255, 0, 255})) << '"' << damaged << '"';
    }
}

TEST(PowerSupply, DamagedValuesKeepTheLastSample) {
    for (const char* damaged : kDamaged) {
        Tree tree({{"BAT0/type", "Battery\n"},
                   {"BAT0/capacity", "30\n"},
                   {"BAT0/status", "Charging\n"},
                   {"AC/type", "Mains\n"},
                   {"AC/online", "1\n"}});
        Probe probe(tree);
        ASSERT_EQ(probe.Read(0), (Sample{1, 10, 30}));
        for (const char* path : {"BAT0/type", "BAT0/scope", "BAT0/present", "BAT0/capacity", "BAT0/status",
                                 "AC/type", "AC/online"})
            tree.Write(path, damaged);
        EXPECT_EQ(probe.Read(5), (Sample{1, 10, 30})) << '"' << damaged << '"';
        EXPECT_EQ(probe.Read(1000), (Sample{1, 10, 30})) << "after a scan, \"" << damaged << '"';
        tree.Write("BAT0/capacity", "25\n");
        EXPECT_EQ(probe.Read(1005).percent, 25) << '"' << damaged << '"';
    }
}

// Only a scan, about once a second, shows what came or went.
TEST(PowerSupply, SuppliesComeAndGo) {
    Tree tree({{"BAT0/type", "Battery\n"},
               {"BAT0/capacity", "50\n"},
               {"AC/type", "Mains\n"},
               {"AC/online", "1\n"}});
    Probe probe(tree);
    ASSERT_EQ(probe.Read(0), (Sample{1, 0, 50}));
    tree.Remove("BAT0");
    tree.Remove("AC");
    EXPECT_EQ(probe.Read(5), (Sample{1, 0, 50}));
    EXPECT_EQ(probe.Read(1000), (Sample{255, 128, 255}));
    tree.Write("BAT0/type", "Battery\n");
    tree.Write("BAT0/capacity", "60\n");
    tree.Write("AC/type", "Mains\n");
    tree.Write("AC/online", "0\n");
    EXPECT_EQ(probe.Read(1995), (Sample{255, 128, 255}));
    EXPECT_EQ(probe.Read(2000), (Sample{0, 0, 60}));
    tree.Write("BAT1/type", "Battery\n");
    tree.Write("BAT1/present", "0\n");
    tree.Write("BAT1/capacity", "10\n");
    EXPECT_EQ(probe.Read(3000), (Sample{0, 0, 60}));
    tree.Write("BAT1/present", "1\n");
    EXPECT_EQ(probe.Read(4000), (Sample{0, 0, 255})) << "two batteries and no energy";
}

// A directory opens but cannot be read: the next sample scans again, once,
// and keeps the value read before.
TEST(PowerSupply, FailedReadScansAgain) {
    Tree tree({{"BAT0/type", "Battery\n"}, {"BAT0/energy_now", "40\n"}, {"BAT0/energy_full", "100\n"}});
    mkdir((tree.root + "/BAT0/capacity").c_str(), 0755);
    Probe probe(tree);
    EXPECT_EQ(probe.Read(0).percent, 40);
    EXPECT_EQ(probe.Read(5).percent, 40);
    tree.Remove("BAT0/capacity");
    tree.Write("BAT0/capacity", "70\n");
    EXPECT_EQ(probe.Read(10).percent, 40) << "a failure asks for one extra scan per second";
    EXPECT_EQ(probe.Read(1000).percent, 70);

    Tree again({{"BAT0/type", "Battery\n"}, {"BAT0/energy_now", "40\n"}, {"BAT0/energy_full", "100\n"}});
    mkdir((again.root + "/BAT0/capacity").c_str(), 0755);
    Probe second(again);
    EXPECT_EQ(second.Read(0).percent, 40);
    again.Remove("BAT0/capacity");
    again.Write("BAT0/capacity", "70\n");
    EXPECT_EQ(second.Read(5).percent, 70) << "the sample after a failure scans";
}

TEST(PowerSupply, FilesOfGoneSuppliesAreClosed) {
    const int before = CountOpenFds();
    {
        Tree tree({{"AC/type", "Mains\n"}, {"AC/online", "1\n"}});
        const char* const kValues[] = {"status",      "capacity",   "energy_now",
                                       "energy_full", "charge_now", "charge_full"};
        auto add = [&] {
            tree.Write("BAT0/type", "Battery\n");
            for (const char* file : kValues) tree.Write(std::string("BAT0/") + file, "1\n");
        };
        add();
        Probe probe(tree);
        std::uint64_t now = 0;
        for (int round = 0; round < 5; ++round) {
            probe.Read(now += 1000);
            EXPECT_EQ(CountOpenFds() - before, 7) << "one for online, six for the battery";
            tree.Remove("BAT0");
            probe.Read(now += 1000);
            EXPECT_EQ(CountOpenFds() - before, 1);
            add();
        }
    }
    EXPECT_EQ(CountOpenFds(), before);
}

TEST(PowerSupply, SuppliesBeyondTheMaximumAreIgnored) {
    const int before = CountOpenFds();
    Tree tree;
    for (int i = 0; i < PowerSupplyReader::kMaxSupplies + 4; ++i) {
        const std::string name = "BAT" + std::to_string(i) + "/";
        tree.Write(name + "type", "Battery\n");
        tree.Write(name + "energy_now", "50\n");
        tree.Write(name + "energy_full", "100\n");
    }
    Probe probe(tree);
    EXPECT_EQ(probe.Read(0), (Sample{255, 0, 50}));
    EXPECT_EQ(CountOpenFds() - before, 2 * PowerSupplyReader::kMaxSupplies);
}

// This process's read calls so far, from /proc/self/io (a seq_file, so one
// open file re-read at offset 0 gives the current count).
unsigned long long ReadCalls(int fd) {
    char text[512] = {};
    EXPECT_GT(pread(fd, text, sizeof text - 1, 0), 0);
    EXPECT_EQ(std::strncmp(text, "rchar:", 6), 0) << text;
    const char* syscr = std::strstr(text, "syscr:");
    return syscr != nullptr ? std::strtoull(syscr + 6, nullptr, 10) : 0;
}

// Every 5 ms costs one read per attribute that can matter, and no more.
TEST(PowerSupply, SampleReadsOnlyTheFilesThatMatter) {
    const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "/proc/self/io cannot be opened here";
    const std::vector<File> battery = {{"BAT0/type", "Battery\n"},
                                       {"BAT0/status", "Discharging\n"},
                                       {"BAT0/energy_now", "30000000\n"},
                                       {"BAT0/energy_full", "60000000\n"},
                                       {"AC/type", "Mains\n"},
                                       {"AC/online", "0\n"}};
    struct Case {
        const char* name;
        std::vector<File> extra;
        unsigned long long reads;
    };
    const Case cases[] = {
        // status, energy_now, energy_full, online
        {"one battery without capacity", {}, 4},
        // status and capacity: the energy files are not needed
        {"one battery with capacity", {{"BAT0/capacity", "50\n"}}, 3},
        // two batteries: both energy pairs make the percentage
        {"two batteries",
         {{"BAT0/capacity", "50\n"},
          {"BAT1/type", "Battery\n"},
          {"BAT1/status", "Discharging\n"},
          {"BAT1/capacity", "50\n"},
          {"BAT1/energy_now", "30000000\n"},
          {"BAT1/energy_full", "60000000\n"}},
         9},
    };
    for (const Case& c : cases) {
        std::vector<File> files = battery;
        files.insert(files.end(), c.extra.begin(), c.extra.end());
        Tree tree(files);
        Probe probe(tree);
        probe.Read(0);  // scans
        const unsigned long long nothing = ReadCalls(fd);
        const unsigned long long before = ReadCalls(fd);
        probe.Read(1);
        const unsigned long long after = ReadCalls(fd);
        EXPECT_EQ(after - before - (before - nothing), c.reads) << c.name;
        EXPECT_EQ(probe.Read(2), (Sample{0, 0, 50})) << c.name;
    }
    close(fd);
}

// The reader relies on a kernel attribute being produced afresh by each
// read at offset 0 through one open file. procfs and sysfs files are both
// seq_files; /proc/self/io counts this process's read calls, so it changes
// between two reads without waiting for anything.
TEST(PowerSupply, PreadAtOffsetZeroRereadsAKernelFile) {
    const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "/proc/self/io cannot be opened here";
    auto read_calls = [fd] {
        char text[512] = {};
        EXPECT_GT(pread(fd, text, sizeof text - 1, 0), 0);
        EXPECT_EQ(std::strncmp(text, "rchar:", 6), 0) << text;
        const char* syscr = std::strstr(text, "syscr:");
        return syscr != nullptr ? std::strtoull(syscr + 6, nullptr, 10) : 0;
    };
    const unsigned long long first = read_calls();
    const unsigned long long second = read_calls();
    close(fd);
    EXPECT_GT(first, 0u);
    EXPECT_GT(second, first);
}

}  // namespace
}  // namespace voltiphon
