#include "platform/linux/power_supply.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace voltiphon {
namespace {

using V = SupplyValues;

// Energy in µWh and charge in µAh; a megawatt-hour is no laptop battery,
// and the bound keeps the sums of all supplies far from overflowing.
constexpr std::uint64_t kMaxAmount = 1000000000000;
// In µV: a kilovolt is no laptop battery either, and a charge of kMaxAmount
// times it stays within 64 bits once split (see ChargeToEnergy).
constexpr std::uint64_t kMaxVoltage = 1000000000;

struct AttributeFile {
    const char* name;
    V::Kind kind;
    std::uint64_t max;  // larger numbers are damaged content
    bool at_scan;       // read once at a scan, not held open
};

// In the order of SupplyValues::Attribute. An adapter's online is 1, or 2
// for a USB port whose voltage can be negotiated: both are line power. Some
// gauges report a capacity above 100 when full; it is cut to 100 when read.
// A battery's design voltages never change while it is in.
constexpr AttributeFile kFiles[] = {
    {"online", V::kLine, 2, false},
    {"status", V::kBattery, 0, false},
    {"capacity", V::kBattery, kMaxAmount, false},
    {"energy_now", V::kBattery, kMaxAmount, false},
    {"energy_full", V::kBattery, kMaxAmount, false},
    {"charge_now", V::kBattery, kMaxAmount, false},
    {"charge_full", V::kBattery, kMaxAmount, false},
    {"capacity_level", V::kBattery, 0, false},
    {"voltage_now", V::kBattery, kMaxVoltage, false},
    {"voltage_min_design", V::kBattery, kMaxVoltage, true},
    {"voltage_max_design", V::kBattery, kMaxVoltage, true},
};
static_assert(sizeof kFiles / sizeof kFiles[0] == V::kAttributes);

// The words the kernel writes into a battery's status and capacity_level,
// in the order of SupplyValues::Status and SupplyValues::Level; anything
// else is damaged content.
constexpr const char* kStatusWords[] = {"Charging", "Discharging", "Not charging",
                                        "Full",     "Unknown",     nullptr};
static_assert(sizeof kStatusWords / sizeof kStatusWords[0] == V::kStatusUnknown + 2);
constexpr const char* kLevelWords[] = {"Unknown", "Critical", "Low", "Normal", "High", "Full", nullptr};
static_assert(sizeof kLevelWords / sizeof kLevelWords[0] == V::kLevelFull + 2);

constexpr unsigned Bit(V::Attribute a) { return 1u << a; }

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

bool ParseWord(const char* text, long n, const char* const* words, std::uint64_t& index) {
    for (std::uint64_t i = 0; words[i] != nullptr; ++i) {
        if (IsWord(text, n, words[i])) {
            index = i;
            return true;
        }
    }
    return false;
}

bool Parse(int a, const char* text, long n, std::uint64_t& number) {
    if (a == V::kStatus) return ParseWord(text, n, kStatusWords, number);
    if (a == V::kCapacityLevel) return ParseWord(text, n, kLevelWords, number);
    return ParseNumber(text, n, kFiles[a].max, number);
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

// Without blocking: sysfs has no FIFOs, but a file that is one must not
// stall the program in open (its pread then fails, as for a damaged file).
int OpenAttribute(const char* root, const char* name, const char* file) {
    char path[4200];
    const int length = std::snprintf(path, sizeof path, "%s/%s/%s", root, name, file);
    if (length < 0 || length >= static_cast<int>(sizeof path)) return -1;
    return open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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

// What a folder is: a system battery, a line supply (an adapter, a USB port
// or a charging pad, whose type is Wireless) or neither. The type of a
// device never changes, so it is read only for a folder not yet known
// (a damaged type is tried again at the next scan). A scope of "Device"
// leaves out a peripheral's battery and its charger too (a tablet's "ac"
// is Mains), which would otherwise pass for the laptop's. Only a battery's
// present says it is missing; a charger's present may mean no cable in.
V::Kind Classify(const char* root, const char* name, V::Kind last) {
    char text[32];
    V::Kind kind = last;
    if (kind == V::kOther) {
        const long n = ReadOnce(root, name, "type", text);
        if (IsWord(text, n, "Battery")) kind = V::kBattery;
        if (IsWord(text, n, "Mains") || StartsLine(text, n, "USB") || IsWord(text, n, "Wireless"))
            kind = V::kLine;
        if (kind == V::kOther) return kind;
    }
    long n = ReadOnce(root, name, "scope", text);
    if (IsWord(text, n, "Device")) return V::kOther;
    if (kind != V::kBattery) return kind;
    n = ReadOnce(root, name, "present", text);
    return IsWord(text, n, "0") ? V::kOther : kind;
}

bool Has(const V& v, V::Attribute a) { return v.known[a]; }
bool HasFull(const V& v, V::Attribute full) { return v.known[full] && v.number[full] > 0; }
bool HasPair(const V& v, V::Attribute now, V::Attribute full) { return v.known[now] && HasFull(v, full); }

// The voltage that turns the battery's charge into energy: the design
// voltage the gauge counts by, else the present one; 0 when none is known.
std::uint64_t Voltage(const V& v) {
    for (V::Attribute a : {V::kVoltageMinDesign, V::kVoltageMaxDesign, V::kVoltageNow})
        if (HasFull(v, a)) return v.number[a];
    return 0;
}

// µAh × µV / 10^6 = µWh, exactly, in two parts that cannot overflow.
std::uint64_t ChargeToEnergy(std::uint64_t charge, std::uint64_t voltage) {
    const std::uint64_t energy = charge / 1000000 * voltage + charge % 1000000 * voltage / 1000000;
    return energy < kMaxAmount ? energy : kMaxAmount;
}

// What the battery holds now and when full, in energy: its own energy
// files, else its charge by its voltage. False when neither can be told.
bool Energy(const V& v, std::uint64_t& now, std::uint64_t& full) {
    if (HasPair(v, V::kEnergyNow, V::kEnergyFull)) {
        now = v.number[V::kEnergyNow];
        full = v.number[V::kEnergyFull];
        return true;
    }
    if (Voltage(v) == 0 || !HasPair(v, V::kChargeNow, V::kChargeFull)) return false;
    now = ChargeToEnergy(v.number[V::kChargeNow], Voltage(v));
    full = ChargeToEnergy(v.number[V::kChargeFull], Voltage(v));
    return full > 0;
}

bool EnergyFull(const V& v, std::uint64_t& full) {
    if (HasFull(v, V::kEnergyFull)) {
        full = v.number[V::kEnergyFull];
        return true;
    }
    if (Voltage(v) == 0 || !HasFull(v, V::kChargeFull)) return false;
    full = ChargeToEnergy(v.number[V::kChargeFull], Voltage(v));
    return full > 0;
}

// The flags a capacity_level sets, or -1 for a level that tells nothing.
int LevelFlags(const V& v) {
    if (!Has(v, V::kCapacityLevel)) return -1;
    switch (v.number[V::kCapacityLevel]) {
        case V::kLevelCritical: return 4;
        case V::kLevelLow: return 2;
        case V::kLevelNormal: return 0;
        case V::kLevelHigh:
        case V::kLevelFull: return 1;
        default: return -1;
    }
}

}  // namespace

void CombineSupplies(const SupplyValues* supplies, int count, SYSTEM_POWER_STATUS& sample) {
    int batteries = 0, lines = 0;
    bool online = false, charging = false, discharging = false, powered = false;
    bool all_capacity = true, all_energy = true, own_energy = true, all_charge = true;
    bool all_energy_full = true, own_energy_full = true, all_charge_full = true;
    std::uint64_t energy_now = 0, energy_full = 0, charge_now = 0, charge_full = 0;
    std::uint64_t capacity = 0, weights = 0, by_energy = 0, by_charge = 0;
    int level = -2;  // the flags of every battery's level while they agree; -1 once not
    for (int i = 0; i < count; ++i) {
        const V& v = supplies[i];
        // An adapter that cannot tell whether it is online is as if not
        // listed: the batteries tell instead.
        if (v.kind == V::kLine && Has(v, V::kOnline)) {
            ++lines;
            online = online || v.number[V::kOnline] != 0;
            continue;
        }
        if (v.kind != V::kBattery) continue;
        ++batteries;
        const std::uint64_t status =
            Has(v, V::kStatus) ? v.number[V::kStatus] : std::uint64_t{V::kStatusUnknown};
        charging = charging || status == V::kCharging;
        discharging = discharging || status == V::kDischarging;
        powered = powered || status == V::kCharging || status == V::kFull || status == V::kNotCharging;

        std::uint64_t now = 0, full = 0, weight = 0;
        own_energy = own_energy && HasPair(v, V::kEnergyNow, V::kEnergyFull);
        all_energy = all_energy && Energy(v, now, full);
        energy_now += now;
        energy_full += full;
        all_charge = all_charge && HasPair(v, V::kChargeNow, V::kChargeFull);
        charge_now += v.number[V::kChargeNow];
        charge_full += v.number[V::kChargeFull];

        all_capacity = all_capacity && Has(v, V::kCapacity);
        own_energy_full = own_energy_full && HasFull(v, V::kEnergyFull);
        all_energy_full = all_energy_full && EnergyFull(v, weight);
        all_charge_full = all_charge_full && HasFull(v, V::kChargeFull);
        capacity += v.number[V::kCapacity];
        weights += weight;
        by_energy += v.number[V::kCapacity] * weight;
        by_charge += v.number[V::kCapacity] * v.number[V::kChargeFull];

        const int flags = LevelFlags(v);
        level = level == -2 || level == flags ? flags : -1;
    }
    // A battery that charges while none discharges has a charger the list
    // does not show (a port of scope Device, a type not known here); one
    // that charges while another discharges may be fed by that one, and
    // the machine is on battery.
    // Without a line supply that can tell, the batteries' status decides:
    // one that discharges runs the machine; full or held by a charge limit
    // is on line power; Unknown says nothing either way.
    if (online || (charging && !discharging))
        sample.ACLineStatus = 1;
    else if (lines > 0 || discharging)
        sample.ACLineStatus = 0;
    else
        sample.ACLineStatus = powered ? 1 : kUnknown;
    if (batteries == 0) {
        sample.BatteryFlag = kNoSystemBattery;
        sample.BatteryLifePercent = kUnknown;
        return;
    }

    // Energy and charge are different units, summed together only once the
    // charge is turned into energy; a unit every battery reports directly
    // goes first.
    int percent = -1;
    if (all_capacity && all_energy_full && (own_energy_full || !all_charge_full))
        percent = static_cast<int>(by_energy / weights);
    else if (all_capacity && all_charge_full)
        percent = static_cast<int>(by_charge / charge_full);
    else if (all_capacity)
        percent = static_cast<int>(capacity / static_cast<std::uint64_t>(batteries));
    else if (all_energy && (own_energy || !all_charge))
        percent = Percent(energy_now, energy_full);
    else if (all_charge)
        percent = Percent(charge_now, charge_full);

    // The rules speak the lowest set bit, so critical stands alone below 5
    // per cent: with low beside it, critical would never be heard.
    std::uint8_t flag = charging ? 8 : 0;
    if (percent > 66) flag |= 1;
    if (percent >= 0 && percent < 5)
        flag |= 4;
    else if (percent >= 0 && percent < 33)
        flag |= 2;
    // Without a number, the batteries' own level, where they all give the
    // same. Without either, only the charging bit, deliberately: 255 (the
    // platform's "cannot tell") would be heard as high, and 128 (no
    // battery) would end the program at start-up; 0 is the least that the
    // rules can be given for a battery that is there.
    if (percent < 0 && level > 0) flag |= static_cast<std::uint8_t>(level);
    sample.BatteryFlag = flag;
    sample.BatteryLifePercent = percent >= 0 ? static_cast<std::uint8_t>(percent) : kUnknown;
}

PowerSupplyReader::PowerSupplyReader(const char* root) {
    // Too long a root opens nothing: no supply is found.
    const std::size_t length = std::strlen(root);
    if (length >= sizeof root_) root = "";
    std::memcpy(root_, root, std::strlen(root) + 1);
}

PowerSupplyReader::~PowerSupplyReader() {
    for (int i = 0; i < count_; ++i)
        for (int fd : files_[i].fd)
            if (fd >= 0) close(fd);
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
        if (values_[i].kind != V::kBattery) continue;
        ++batteries;
        capacity_known = values_[i].known[V::kCapacity];
    }
    unsigned needed = Bit(V::kOnline) | Bit(V::kStatus) | Bit(V::kCapacity);
    if (batteries != 1 || !capacity_known)
        needed |= Bit(V::kEnergyNow) | Bit(V::kEnergyFull) | Bit(V::kChargeNow) | Bit(V::kChargeFull);
    for (int i = 0; i < count_; ++i) ReadValues(files_[i], values_[i], needed);

    // The files a few batteries need besides, from what was just read: the
    // level of one that gives no number, and the present voltage of one
    // whose charge must be turned into energy for want of a design voltage,
    // beside a battery that reports no charge.
    bool all_capacity = true, all_charge = true, all_charge_full = true;
    for (int i = 0; i < count_; ++i) {
        const V& v = values_[i];
        if (v.kind != V::kBattery) continue;
        all_capacity = all_capacity && Has(v, V::kCapacity);
        all_charge = all_charge && HasPair(v, V::kChargeNow, V::kChargeFull);
        all_charge_full = all_charge_full && HasFull(v, V::kChargeFull);
    }
    for (int i = 0; i < count_; ++i) {
        const V& v = values_[i];
        if (v.kind != V::kBattery) continue;
        unsigned extra = 0;
        if (!Has(v, V::kCapacity) && !HasPair(v, V::kEnergyNow, V::kEnergyFull) &&
            !HasPair(v, V::kChargeNow, V::kChargeFull))
            extra |= Bit(V::kCapacityLevel);
        const bool converted = all_capacity ? !all_charge_full && !HasFull(v, V::kEnergyFull)
                                            : !all_charge && !HasPair(v, V::kEnergyNow, V::kEnergyFull);
        if (batteries > 1 && converted && HasFull(v, V::kChargeFull) && !HasFull(v, V::kVoltageMinDesign) &&
            !HasFull(v, V::kVoltageMaxDesign))
            extra |= Bit(V::kVoltageNow);
        if (extra != 0) ReadValues(files_[i], values_[i], extra);
    }
    CombineSupplies(values_, count_, sample);
}

void PowerSupplyReader::Scan() {
    struct Found {
        char name[kMaxNameLength + 1];
        V::Kind kind;
    };
    Found found[kMaxSupplies];
    int count = 0;
    const int dir = open(root_, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;  // keep what the last scan found
    // The kernel fills the buffer with whole records, 8-byte aligned, laid
    // out as glibc's dirent64.
    alignas(8) char buffer[4096];
    long n = 0;
    while ((n = getdents64(dir, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            const std::size_t length = strnlen(name, kMaxNameLength + 1);
            if (name[0] == '.' || length > kMaxNameLength) continue;
            V::Kind last = V::kOther;
            for (int i = 0; i < count_; ++i)
                if (std::strcmp(files_[i].name, name) == 0) last = values_[i].kind;
            const V::Kind kind = Classify(root_, name, last);
            if (kind == V::kOther) continue;
            // A full table makes room for a battery by leaving out the
            // line supply found last; folder order says nothing.
            int slot = count;
            if (slot == kMaxSupplies) {
                slot = -1;
                for (int i = count - 1; kind == V::kBattery && i >= 0 && slot < 0; --i)
                    if (found[i].kind == V::kLine) slot = i;
                if (slot < 0) continue;
            } else {
                ++count;
            }
            std::memcpy(found[slot].name, name, length + 1);
            found[slot].kind = kind;
        }
    }
    close(dir);
    if (n < 0) return;

    // Supplies still there keep their files and last values; a supply whose
    // read failed has its files opened again, as the device may be new.
    Files next_files[kMaxSupplies];
    V next_values[kMaxSupplies];
    bool kept[kMaxSupplies] = {};
    for (int k = 0; k < count; ++k) {
        Files& files = next_files[k];
        V& values = next_values[k];
        int last = 0;
        while (last < count_ && (kept[last] || values_[last].kind != found[k].kind ||
                                 std::strcmp(files_[last].name, found[k].name) != 0))
            ++last;
        if (last < count_) {
            files = files_[last];
            values = values_[last];
            kept[last] = true;
        } else {
            std::memcpy(files.name, found[k].name, sizeof files.name);
            files.failed = false;
            for (int& fd : files.fd) fd = -1;
            values = V{found[k].kind, {}, {}};
        }
        for (int a = 0; a < V::kAttributes; ++a) {
            int& fd = files.fd[a];
            if (files.failed && fd >= 0) {
                close(fd);
                fd = -1;
            }
            if (fd < 0 && kFiles[a].kind == values.kind && !kFiles[a].at_scan)
                fd = OpenAttribute(root_, files.name, kFiles[a].name);
        }
        files.failed = false;
    }
    // A battery that reports charge but not energy may have to be counted
    // in energy beside another: its design voltage, read once while it is
    // not yet known.
    int batteries = 0;
    for (int k = 0; k < count; ++k) batteries += next_values[k].kind == V::kBattery;
    for (int k = 0; k < count && batteries > 1; ++k) {
        const Files& files = next_files[k];
        V& values = next_values[k];
        if (values.kind != V::kBattery || files.fd[V::kChargeFull] < 0 ||
            (files.fd[V::kEnergyNow] >= 0 && files.fd[V::kEnergyFull] >= 0))
            continue;
        for (V::Attribute a : {V::kVoltageMinDesign, V::kVoltageMaxDesign}) {
            if (HasFull(values, V::kVoltageMinDesign) || HasFull(values, V::kVoltageMaxDesign)) break;
            char text[32];
            const long n = ReadOnce(root_, files.name, kFiles[a].name, text);
            std::uint64_t number = 0;
            if (n > 0 && Parse(a, text, n, number)) {
                values.number[a] = number;
                values.known[a] = true;
            }
        }
    }
    for (int i = 0; i < count_; ++i)
        if (!kept[i])
            for (int fd : files_[i].fd)
                if (fd >= 0) close(fd);
    for (int k = 0; k < count; ++k) {
        files_[k] = next_files[k];
        values_[k] = next_values[k];
    }
    count_ = count;
}

void PowerSupplyReader::ReadValues(Files& files, SupplyValues& values, unsigned needed) {
    for (int a = 0; a < V::kAttributes; ++a) {
        if (files.fd[a] < 0 || (needed & 1u << a) == 0) continue;
        char text[32];
        const long n = ReadAttribute(files.fd[a], text);
        if (n < 0) {
            files.failed = failed_ = true;
            continue;
        }
        // Damaged content keeps the last value.
        std::uint64_t number = 0;
        if (!Parse(a, text, n, number)) continue;
        if (a == V::kCapacity && number > 100) number = 100;
        values.number[a] = number;
        values.known[a] = true;
    }
}

}  // namespace voltiphon
