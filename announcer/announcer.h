// The announcement rules: what to say for one power status sample.
#pragma once

#include <cstdint>
#include <string_view>

#include "announcer/power_status.h"
#include "announcer/voice.h"

namespace voltiphon {

// What the announcer remembers between samples. Every field starts at 255.
struct MonitorState {
    std::uint8_t LastLineStatus = kUnknown;
    std::uint8_t LastBatteryFlag = kUnknown;
    // Changes only when a percentage is actually spoken.
    std::uint8_t LastAnnouncedPercent = kUnknown;
};

// Every spoken text is composed here after the whole buffer is zeroed.
constexpr int kAnnouncementTextLength = 260;
using AnnouncementText = char16_t[kAnnouncementTextLength];

constexpr std::uint32_t kLowChargeBeepFrequency = 440;  // Hz
constexpr std::uint32_t kLowChargeBeepDuration = 125;   // ms
constexpr std::uint8_t kLowChargePercent = 15;
constexpr std::uint8_t kPercentageMilestones[] = {100, 75, 50, 25, 15};

// Zeroes the buffer and writes the UTF-8 text in as UTF-16, cut to the
// whole characters that fit before the terminating zero, and before any
// byte that is not well-formed UTF-8.
void ComposeText(AnnouncementText& text, std::string_view source);

// Zeroes the buffer and writes "Battery Is <percent>% full." in `language`
// (see announcer/texts.h).
void ComposePercentageText(AnnouncementText& text, std::uint8_t percent, const char* language);

bool IsPercentageMilestone(std::uint8_t percent);

// Speaks the start-up text, in the language the voice asks for (`language`
// where it asks for none; see Voice::Language).
void AnnounceStart(AnnouncementText& text, Voice& voice, const char* language);

// Compares the sample with the state, speaks what changed (line status,
// then capacity, then the beep and the percentage) and updates the state.
// Each text is in the language the voice asks for, `language` where it asks
// for none.
void AnnouncementStep(const SYSTEM_POWER_STATUS& sample, MonitorState& state, AnnouncementText& text,
                      Voice& voice, const char* language);

}  // namespace voltiphon
