// Reads the kernel's power-supply folders into a power status sample.
//
// Each supply folder holds one small text file per attribute. The files of
// the supplies that matter are opened at a scan and re-read in place on
// every sample; the folder is scanned again about once a second, or at the
// next sample after a read failed, so that batteries and adapters can come
// and go. A value that cannot be read keeps the last one read, so a passing
// glitch changes nothing. Reading a sample allocates no memory.
#pragma once

#include <cstdint>

#include "announcer/power_status.h"

namespace voltiphon {

class PowerSupplyReader {
public:
    // Supplies beyond this many (batteries and line supplies) are ignored.
    static constexpr int kMaxSupplies = 16;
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

    // The attribute files a supply may have open, one file each.
    enum Attribute {
        kOnline,
        kStatus,
        kCapacity,
        kEnergyNow,
        kEnergyFull,
        kChargeNow,
        kChargeFull,
        kAttributes
    };
    enum Kind { kOther, kBattery, kLine };

private:
    struct Value {
        int fd;
        bool known;  // false until a read succeeds
        std::uint64_t number;
    };
    struct Supply {
        char name[kMaxNameLength + 1];
        Kind kind;
        bool failed;  // a read failed since the last scan: reopen its files
        Value values[kAttributes];
    };

    void Scan();
    // Reads the supply's attributes up to and including last.
    void ReadValues(Supply& supply, Attribute last);
    void Fill(SYSTEM_POWER_STATUS& sample) const;

    char root_[4096];
    Supply supplies_[kMaxSupplies];
    int count_ = 0;
    bool scanned_ = false;
    bool failed_ = false;   // a read failed since the last scan
    bool retried_ = false;  // the last scan was one a failure asked for
    std::uint64_t last_scan_ = 0;
};

}  // namespace voltiphon
