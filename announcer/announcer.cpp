#include "announcer/announcer.h"

namespace voltiphon {
namespace {

const char16_t* LineStatusText(std::uint8_t line_status) {
    switch (line_status) {
        case 0: return u"Not charging battery.";
        case 1: return u"Charging battery.";
        default: return u"";  // unknown: handed to the voice, heard as nothing
    }
}

// The first set bit wins, in this order: 9 (high and charging) is "high".
const char16_t* CapacityText(std::uint8_t flag) {
    if (flag == 0) return u"Battery capacity OK.";
    if (flag & 1) return u"Battery capacity is high.";
    if (flag & 2) return u"Battery capacity is low.";
    if (flag & 4) return u"Battery capacity is critical.";
    if (flag & 8) return u"Battery is charging.";
    return u"";
}

void Clear(AnnouncementText& text) {
    for (char16_t& unit : text) unit = 0;
}

void Speak(AnnouncementText& text, Voice& voice) { voice.Speak(text, SPF_PURGEBEFORESPEAK, nullptr); }

}  // namespace

void ComposeText(AnnouncementText& text, const char16_t* source) {
    Clear(text);
    for (int i = 0; i < kAnnouncementTextLength - 1 && source[i] != 0; ++i) text[i] = source[i];
}

void ComposePercentageText(AnnouncementText& text, std::uint8_t percent) {
    // Same result as formatting "Battery Is %d%% full." with the value.
    ComposeText(text, u"Battery Is ");
    int end = 0;
    while (text[end] != 0) ++end;
    char16_t digits[3];
    int count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + percent % 10);
        percent = static_cast<std::uint8_t>(percent / 10);
    } while (percent != 0);
    while (count > 0) text[end++] = digits[--count];
    for (const char16_t* rest = u"% full."; *rest != 0; ++rest) text[end++] = *rest;
}

bool IsPercentageMilestone(std::uint8_t percent) {
    for (std::uint8_t milestone : kPercentageMilestones)
        if (percent == milestone) return true;
    return false;
}

void AnnouncementStep(const SYSTEM_POWER_STATUS& sample, MonitorState& state, AnnouncementText& text,
                      Voice& voice) {
    if (sample.ACLineStatus != state.LastLineStatus) {
        ComposeText(text, LineStatusText(sample.ACLineStatus));
        Speak(text, voice);
        state.LastLineStatus = sample.ACLineStatus;
    }
    if (sample.BatteryFlag != state.LastBatteryFlag) {
        ComposeText(text, CapacityText(sample.BatteryFlag));
        Speak(text, voice);
        state.LastBatteryFlag = sample.BatteryFlag;
    }
    const std::uint8_t percent = sample.BatteryLifePercent;
    if (percent != state.LastAnnouncedPercent) {
        if (percent == kLowChargePercent) voice.Beep(kLowChargeBeepFrequency, kLowChargeBeepDuration);
        if (IsPercentageMilestone(percent)) {
            ComposePercentageText(text, percent);
            Speak(text, voice);
            state.LastAnnouncedPercent = percent;
        }
    }
}

}  // namespace voltiphon
