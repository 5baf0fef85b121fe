// Reads the kernel's power-supply folders into a power status sample.
//
// Each supply folder holds one small text file per attribute. The files of
// the supplies that matter are opened at a scan and re-read in place on
// the samples that need them (a battery's design voltages, which never
// change while it is in, are read at the scan alone); the folder is
// scanned again about once a second, or at the next sample after a read
// failed, so that batteries and adapters can come and go. A value that
// cannot be read keeps the last one read, so a passing glitch changes
// nothing. Neither a sample nor a scan allocates memory: the folder is
// listed with getdents64 into a fixed buffer, and every table is of fixed
// size.
//
// The file handling is PowerSupplyReader; what the values read mean is
// CombineSupplies, which sees no file.
#pragma once

#include <cstdint>

#include "announcer/power_status.h"

namespace voltiphon {

// What was last read from one supply's attribute files.
struct SupplyValues {
    enum Kind { kOther, kBattery, kLine };
    // The attribute files a supply may have, one number each. The design
    // voltages are read at a scan, the others on the samples that need them.
    enum Attribute {
        kOnline,
        kStatus,
        kCapacity,
        kEnergyNow,
        kEnergyFull,
        kChargeNow,
        kChargeFull,
        kCapacityLevel,
        kVoltageNow,
        kVoltageMinDesign,
        kVoltageMaxDesign,
        kAttributes
    };
    // A battery's status, the number kept for kStatus.
    enum Status { kCharging, kDischarging, kNotCharging, kFull, kStatusUnknown };
    // A battery's capacity_level, the number kept for kCapacityLevel.
    enum Level { kLevelUnknown, kLevelCritical, kLevelLow, kLevelNormal, kLevelHigh, kLevelFull };

    Kind kind;
    bool known[kAttributes];  // false until a read succeeds
    // online 0 to 2, a Status, capacity 0 to 100 (more is cut to 100),
    // energy in µWh, charge in µAh, a Level, voltages in µV.
    std::uint64_t number[kAttributes];
};

// The three bytes from what the listed supplies last showed.
//
// Several system batteries are one. Where each reports its own capacity,
// those are combined, weighted by what each holds when full: in energy where
// every battery reports that, else in charge where every battery reports
// that, else in energy with a battery's charge turned into energy by its
// voltage, else plainly; one battery's capacity is simply its own.
// Otherwise what they all hold over
// what they all hold when full: in energy where every battery reports it,
// else in charge where every battery reports that, else in energy with a
// battery's charge turned into energy by its voltage. A battery that gives
// no number but a capacity_level sets the flags from that level.
//
// Line power is on when any line supply whose online could be read is
// online, or when a battery charges while none discharges (a charger the
// list does not show). Otherwise it is off when such a line supply is
// listed; with none listed, the batteries' status tells.
void CombineSupplies(const SupplyValues* supplies, int count, SYSTEM_POWER_STATUS& sample);

class PowerSupplyReader {
public:
    // Batteries and line supplies beyond this many are ignored, line
    // supplies first: a dock's worth of USB-C ports still fits, and a
    // system battery is never the one left out for an adapter.
    static constexpr int kMaxSupplies = 64;
    // Longer folder names are ignored.
    static constexpr int kMaxNameLength = 63;
    static constexpr std::uint64_t kScanInterval = 1000;  // ms

    explicit PowerSupplyReader(const char* root = "/sys/class/power_supply");
    ~PowerSupplyReader();
    PowerSupplyReader(const PowerSupplyReader&) = delete;
    PowerSupplyReader& operator=(const PowerSupplyReader&) = delete;

    // Fills the three fields. now_ms is a monotonic clock reading in
    // milliseconds that paces the re-scans of the folder.
    void Read(SYSTEM_POWER_STATUS& sample, std::uint64_t now_ms);

    // Makes the next Read scan the folder first, whenever the last scan
    // was: a supply has come or gone.
    void RequestScan() { scanned_ = false; }

private:
    struct Files {
        char name[kMaxNameLength + 1];
        bool failed;  // a read failed since the last scan: reopen its files
        int fd[SupplyValues::kAttributes];
    };

    void Scan();
    // Reads the attributes whose bits (1 << attribute) are set in needed.
    void ReadValues(Files& files, SupplyValues& values, unsigned needed);

    char root_[4096];
    // Entry n of both tables is one supply.
    Files files_[kMaxSupplies];
    SupplyValues values_[kMaxSupplies];
    int count_ = 0;
    bool scanned_ = false;
    bool failed_ = false;   // a read failed since the last scan
    bool retried_ = false;  // the last scan was one a failure asked for
    std::uint64_t last_scan_ = 0;
};

}  // namespace voltiphon
