// One power status sample, with the three byte fields the announcer reads.
//
// Windows fills a SYSTEM_POWER_STATUS record through GetSystemPowerStatus;
// this portable copy carries the same three fields under the same names so
// that the rules and the start-up code never need a Windows header. Each
// platform backend maps its own facts into these bytes.
#pragma once

#include <cstdint>

namespace voltiphon {

struct SYSTEM_POWER_STATUS {
    // 0 line power absent, 1 present, 255 unknown.
    std::uint8_t ACLineStatus;
    // Bit 0 high, bit 1 low, bit 2 critical, bit 3 charging,
    // bit 7 no system battery, 255 unknown.
    std::uint8_t BatteryFlag;
    // 0 to 100, or 255 when the charge cannot be told.
    std::uint8_t BatteryLifePercent;
};

constexpr std::uint8_t kNoSystemBattery = 128;  // bit 7 of BatteryFlag
constexpr std::uint8_t kUnknown = 255;

}  // namespace voltiphon
