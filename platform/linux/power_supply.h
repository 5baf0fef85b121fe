// Reads the kernel's power-supply folders into a power status sample.
#pragma once

#include <cstdint>

#include "announcer/power_status.h"

namespace voltiphon {

class PowerSupplyReader {
public:
    explicit PowerSupplyReader(const char* root = "/sys/class/power_supply");
    ~PowerSupplyReader();
    PowerSupplyReader(const PowerSupplyReader&) = delete;
    PowerSupplyReader& operator=(const PowerSupplyReader&) = delete;

    // Fills the three fields. now_ms is a monotonic clock reading in
    // milliseconds that paces the re-scans of the folder.
    void Read(SYSTEM_POWER_STATUS& sample, std::uint64_t now_ms);
};

}  // namespace voltiphon
