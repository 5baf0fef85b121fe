#include "platform/linux/power_supply.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace voltiphon {
namespace {

using Kind = PowerSupplyReader::Kind;

// Energy in µWh and charge in µAh; a megawatt-hour is no laptop battery,
// and the bound keeps the sums of all supplies far from overflowing.
constexpr std::uint64_t kMaxAmount = 1000000000000;

struct AttributeFile {
    const char* name;
    Kind kind;
    std::uint64_t max;  // larger numbers are damaged content
};

// In the order of PowerSupplyReader::Attribute. An adapter's online is 1,
// or 2 for a USB port whose voltage can be negotiated: both are line power.
constexpr AttributeFile kFiles[] = {
    {"online", PowerSupplyReader::kLine, 2},
    {"status", PowerSupplyReader::kBattery, 0},
    {"capacity", PowerSupplyReader::kBattery, 100},
    {"energy_now", PowerSupplyReader::kBattery, kMaxAmount},
    {"energy_full", PowerSupplyReader::kBattery, kMaxAmount},
    {"charge_now", PowerSupplyReader::kBattery, kMaxAmount},
    {"charge_full", PowerSupplyReader::kBattery, kMaxAmount},
};
static_assert(sizeof kFiles / sizeof kFiles[0] == PowerSupplyReader::kAttributes);

// The words the kernel writes into a battery's status; anything else is
// damaged content.
constexpr const char* kStatusWords[] = {"Charging", "Discharging", "Not charging", "Full", "Unknown"};

// Text of n bytes that is one whole line: the kernel ends every attribute
// with a line feed, so a value without one was cut short.
bool IsWord(const char* text, long n, const char* word) {
    const long length = static_cast<long>(std::strlen(word));
    return n == length + 1 && std::memcmp(text, word, length) == 0 && text[length] == '\n';
}

bool StartsLine(const char* text, long n, const char* prefix) {
    const long length = static_cast<long>(std::strlen(prefix));
    return n > length && text[n - 1] == '\n' && std::memcmp(text, prefix, length) == 0;
}

bool ParseNumber(const char* text, long n, std::uint64_t max, std::uint64_t& number) {
    if (n < 2 || text[n - 1] != '\n') return false;
    std::uint64_t value = 0;
    for (long i = 0; i < n - 1; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (value > max) return false;
    }
    number = value;
    return true;
}

bool ParseStatus(const char* text, long n, std::uint64_t& charging) {
    for (const char* word : kStatusWords) {
        if (IsWord(text, n, word)) {
            charging = std::strcmp(word, "Charging") == 0;
            return true;
        }
    }
    return false;
}

// Rounded down and kept within 100: a battery may report more than it
// holds when full after the gauge has learnt a smaller full charge.
int Percent(std::uint64_t now, std::uint64_t full) {
    const std::uint64_t percent = now * 100 / full;
    return percent < 100 ? static_cast<int>(percent) : 100;
}

// Reads a whole small attribute through an open file, from the start: sysfs
// produces the value afresh on every read at offset 0. Returns the length,
// 0 when it does not fit, or -1 when the read failed.
long ReadAttribute(int fd, char (&text)[32]) {
    const long n = pread(fd, text, sizeof text, 0);
    return n == static_cast<long>(sizeof text) ? 0 : n;
}

int OpenAttribute(const char* root, const char* name, const char* file) {
    char path[4200];
    const int length = std::snprintf(path, sizeof path, "%s/%s/%s", root, name, file);
    if (length < 0 || length >= static_cast<int>(sizeof path)) return -1;
    return open(path, O_RDONLY | O_CLOEXEC);
}

// Reads an attribute file at scan time: its length, or -1 when it is missing
// or cannot be read.
long ReadOnce(const char* root, const char* name, const char* file, char (&text)[32]) {
    const int fd = OpenAttribute(root, name, file);
    if (fd < 0) return -1;
    const long n = ReadAttribute(fd, text);
    close(fd);
    return n;
}

// What a folder is: a system battery, a line supply or neither. The type
// of a device never changes, so it is read only for a folder not yet known
// (a damaged type is tried again at the next scan). A scope of "Device"
// leaves out a peripheral's battery and its charger too (a tablet's "ac"
// is Mains), which would otherwise pass for the laptop's. Only a battery's
// present says it is missing; a charger's present may mean no cable in.
Kind Classify(const char* root, const char* name, Kind last) {
    char text[32];
    Kind kind = last;
    if (kind == PowerSupplyReader::kOther) {
        const long n = ReadOnce(root, name, "type", text);
        if (IsWord(text, n, "Battery")) kind = PowerSupplyReader::kBattery;
        if (IsWord(text, n, "Mains") || StartsLine(text, n, "USB")) kind = PowerSupplyReader::kLine;
        if (kind == PowerSupplyReader::kOther) return kind;
    }
    long n = ReadOnce(root, name, "scope", text);
    if (IsWord(text, n, "Device")) return PowerSupplyReader::kOther;
    if (kind != PowerSupplyReader::kBattery) return kind;
    n = ReadOnce(root, name, "present", text);
    return IsWord(text, n, "0") ? PowerSupplyReader::kOther : kind;
}

}  // namespace

PowerSupplyReader::PowerSupplyReader(const char* root) {
    // Too long a root opens nothing: no supply is found.
    const std::size_t length = std::strlen(root);
    if (length >= sizeof root_) root = "";
    std::memcpy(root_, root, std::strlen(root) + 1);
}

PowerSupplyReader::~PowerSupplyReader() {
    for (int i = 0; i < count_; ++i)
        for (Value& value : supplies_[i].values)
            if (value.fd >= 0) close(value.fd);
}

void PowerSupplyReader::Read(SYSTEM_POWER_STATUS& sample, std::uint64_t now_ms) {
    // A clock that went back wraps round here and scans too.
    const bool periodic = !scanned_ || now_ms - last_scan_ >= kScanInterval;
    if (periodic || (failed_ && !retried_)) {
        Scan();
        // Between two regular scans a failed read earns one extra scan, so
        // that a file that keeps failing does not make every sample a scan.
        retried_ = !periodic;
        failed_ = false;
        if (periodic) {
            scanned_ = true;
            last_scan_ = now_ms;
        }
    }
    // One battery that reports its capacity needs nothing else for the
    // percentage: its energy and charge files are left unread, two reads
    // fewer every 5 ms on most laptops.
    int batteries = 0;
    bool capacity_known = false;
    for (int i = 0; i < count_; ++i) {
        if (supplies_[i].kind != kBattery) continue;
        ++batteries;
        capacity_known = supplies_[i].values[kCapacity].known;
    }
    const Attribute last = batteries == 1 && capacity_known ? kCapacity : kChargeFull;
    for (int i = 0; i < count_; ++i) ReadValues(supplies_[i], last);
    Fill(sample);
}

void PowerSupplyReader::Scan() {
    struct Found {
        char name[kMaxNameLength + 1];
        Kind kind;
    };
    Found found[kMaxSupplies];
    int count = 0;
    DIR* dir = opendir(root_);
    if (dir == nullptr) return;  // keep what the last scan found
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) break;
        const std::size_t length = std::strlen(entry->d_name);
        if (entry->d_name[0] == '.' || length > kMaxNameLength || count == kMaxSupplies) continue;
        Kind last = kOther;
        for (int i = 0; i < count_; ++i)
            if (std::strcmp(supplies_[i].name, entry->d_name) == 0) last = supplies_[i].kind;
        const Kind kind = Classify(root_, entry->d_name, last);
        if (kind == kOther) continue;
        std::memcpy(found[count].name, entry->d_name, length + 1);
        found[count++].kind = kind;
    }
    const bool listed = errno == 0;
    closedir(dir);
    if (!listed) return;

    // Supplies still there keep their files and last values; a supply whose
    // read failed has its files opened again, as the device may be new.
    Supply next[kMaxSupplies];
    bool kept[kMaxSupplies] = {};
    for (int n = 0; n < count; ++n) {
        Supply& supply = next[n];
        int last = 0;
        while (last < count_ && (kept[last] || supplies_[last].kind != found[n].kind ||
                                 std::strcmp(supplies_[last].name, found[n].name) != 0))
            ++last;
        if (last < count_) {
            supply = supplies_[last];
            kept[last] = true;
        } else {
            std::memcpy(supply.name, found[n].name, sizeof supply.name);
            supply.kind = found[n].kind;
            supply.failed = false;
            for (Value& value : supply.values) value = Value{-1, false, 0};
        }
        for (int a = 0; a < kAttributes; ++a) {
            Value& value = supply.values[a];
            if (supply.failed && value.fd >= 0) {
                close(value.fd);
                value.fd = -1;
            }
            if (value.fd < 0 && kFiles[a].kind == supply.kind)
                value.fd = OpenAttribute(root_, supply.name, kFiles[a].name);
        }
        supply.failed = false;
    }
    for (int i = 0; i < count_; ++i)
        if (!kept[i])
            for (Value& value : supplies_[i].values)
                if (value.fd >= 0) close(value.fd);
    for (int n = 0; n < count; ++n) supplies_[n] = next[n];
    count_ = count;
}

void PowerSupplyReader::ReadValues(Supply& supply, Attribute last) {
    for (int a = 0; a <= last; ++a) {
        Value& value = supply.values[a];
        if (value.fd < 0) continue;
        char text[32];
        const long n = ReadAttribute(value.fd, text);
        if (n < 0) {
            supply.failed = failed_ = true;
            continue;
        }
        // Damaged content keeps the last value.
        const bool ok = a == kStatus ? ParseStatus(text, n, value.number)
                                     : ParseNumber(text, n, kFiles[a].max, value.number);
        if (ok) value.known = true;
    }
}

void PowerSupplyReader::Fill(SYSTEM_POWER_STATUS& sample) const {
    int batteries = 0;
    bool charging = false;
    int capacity = -1;
    std::uint64_t energy_now = 0, energy_full = 0, charge_now = 0, charge_full = 0;
    bool line_known = false, online = false;
    for (int i = 0; i < count_; ++i) {
        const Value* v = supplies_[i].values;
        if (supplies_[i].kind == kLine) {
            line_known = line_known || v[kOnline].known;
            online = online || (v[kOnline].known && v[kOnline].number != 0);
            continue;
        }
        ++batteries;
        charging = charging || (v[kStatus].known && v[kStatus].number != 0);
        if (v[kCapacity].known) capacity = static_cast<int>(v[kCapacity].number);
        if (v[kEnergyNow].known && v[kEnergyFull].known && v[kEnergyFull].number > 0) {
            energy_now += v[kEnergyNow].number;
            energy_full += v[kEnergyFull].number;
        } else if (v[kChargeNow].known && v[kChargeFull].known && v[kChargeFull].number > 0) {
            charge_now += v[kChargeNow].number;
            charge_full += v[kChargeFull].number;
        }
    }
    sample.ACLineStatus = online ? 1 : line_known ? 0 : kUnknown;

    // Several batteries are one: what they all hold over what they all hold
    // when full. Energy and charge are different units and never summed.
    int percent = -1;
    if (batteries == 1 && capacity >= 0)
        percent = capacity;
    else if (energy_full > 0)
        percent = Percent(energy_now, energy_full);
    else if (charge_full > 0)
        percent = Percent(charge_now, charge_full);
    if (batteries == 0) {
        sample.BatteryFlag = kNoSystemBattery;
        sample.BatteryLifePercent = kUnknown;
        return;
    }
    // The rules speak the lowest set bit, so critical stands alone below 5
    // per cent: with low beside it, critical would never be heard.
    std::uint8_t flag = charging ? 8 : 0;
    if (percent > 66) flag |= 1;
    if (percent >= 0 && percent < 5)
        flag |= 4;
    else if (percent >= 0 && percent < 33)
        flag |= 2;
    sample.BatteryFlag = flag;
    sample.BatteryLifePercent = percent >= 0 ? static_cast<std::uint8_t>(percent) : kUnknown;
}

}  // namespace voltiphon
