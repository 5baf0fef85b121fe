// The power-supply reader against small folder trees made in a temp dir.
#include "platform/linux/power_supply.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace voltiphon {
namespace {

// The path is split at its first slash into supply and attribute. The text is written byte for
// byte, so a well-formed value needs its own line feed, as a kernel attribute ends with one; a
// text without it counts as damaged.
struct File {
    const char* path;  // supply/attribute
    const char* text;
};

// A power-supply folder of our own. Files are rewritten in place, as sysfs
// values change, so that open files see the new content.
class Tree {
public:
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // root can be set only after the call.
    Tree() {
        char name[] = "/tmp/power_supply_test.XXXXXX";
        EXPECT_NE(mkdtemp(name), nullptr);
        root = name;
    }
    // Files are written in the order given, and a path listed twice ends with its later text. The
    // read-count cases below use this to put an energy_full of 0 over the one in their common
    // files.
    explicit Tree(const std::vector<File>& files) : Tree() {
        for (const File& file : files) Write(file.path, file.text);
    }
    // An empty path names the root itself, so this removes the whole scratch folder.
    ~Tree() { Remove(""); }

    // Creates what is missing, so the same call adds a supply, adds an attribute to one or changes
    // a value. It is const because the disk changes, not the object.
    void Write(const std::string& path, const char* text) const {
        const std::string folder = root + "/" + path.substr(0, path.find('/'));
        // The result is ignored on purpose: from a supply's second file on, its folder exists
        // already and mkdir fails harmlessly. For "BAT0/capacity" the folder is "BAT0".
        mkdir(folder.c_str(), 0755);
        const int fd = open((root + "/" + path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // A fatal assertion returns from this function alone, which is why it has to return void.
        // The calling test goes on, with the failure recorded.
        ASSERT_GE(fd, 0) << path;
        const std::size_t length = std::strlen(text);
        EXPECT_EQ(write(fd, text, length), static_cast<ssize_t>(length));
        close(fd);
    }
    // Takes an attribute, a supply folder or the empty path. FTW_DEPTH visits a folder's contents
    // before the folder, since std::remove deletes a directory only once it is empty; FTW_PHYS
    // keeps the walk from following symbolic links out of the tree.
    void Remove(const std::string& path) const {
        nftw((root + "/" + path).c_str(),
             [](const char* name, const struct stat*, int, FTW*) { return std::remove(name); }, 8,
             FTW_DEPTH | FTW_PHYS);
    }

    std::string root;
};

// The three fields of a reading as ints, so that a failed comparison prints them as numbers; a
// byte type would be streamed as a character. 255 stands for unknown in line and percent.
struct Sample {
    int line, flag, percent;
};

// EXPECT_EQ needs this operator, and the one below to print both sides. Both stand in the
// namespace of Sample so that argument-dependent lookup finds them from inside GoogleTest.
bool operator==(const Sample& a, const Sample& b) {
    return a.line == b.line && a.flag == b.flag && a.percent == b.percent;
}

std::ostream& operator<<(std::ostream& out, const Sample& s) {
    return out << "{" << s.line << ", " << s.flag << ", " << s.percent << "}";
}

// The record starts with bytes no reading yields, so a field left unset shows.
class Probe {
public:
    // The reader is given a pointer into the tree's root string. The tests declare the Tree before
    // the Probe, so the Probe goes first and its folder outlives it.
    explicit Probe(const Tree& tree) : reader(tree.root.c_str()) {}
    // Time is whatever the caller passes, so a test reaches the next scan by naming a later
    // millisecond instead of waiting. The record is kept between calls: after the first one, a
    // field the reader left alone would show the previous sample's value, not 77.
    Sample Read(std::uint64_t now_ms) {
        reader.Read(status, now_ms);
        return Sample{status.ACLineStatus, status.BatteryFlag, status.BatteryLifePercent};
    }

    PowerSupplyReader reader;
    SYSTEM_POWER_STATUS status{77, 77, 77};
};

// The count includes "." and ".." and the descriptor opendir itself holds, so it is meaningful
// only as a difference between two calls, where these cancel out. If the folder cannot be opened
// the result is 0.
int CountOpenFds() {
    DIR* dir = opendir("/proc/self/fd");
    int count = 0;
    while (dir != nullptr && readdir(dir) != nullptr) ++count;
    if (dir != nullptr) closedir(dir);
    return count;
}

struct Case {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique within its table.
    const char* name;
    std::vector<File> files;
    // The flag is a sum of bits: 1 high, 2 low, 4 critical, 8 charging, and 128 for no battery. A
    // battery that is charging at 80 percent is thus 8 + 1 = 9, and 0 means a battery in the
    // middle range or of unknown charge.
    Sample expected;  // line status, flag, percent
};

// Percentages are cut, not rounded: 20 of 64 is 31.25 and gives 31, 399 of 10000 is 3.99 and gives
// 3, which is already critical, and capacities of 80 and 41 average 60.5 and give 60. In
// two_full_batteries the energies alone would give 99, so the row shows that the capacities go
// first. In charging_from_a_port_of_scope_device the port is left out and the adapter is offline;
// the line status of 1 comes from the battery's own "Charging".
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
     {1, 9, 80}},
    {"full_is_not_charging",
     {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "100\n"}, {"BAT0/status", "Full\n"}},
     {1, 1, 100}},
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
    {"battery_without_charge", {{"BAT0/type", "Battery\n"}, {"BAT0/status", "Charging\n"}}, {1, 8, 255}},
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
     {1, 8, 33}},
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
    {"capacity_over_100_is_100", {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "101\n"}}, {255, 1, 100}},
    {"capacity_far_over_100_is_100", {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "250\n"}}, {255, 1, 100}},
    {"no_adapter_listed_status_tells",
     {{"BAT0/type", "Battery\n"}, {"BAT0/status", "Discharging\n"}, {"BAT0/capacity", "50\n"}},
     {0, 0, 50}},
    {"no_adapter_listed_not_charging_is_line",
     {{"BAT0/type", "Battery\n"}, {"BAT0/status", "Not charging\n"}, {"BAT0/capacity", "80\n"}},
     {1, 1, 80}},
    {"two_batteries_of_capacity_only",
     {{"BAT0/type", "Battery\n"},
      {"BAT0/capacity", "80\n"},
      {"BAT1/type", "Battery\n"},
      {"BAT1/capacity", "41\n"}},
     {255, 0, 60}},
    // Energy beside charge, and no full in one unit for both: the plain
    // mean of the capacities.
    {"energy_beside_charge",
     {{"BAT0/type", "Battery\n"},
      {"BAT0/capacity", "90\n"},
      {"BAT0/energy_now", "18000000\n"},
      {"BAT0/energy_full", "20000000\n"},
      {"BAT1/type", "Battery\n"},
      {"BAT1/capacity", "30\n"},
      {"BAT1/charge_now", "1800000\n"},
      {"BAT1/charge_full", "6000000\n"}},
     {255, 0, 60}},
    // The shapes of real drivers that the reader once got wrong.
    {"only_a_level",
     {{"BAT0/type", "Battery\n"},
      {"BAT0/present", "1\n"},
      {"BAT0/status", "Discharging\n"},
      {"BAT0/capacity_level", "Critical\n"}},
     {0, 4, 255}},
    {"a_level_yields_to_the_capacity",
     {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "50\n"}, {"BAT0/capacity_level", "Critical\n"}},
     {255, 0, 50}},
    // 1.8 of 60 Wh, and 0.12 of 4 Ah at 11.1 V: 3.132 of 104.4 Wh.
    {"energy_beside_charge_by_the_design_voltage",
     {{"BAT0/type", "Battery\n"},
      {"BAT0/energy_now", "1800000\n"},
      {"BAT0/energy_full", "60000000\n"},
      {"BAT1/type", "Battery\n"},
      {"BAT1/charge_now", "120000\n"},
      {"BAT1/charge_full", "4000000\n"},
      {"BAT1/voltage_min_design", "11100000\n"}},
     {255, 4, 3}},
    {"wireless_charger_online",
     {{"AC/type", "Mains\n"},
      {"AC/online", "0\n"},
      {"wireless/type", "Wireless\n"},
      {"wireless/online", "1\n"},
      {"BAT0/type", "Battery\n"},
      {"BAT0/status", "Full\n"},
      {"BAT0/capacity", "100\n"}},
     {1, 1, 100}},
    {"charging_from_a_port_of_scope_device",
     {{"AC/type", "Mains\n"},
      {"AC/online", "0\n"},
      {"ucsi/type", "USB\n"},
      {"ucsi/scope", "Device\n"},
      {"ucsi/online", "1\n"},
      {"BAT0/type", "Battery\n"},
      {"BAT0/status", "Charging\n"},
      {"BAT0/capacity", "50\n"}},
     {1, 8, 50}},
    {"two_full_batteries",
     {{"AC/type", "Mains\n"},
      {"AC/online", "1\n"},
      {"BAT0/type", "Battery\n"},
      {"BAT0/status", "Full\n"},
      {"BAT0/capacity", "100\n"},
      {"BAT0/energy_now", "59990000\n"},
      {"BAT0/energy_full", "60000000\n"},
      {"BAT1/type", "Battery\n"},
      {"BAT1/status", "Full\n"},
      {"BAT1/capacity", "100\n"},
      {"BAT1/energy_now", "59990000\n"},
      {"BAT1/energy_full", "60000000\n"}},
     {1, 1, 100}},
    {"adapter_without_online",
     {{"AC/type", "Mains\n"},
      {"BAT0/type", "Battery\n"},
      {"BAT0/status", "Discharging\n"},
      {"BAT0/capacity", "50\n"}},
     {0, 0, 50}},
};

// GoogleTest calls this to show the parameter; without it a failure would dump the struct's raw
// bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Cases : public testing::TestWithParam<Case> {};

// One sample from a fresh reader, which has no earlier value to fall back on: the first call has
// to scan the folder and give the full answer by itself.
TEST_P(Cases, FirstSample) {
    Tree tree(GetParam().files);
    Probe probe(tree);
    EXPECT_EQ(probe.Read(0), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(PowerSupply, Cases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// What the values read mean, without files: one table of supplies each.
using V = SupplyValues;

// Starts with no attribute known and marks those listed, so an attribute given as 0 differs from
// one that was not read: a charge of 0 is an empty battery, a missing one is an unknown charge.
// For status and level the number is an enumerator, such as V::kCharging.
V Supply(V::Kind kind, std::initializer_list<std::pair<V::Attribute, std::uint64_t>> read) {
    V values{kind, {}, {}};
    for (const auto& [attribute, number] : read) {
        values.known[attribute] = true;
        values.number[attribute] = number;
    }
    return values;
}
// Battery({}) is a battery that is there but tells nothing. It still counts, and so can make the
// percentage of the whole unknown.
V Battery(std::initializer_list<std::pair<V::Attribute, std::uint64_t>> read) {
    return Supply(V::kBattery, read);
}
// The online state is known here, even when it is 0. A line supply that cannot tell its state is
// written Supply(V::kLine, {}) in the table, and is treated as if it were not listed.
V Line(std::uint64_t online) { return Supply(V::kLine, {{V::kOnline, online}}); }

// Input for CombineSupplies without a reader or files, so these rows can use small round numbers
// and combinations that would be tedious to lay out as folders.
struct CombineCase {
    const char* name;
    std::vector<V> supplies;
    Sample expected;
};

// Capacities are weighted by a full amount that the batteries share: 80 % of 50 and 10 % of 100
// make 5000 / 150 = 33. The voltage rows differ only in the weight of an empty 2 Ah battery beside
// 30 of 60 Wh: at 15 V it adds 30 Wh (30 of 90 is 33), at 30 V 60 Wh (25), at 7.5 V 15 Wh (40). In
// charge_before_energy_by_voltage 40 of 200 is 20, while energies would give 25. In the overflow
// row charge times voltage reaches 1e21, beyond 64 bits.
const CombineCase kCombineCases[] = {
    {"nothing", {}, {255, 128, 255}},
    {"one_capacity", {Battery({{V::kCapacity, 50}})}, {255, 0, 50}},
    {"one_capacity_before_its_energy",
     {Battery({{V::kCapacity, 57}, {V::kEnergyNow, 1}, {V::kEnergyFull, 100}})},
     {255, 0, 57}},
    {"one_energy_rounds_down", {Battery({{V::kEnergyNow, 20}, {V::kEnergyFull, 64}})}, {255, 2, 31}},
    {"one_charge", {Battery({{V::kChargeNow, 399}, {V::kChargeFull, 10000}})}, {255, 4, 3}},
    {"one_without_charge", {Battery({{V::kStatus, V::kCharging}})}, {1, 8, 255}},
    {"capacities_weighted_as_their_energy",
     {Battery({{V::kCapacity, 80}, {V::kEnergyNow, 40}, {V::kEnergyFull, 50}}),
      Battery({{V::kCapacity, 10}, {V::kEnergyNow, 10}, {V::kEnergyFull, 100}})},
     {255, 0, 33}},
    // 59.99 of 60 Wh each: the gauges' own 100 before the energy's 99.
    {"capacities_before_energy",
     {Line(1),
      Battery({{V::kStatus, V::kFull},
               {V::kCapacity, 100},
               {V::kEnergyNow, 59990000},
               {V::kEnergyFull, 60000000}}),
      Battery({{V::kStatus, V::kFull},
               {V::kCapacity, 100},
               {V::kEnergyNow, 59990000},
               {V::kEnergyFull, 60000000}})},
     {1, 1, 100}},
    {"charge_where_one_lacks_energy",
     {Battery({{V::kEnergyNow, 40}, {V::kEnergyFull, 50}, {V::kChargeNow, 30}, {V::kChargeFull, 100}}),
      Battery({{V::kChargeNow, 70}, {V::kChargeFull, 100}})},
     {255, 0, 50}},
    // 30 of 60 Wh beside none of 2 Ah: 30 of 60 + 2 V.
    {"charge_as_energy_by_the_minimum_design_voltage",
     {Battery({{V::kEnergyNow, 30000000}, {V::kEnergyFull, 60000000}}),
      Battery({{V::kChargeNow, 0},
               {V::kChargeFull, 2000000},
               {V::kVoltageMinDesign, 15000000},
               {V::kVoltageMaxDesign, 30000000},
               {V::kVoltageNow, 7500000}})},
     {255, 0, 33}},
    {"charge_as_energy_by_the_maximum_design_voltage",
     {Battery({{V::kEnergyNow, 30000000}, {V::kEnergyFull, 60000000}}),
      Battery({{V::kChargeNow, 0},
               {V::kChargeFull, 2000000},
               {V::kVoltageMinDesign, 0},
               {V::kVoltageMaxDesign, 30000000},
               {V::kVoltageNow, 7500000}})},
     {255, 2, 25}},
    {"charge_as_energy_by_the_present_voltage",
     {Battery({{V::kEnergyNow, 30000000}, {V::kEnergyFull, 60000000}}),
      Battery({{V::kChargeNow, 0}, {V::kChargeFull, 2000000}, {V::kVoltageNow, 7500000}})},
     {255, 0, 40}},
    {"charge_beside_energy_without_a_voltage_is_unknown",
     {Battery({{V::kEnergyNow, 30000000}, {V::kEnergyFull, 60000000}}),
      Battery({{V::kChargeNow, 0}, {V::kChargeFull, 2000000}})},
     {255, 0, 255}},
    // Both in charge: summed as charge, whatever their voltages.
    {"charge_before_energy_by_voltage",
     {Battery({{V::kChargeNow, 10}, {V::kChargeFull, 100}, {V::kVoltageMinDesign, 1000000}}),
      Battery({{V::kChargeNow, 30}, {V::kChargeFull, 100}, {V::kVoltageMinDesign, 3000000}})},
     {255, 2, 20}},
    // The largest amounts the reader accepts, turned and summed.
    {"charge_as_energy_does_not_overflow",
     {Battery({{V::kEnergyNow, 1000000000000}, {V::kEnergyFull, 1000000000000}}),
      Battery(
          {{V::kChargeNow, 999999999999}, {V::kChargeFull, 1000000000000}, {V::kVoltageNow, 1000000000}})},
     {255, 1, 100}},
    // 100 % of 60 Wh beside 0 % of 2 Ah at 15 V (30 Wh).
    {"capacities_by_energy_full_turned_from_charge",
     {Battery({{V::kCapacity, 100}, {V::kEnergyFull, 60000000}}),
      Battery({{V::kCapacity, 0}, {V::kChargeFull, 2000000}, {V::kVoltageMinDesign, 15000000}})},
     {255, 0, 66}},
    {"capacities_by_energy_full",
     {Battery({{V::kCapacity, 90}, {V::kEnergyFull, 20}}),
      Battery({{V::kCapacity, 30}, {V::kEnergyFull, 60}, {V::kChargeNow, 5}})},
     {255, 0, 45}},
    {"capacities_by_charge_full",
     {Battery({{V::kCapacity, 100}, {V::kChargeFull, 1000}, {V::kEnergyFull, 7}}),
      Battery({{V::kCapacity, 0}, {V::kChargeFull, 3000}})},
     {255, 2, 25}},
    // Both in charge: 100 % of 1 Ah at 10 V beside 0 % of 3 Ah at 20 V is a
    // quarter by charge, not a seventh by the energy their voltages make.
    {"capacities_by_charge_full_whatever_their_voltages",
     {Battery({{V::kCapacity, 100}, {V::kChargeFull, 1000000}, {V::kVoltageMinDesign, 10000000}}),
      Battery({{V::kCapacity, 0}, {V::kChargeFull, 3000000}, {V::kVoltageMinDesign, 20000000}})},
     {255, 2, 25}},
    {"capacities_by_nothing_full_is_their_mean",
     {Battery({{V::kCapacity, 10}, {V::kEnergyFull, 0}}), Battery({{V::kCapacity, 20}}),
      Battery({{V::kCapacity, 31}, {V::kChargeFull, 5}})},
     {255, 2, 20}},
    {"one_battery_of_two_tells_nothing", {Battery({{V::kCapacity, 50}}), Battery({})}, {255, 0, 255}},
    // No number: the level sets the flags, the percentage stays unknown.
    {"level_critical",
     {Battery({{V::kStatus, V::kDischarging}, {V::kCapacityLevel, V::kLevelCritical}})},
     {0, 4, 255}},
    {"level_low", {Battery({{V::kCapacityLevel, V::kLevelLow}})}, {255, 2, 255}},
    {"level_normal", {Battery({{V::kCapacityLevel, V::kLevelNormal}})}, {255, 0, 255}},
    {"level_high", {Battery({{V::kCapacityLevel, V::kLevelHigh}})}, {255, 1, 255}},
    {"level_full_charging",
     {Battery({{V::kStatus, V::kCharging}, {V::kCapacityLevel, V::kLevelFull}})},
     {1, 9, 255}},
    {"level_unknown_is_no_level", {Battery({{V::kCapacityLevel, V::kLevelUnknown}})}, {255, 0, 255}},
    {"a_number_before_the_level",
     {Battery({{V::kEnergyNow, 50}, {V::kEnergyFull, 100}, {V::kCapacityLevel, V::kLevelCritical}})},
     {255, 0, 50}},
    {"two_levels_alike",
     {Battery({{V::kCapacityLevel, V::kLevelLow}}), Battery({{V::kCapacityLevel, V::kLevelLow}})},
     {255, 2, 255}},
    // Together somewhere between the two: nothing is claimed.
    {"two_levels_unlike",
     {Battery({{V::kCapacityLevel, V::kLevelCritical}}), Battery({{V::kCapacityLevel, V::kLevelFull}})},
     {255, 0, 255}},
    {"a_level_beside_a_battery_without_one",
     {Battery({{V::kCapacityLevel, V::kLevelCritical}}), Battery({{V::kCapacity, 80}})},
     {255, 0, 255}},
    {"other_kinds_left_out", {Supply(V::kOther, {{V::kCapacity, 5}, {V::kOnline, 1}})}, {255, 128, 255}},
    // Line power: any line supply online; with none listed, the status.
    {"line_online_beside_discharging",
     {Line(0), Line(1), Battery({{V::kStatus, V::kDischarging}})},
     {1, 0, 255}},
    // Charging while no listed supply is online: a charger not listed.
    {"line_offline_beside_charging", {Line(0), Battery({{V::kStatus, V::kCharging}})}, {1, 8, 255}},
    // One battery charging from the other, on battery.
    {"line_offline_beside_charging_and_discharging",
     {Line(0), Battery({{V::kStatus, V::kCharging}}), Battery({{V::kStatus, V::kDischarging}})},
     {0, 8, 255}},
    {"line_offline_beside_full", {Line(0), Battery({{V::kStatus, V::kFull}})}, {0, 0, 255}},
    // A line supply that cannot tell whether it is online is not listed.
    {"line_unknown_beside_charging",
     {Supply(V::kLine, {}), Battery({{V::kStatus, V::kCharging}})},
     {1, 8, 255}},
    {"line_unknown_beside_discharging",
     {Supply(V::kLine, {}), Battery({{V::kStatus, V::kDischarging}})},
     {0, 0, 255}},
    {"line_unknown_beside_full", {Supply(V::kLine, {}), Battery({{V::kStatus, V::kFull}})}, {1, 0, 255}},
    {"line_unknown_beside_offline",
     {Supply(V::kLine, {}), Line(0), Battery({{V::kStatus, V::kFull}})},
     {0, 0, 255}},
    {"no_line_discharging", {Battery({{V::kStatus, V::kDischarging}})}, {0, 0, 255}},
    {"no_line_charging", {Battery({{V::kStatus, V::kCharging}})}, {1, 8, 255}},
    {"no_line_full", {Battery({{V::kStatus, V::kFull}})}, {1, 0, 255}},
    {"no_line_not_charging", {Battery({{V::kStatus, V::kNotCharging}})}, {1, 0, 255}},
    {"no_line_status_unknown", {Battery({{V::kStatus, V::kStatusUnknown}})}, {255, 0, 255}},
    {"no_line_status_unread", {Battery({{V::kCapacity, 40}})}, {255, 0, 40}},
    {"no_line_one_discharging_one_idle",
     {Battery({{V::kStatus, V::kNotCharging}}), Battery({{V::kStatus, V::kDischarging}})},
     {0, 0, 255}},
    {"no_line_one_full_one_unknown",
     {Battery({{V::kStatus, V::kStatusUnknown}}), Battery({{V::kStatus, V::kFull}})},
     {1, 0, 255}},
};

void PrintTo(const CombineCase& c, std::ostream* out) { *out << c.name; }

class Combine : public testing::TestWithParam<CombineCase> {};

// A single call on a record filled with 77, so a field that CombineSupplies does not set on some
// path fails the comparison. No earlier sample is involved here; keeping old values is tested
// through the reader further down.
TEST_P(Combine, ThreeBytes) {
    SYSTEM_POWER_STATUS status{77, 77, 77};
    // For the row without supplies the count is 0 and data() may be null, so the function must not
    // touch the pointer before it has looked at the count.
    CombineSupplies(GetParam().supplies.data(), static_cast<int>(GetParam().supplies.size()), status);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas inside would split the macro's arguments.
    EXPECT_EQ((Sample{status.ACLineStatus, status.BatteryFlag, status.BatteryLifePercent}),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(PowerSupply, Combine, testing::ValuesIn(kCombineCases),
                         [](const testing::TestParamInfo<CombineCase>& info) { return info.param.name; });

// The rules speak the lowest set bit, so critical stands alone below 5.
TEST(PowerSupply, FlagBoundaries) {
    // The pairs sit on both sides of each edge: high from 67 up, nothing from 33 to 66, low from 5
    // to 32, critical from 0 to 4. At 4 the flag is 4 and not 2 + 4.
    const struct {
        const char* capacity;
        int flag;
    } kBounds[] = {{"100\n", 1}, {"67\n", 1}, {"66\n", 0}, {"33\n", 0},
                   {"32\n", 2},  {"5\n", 2},  {"4\n", 4},  {"0\n", 4}};
    for (const auto& bound : kBounds) {
        // A new tree and reader for each capacity, so that no value kept from the one before can
        // hide a wrong flag.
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
                                "1000000000001\n",
                                "99999999999999999999999999\n",
                                "Charging",
                                "charging\n",
                                "123456789012345678901234567890123456789\n"};

// Each text goes into four attributes of different kinds, so an entry in the list has to be
// unusable as a number, a status, a level and an online state alike. "Charging" qualifies because
// its line feed is missing, "charging" because of its case, and 1000000000001 because it is one
// more than the largest amount accepted.
TEST(PowerSupply, DamagedValuesAreUnknownAtFirst) {
    for (const char* damaged : kDamaged) {
        Tree tree({{"BAT0/type", "Battery\n"},
                   {"BAT0/capacity", damaged},
                   {"BAT0/status", damaged},
                   {"BAT0/capacity_level", damaged},
                   {"AC/type", "Mains\n"},
                   {"AC/online", damaged}});
        Probe probe(tree);
        // The type files are intact, so the battery still counts: the flag is 0 rather than 128,
        // while the line status and the percentage are unknown.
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
        // 10 is 8 for charging plus 2 for low at 30 percent. This good sample is what the damaged
        // ones must fall back on, so the test stops here if it is wrong.
        ASSERT_EQ(probe.Read(0), (Sample{1, 10, 30}));
        // The scope and present files do not exist yet and are created with the damaged text; the
        // others are overwritten. A damaged type, scope or present must not make the reader drop a
        // supply it already knows.
        for (const char* path : {"BAT0/type", "BAT0/scope", "BAT0/present", "BAT0/capacity", "BAT0/status",
                                 "AC/type", "AC/online"})
            tree.Write(path, damaged);
        // At 5 ms the reader samples the files it holds open; at 1000 ms it scans, which looks at
        // the damaged types as well. Both paths have to keep the old values.
        EXPECT_EQ(probe.Read(5), (Sample{1, 10, 30})) << '"' << damaged << '"';
        EXPECT_EQ(probe.Read(1000), (Sample{1, 10, 30})) << "after a scan, \"" << damaged << '"';
        // A good value is taken up by the next plain sample, 5 ms after the scan. That shows the
        // damage did not make the reader give up the file.
        tree.Write("BAT0/capacity", "25\n");
        EXPECT_EQ(probe.Read(1005).percent, 25) << '"' << damaged << '"';
    }
}

// A level is read while the battery gives no number; damaged, it keeps the
// last one; a capacity that comes later is the number.
TEST(PowerSupply, ALevelKeepsItsLastValueAndYieldsToANumber) {
    // No capacity, energy or charge file exists, so the level alone sets the flag, 2 for "Low" and
    // 4 for "Critical", and the percentage stays 255.
    Tree tree(
        {{"BAT0/type", "Battery\n"}, {"BAT0/status", "Discharging\n"}, {"BAT0/capacity_level", "Low\n"}});
    Probe probe(tree);
    EXPECT_EQ(probe.Read(0), (Sample{0, 2, 255}));
    tree.Write("BAT0/capacity_level", "Critical\n");
    EXPECT_EQ(probe.Read(5), (Sample{0, 4, 255}));
    for (const char* damaged : kDamaged) {
        tree.Write("BAT0/capacity_level", damaged);
        // The time stays at 10 in every round, so no regular scan falls due and the level file is
        // simply read again with the next damaged text.
        EXPECT_EQ(probe.Read(10), (Sample{0, 4, 255})) << '"' << damaged << '"';
    }
    tree.Write("BAT0/capacity", "80\n");
    // The capacity file is new, so it takes the scan at 1000 to find it. 80 then gives flag 1, and
    // the level remembered as critical no longer counts.
    EXPECT_EQ(probe.Read(1000), (Sample{0, 1, 80}));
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
    // The supplies are gone from the folder, but a deleted file stays readable through a
    // descriptor that is still open, and no scan is due at 5.
    EXPECT_EQ(probe.Read(5), (Sample{1, 0, 50}));
    // A supply that a scan no longer finds is forgotten, unlike a damaged value, which is kept:
    // the answer is no battery and an unknown line, not the last sample.
    EXPECT_EQ(probe.Read(1000), (Sample{255, 128, 255}));
    tree.Write("BAT0/type", "Battery\n");
    tree.Write("BAT0/capacity", "60\n");
    tree.Write("AC/type", "Mains\n");
    tree.Write("AC/online", "0\n");
    // The last scan was at 1000, so at 1995 only 995 ms have passed and the new files go unseen; 5
    // ms later the next scan finds them.
    EXPECT_EQ(probe.Read(1995), (Sample{255, 128, 255}));
    EXPECT_EQ(probe.Read(2000), (Sample{0, 0, 60}));
    tree.Write("BAT1/type", "Battery\n");
    tree.Write("BAT1/present", "0\n");
    tree.Write("BAT1/capacity", "10\n");
    // BAT1 is listed but says it is not present, so its 10 percent is left out. Once present turns
    // to 1, the mean is (60 + 10) / 2 = 35.
    EXPECT_EQ(probe.Read(3000), (Sample{0, 0, 60}));
    tree.Write("BAT1/present", "1\n");
    EXPECT_EQ(probe.Read(4000), (Sample{0, 0, 35})) << "two batteries of capacity only: their mean";
}

// A directory opens but cannot be read: the next sample scans again, once,
// and keeps the value read before.
TEST(PowerSupply, FailedReadScansAgain) {
    Tree tree({{"BAT0/type", "Battery\n"}, {"BAT0/energy_now", "40\n"}, {"BAT0/energy_full", "100\n"}});
    // Opening a directory for reading succeeds and the read then fails, which gives a read error
    // without special privileges or hardware. The percentage comes from the energy files
    // meanwhile, 40 of 100.
    mkdir((tree.root + "/BAT0/capacity").c_str(), 0755);
    Probe probe(tree);
    EXPECT_EQ(probe.Read(0).percent, 40);
    // This sample uses up the extra scan that the failure at 0 asked for. It finds the directory
    // still there, so the real file written next has to wait for the regular scan at 1000.
    EXPECT_EQ(probe.Read(5).percent, 40);
    tree.Remove("BAT0/capacity");
    tree.Write("BAT0/capacity", "70\n");
    EXPECT_EQ(probe.Read(10).percent, 40) << "a failure asks for one extra scan per second";
    EXPECT_EQ(probe.Read(1000).percent, 70);

    // The same start, but the directory is replaced before the extra scan instead of after it.
    // Only this half shows that the extra scan takes place; the first half shows that it is not
    // repeated.
    Tree again({{"BAT0/type", "Battery\n"}, {"BAT0/energy_now", "40\n"}, {"BAT0/energy_full", "100\n"}});
    mkdir((again.root + "/BAT0/capacity").c_str(), 0755);
    Probe second(again);
    EXPECT_EQ(second.Read(0).percent, 40);
    again.Remove("BAT0/capacity");
    again.Write("BAT0/capacity", "70\n");
    EXPECT_EQ(second.Read(5).percent, 70) << "the sample after a failure scans";
}

TEST(PowerSupply, FilesOfGoneSuppliesAreClosed) {
    // Taken before the reader exists. The block below ends the lives of the Probe and the Tree, so
    // that the last count shows whether the reader's destructor closed its files.
    const int before = CountOpenFds();
    {
        Tree tree({{"AC/type", "Mains\n"}, {"AC/online", "1\n"}});
        // The attributes expected to be held open for a battery. The type file is written too but
        // is not in the expected count: it must be closed again once the scan has read it.
        const char* const kValues[] = {"status",      "capacity",   "energy_now",
                                       "energy_full", "charge_now", "charge_full"};
        auto add = [&] {
            tree.Write("BAT0/type", "Battery\n");
            for (const char* file : kValues) tree.Write(std::string("BAT0/") + file, "1\n");
        };
        add();
        Probe probe(tree);
        std::uint64_t now = 0;
        // Steps of 1000 ms make each call a scan, which alternately finds the battery and finds it
        // gone. Over five rounds a descriptor left open each time would add up and break the exact
        // counts.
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
    // Four batteries more than the table holds. Which ones are left out depends on the folder's
    // order, so all have the same 50 of 100 and the result is the same whichever are kept.
    for (int i = 0; i < PowerSupplyReader::kMaxSupplies + 4; ++i) {
        const std::string name = "BAT" + std::to_string(i) + "/";
        tree.Write(name + "type", "Battery\n");
        tree.Write(name + "energy_now", "50\n");
        tree.Write(name + "energy_full", "100\n");
    }
    Probe probe(tree);
    EXPECT_EQ(probe.Read(0), (Sample{255, 0, 50}));
    // Two energy files for each supply kept. The four left out must not hold a descriptor either.
    EXPECT_EQ(CountOpenFds() - before, 2 * PowerSupplyReader::kMaxSupplies);
}

// A battery and a dock's worth of USB-C ports (59) are all read: one file
// open for each port, two for the battery.
TEST(PowerSupply, ADocksWorthOfSuppliesFits) {
    const int before = CountOpenFds();
    Tree tree({{"BAT0/type", "Battery\n"}, {"BAT0/energy_now", "50\n"}, {"BAT0/energy_full", "100\n"}});
    for (int i = 0; i < 59; ++i) {
        const std::string name = "ucsi-source-psy-" + std::to_string(i) + "/";
        tree.Write(name + "type", "USB\n");
        // Only port 58 is online, so a line status of 1 proves that this port was not left out.
        // With the battery there are 60 supplies, and the table has to hold at least that many.
        tree.Write(name + "online", i == 58 ? "1\n" : "0\n");
    }
    Probe probe(tree);
    EXPECT_EQ(probe.Read(0), (Sample{1, 0, 50}));
    EXPECT_EQ(CountOpenFds() - before, 61);
}

// A full table leaves out line supplies, never a system battery, whatever
// the folder order: ten batteries among a hundred USB ports all count.
TEST(PowerSupply, BatteriesAreKeptBeforeLineSupplies) {
    constexpr int kBatteries = 10, kPorts = 100;
    const int before = CountOpenFds();
    Tree tree;
    for (int i = 0; i < kPorts; ++i) {
        const std::string name = "ucsi-source-psy-" + std::to_string(i) + "/";
        tree.Write(name + "type", "USB\n");
        tree.Write(name + "online", "0\n");
    }
    for (int i = 0; i < kBatteries; ++i) {
        const std::string name = "BAT" + std::to_string(i) + "/";
        tree.Write(name + "type", "Battery\n");
        // The one empty battery makes an omission visible: all ten give 900 of 1000, which is 90,
        // while leaving out BAT0 would give 100 and leaving out a full one 88.
        tree.Write(name + "energy_now", i == 0 ? "0\n" : "100\n");
        tree.Write(name + "energy_full", "100\n");
    }
    Probe probe(tree);
    EXPECT_EQ(probe.Read(0), (Sample{0, 1, 90}));
    // Two files for each of the ten batteries, and one for each port that fits in the places they
    // leave.
    EXPECT_EQ(CountOpenFds() - before, 2 * kBatteries + PowerSupplyReader::kMaxSupplies - kBatteries);
    // Found only later, while the table is full.
    tree.Write("BAT99/type", "Battery\n");
    // An empty battery with a large full amount, so that its arrival moves the result clearly: 900
    // of 1900 is 47, and the flag falls from high to 0. A port has to give up its place for it.
    tree.Write("BAT99/energy_now", "0\n");
    tree.Write("BAT99/energy_full", "900\n");
    EXPECT_EQ(probe.Read(1000), (Sample{0, 0, 47}));
}

// An attribute that is a FIFO neither blocks a scan nor a sample.
TEST(PowerSupply, AFifoDoesNotBlock) {
    Tree tree({{"BAT0/type", "Battery\n"}, {"BAT0/status", "Discharging\n"}});
    // Opening a FIFO for reading waits for a writer unless the open is non-blocking, and this one
    // has no writer. The capacity stands for an attribute that samples read, BAT1's type for one
    // that the scan reads.
    ASSERT_EQ(mkfifo((tree.root + "/BAT0/capacity").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((tree.root + "/BAT1").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((tree.root + "/BAT1/type").c_str(), 0644), 0);
    // The reader runs in a child because a blocked call could not be abandoned in this process; a
    // child can be killed, and the other tests go on.
    const pid_t child = fork();
    if (child == 0) {
        Probe probe(tree);
        const Sample first = probe.Read(0), second = probe.Read(5);
        // The exit code carries the verdict, as a GoogleTest failure recorded in the child would
        // be lost. _exit also skips destructors and exit handlers, so the child's copy of the Tree
        // does not delete the folder the parent still uses.
        _exit(first == (Sample{0, 0, 255}) && second == first ? 0 : 1);
    }
    int status = -1;
    // Waits up to 300 times 0.1 s, or 30 s. waitpid with WNOHANG gives 0 while the child runs.
    // Once the loop has collected the child, the call after it gives -1, not 0, so the kill is
    // skipped and status keeps the real result.
    for (int tenth = 0; tenth < 300 && waitpid(child, &status, WNOHANG) == 0; ++tenth) usleep(100000);
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        // Collects the killed child, which would otherwise remain as a zombie.
        waitpid(child, &status, 0);
        FAIL() << "the reader blocked on a FIFO";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// This process's read calls so far, from /proc/self/io (a seq_file, so one
// open file re-read at offset 0 gives the current count).
unsigned long long ReadCalls(int fd) {
    // Zeroed, and read for one byte less than its size, so the text is always terminated for the
    // string functions below.
    char text[512] = {};
    // These checks are the EXPECT kind because a fatal assertion cannot be used in a function that
    // returns a value.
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
        std::vector<File> extra;  // over the battery's files
        unsigned long long reads;
        // The default suits most cases: 30 of 60 Wh, discharging, with the adapter offline.
        Sample sample = {0, 0, 50};
    };
    const std::vector<File> level_and_voltages = {{"BAT0/capacity_level", "Normal\n"},
                                                  {"BAT0/voltage_now", "11000000\n"},
                                                  {"BAT0/voltage_min_design", "11100000\n"},
                                                  {"BAT0/voltage_max_design", "12600000\n"}};
    // BAT1: 1 of 2 Ah at 15 V beside BAT0's 30 of 60 Wh.
    const std::vector<File> charge_only = {{"BAT1/type", "Battery\n"},
                                           {"BAT1/status", "Discharging\n"},
                                           {"BAT1/charge_now", "1000000\n"},
                                           {"BAT1/charge_full", "2000000\n"},
                                           {"BAT1/voltage_now", "15000000\n"}};
    // Takes its first list by value and extends that copy, so the shared lists stay as they are
    // for the next case.
    auto with = [](std::vector<File> files, const std::vector<File>& more) {
        files.insert(files.end(), more.begin(), more.end());
        return files;
    };
    // The count for two batteries is two statuses, two capacities, four energy values and one
    // online state, which makes 9. Charge beside energy needs two statuses, two energy values, two
    // charge values and the online state, 7 in all, and the present voltage makes it 8. There, 1
    // of 2 Ah at 15 V is 15 of 30 Wh, so the whole is 45 of 90, again 50 percent.
    const Case cases[] = {
        // status, energy_now, energy_full, online
        {"one battery without capacity", {}, 4},
        // status and capacity: the energy files are not needed
        {"one battery with capacity", {{"BAT0/capacity", "50\n"}}, 3},
        // nor its level and voltages
        {"one battery with capacity, a level and voltages",
         with({{"BAT0/capacity", "50\n"}}, level_and_voltages), 3},
        {"one battery of energy, a level and voltages", level_and_voltages, 4},
        // two batteries: both energy pairs make the percentage
        {"two batteries",
         {{"BAT0/capacity", "50\n"},
          {"BAT1/type", "Battery\n"},
          {"BAT1/status", "Discharging\n"},
          {"BAT1/capacity", "50\n"},
          {"BAT1/energy_now", "30000000\n"},
          {"BAT1/energy_full", "60000000\n"}},
         9},
        // without a usable pair: and the level
        {"one battery of a level",
         {{"BAT0/energy_full", "0\n"}, {"BAT0/capacity_level", "Low\n"}},
         5,
         {0, 2, 255}},
        // charge beside energy: the design voltage was read at the scan
        {"energy beside charge by the design voltage",
         with(charge_only, {{"BAT1/voltage_min_design", "15000000\n"}}), 7},
        // and without one, the present voltage every sample
        {"energy beside charge by the present voltage", charge_only, 8},
    };
    for (const Case& c : cases) {
        std::vector<File> files = battery;
        files.insert(files.end(), c.extra.begin(), c.extra.end());
        Tree tree(files);
        Probe probe(tree);
        // The first call scans and so makes many more reads; it has to be over before counting
        // starts. The next call, at 1 ms, is a plain sample.
        probe.Read(0);  // scans
        // Counting costs reads of its own. Two counts with nothing between them measure that cost,
        // and it is subtracted from the difference around the sample.
        const unsigned long long nothing = ReadCalls(fd);
        const unsigned long long before = ReadCalls(fd);
        probe.Read(1);
        const unsigned long long after = ReadCalls(fd);
        EXPECT_EQ(after - before - (before - nothing), c.reads) << c.name;
        // Few reads prove little if the answer is wrong, so a further sample checks the values
        // too.
        EXPECT_EQ(probe.Read(2), c.sample) << c.name;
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
    // The first call's own pread is a read call, so the second count must be higher by at least
    // that one. Equal numbers would mean that the open file handed out its old text again.
    const unsigned long long first = read_calls();
    const unsigned long long second = read_calls();
    close(fd);
    EXPECT_GT(first, 0u);
    EXPECT_GT(second, first);
}

}  // namespace
}  // namespace voltiphon
