// Every previous value against every new value of each byte, checked
// against the rules stated afresh here in another form.
#include <gtest/gtest.h>

#include <vector>

#include "announcer/announcer.h"
#include "tests/unit/recording_voice.h"

namespace voltiphon::test {
namespace {

std::u16string ExpectedLineText(int line) {
    if (line == 0) return u"Not charging battery.";
    if (line == 1) return u"Charging battery.";
    return u"";
}

// The lowest of the four capacity bits names the text; 0 is OK.
std::u16string ExpectedCapacityText(int flag) {
    static const char16_t* const by_lowest_bit[] = {u"Battery capacity is high.", u"Battery capacity is low.",
                                                    u"Battery capacity is critical.",
                                                    u"Battery is charging."};
    if (flag == 0) return u"Battery capacity OK.";
    const int bits = flag & 0x0f;
    if (bits == 0) return u"";
    return by_lowest_bit[__builtin_ctz(static_cast<unsigned>(bits))];
}

bool ExpectedMilestone(int percent) {
    return percent == 15 || (percent > 0 && percent <= 100 && percent % 25 == 0);
}

std::u16string ExpectedPercentText(int percent) {
    std::u16string text = u"Battery Is ";
    for (char digit : std::to_string(percent)) text += static_cast<char16_t>(digit);
    return text + u"% full.";
}

// Other bytes keep the values the state remembers, so only the swept byte
// can cause a call.
constexpr std::uint8_t kOthers[] = {0, 1, 255};

TEST(Sweep, LineStatus) {
    for (std::uint8_t other : kOthers)
        for (int before = 0; before < 256; ++before)
            for (int now = 0; now < 256; ++now) {
                RecordingVoice voice;
                MonitorState state{static_cast<std::uint8_t>(before), other, other};
                AnnouncementText text;
                AnnouncementStep(SYSTEM_POWER_STATUS{static_cast<std::uint8_t>(now), other, other}, state,
                                 text, voice);
                std::vector<Call> expected;
                if (now != before) expected.push_back(Said(ExpectedLineText(now)));
                ASSERT_EQ(voice.calls, expected) << before << " -> " << now;
                ASSERT_EQ(state.LastLineStatus, now);
                ASSERT_EQ(state.LastBatteryFlag, other);
                ASSERT_EQ(state.LastAnnouncedPercent, other);
            }
}

TEST(Sweep, BatteryFlag) {
    for (std::uint8_t other : kOthers)
        for (int before = 0; before < 256; ++before)
            for (int now = 0; now < 256; ++now) {
                RecordingVoice voice;
                MonitorState state{other, static_cast<std::uint8_t>(before), other};
                AnnouncementText text;
                AnnouncementStep(SYSTEM_POWER_STATUS{other, static_cast<std::uint8_t>(now), other}, state,
                                 text, voice);
                std::vector<Call> expected;
                if (now != before) expected.push_back(Said(ExpectedCapacityText(now)));
                ASSERT_EQ(voice.calls, expected) << before << " -> " << now;
                ASSERT_EQ(state.LastLineStatus, other);
                ASSERT_EQ(state.LastBatteryFlag, now);
                ASSERT_EQ(state.LastAnnouncedPercent, other);
            }
}

TEST(Sweep, BatteryLifePercent) {
    for (std::uint8_t other : kOthers)
        for (int before = 0; before < 256; ++before)
            for (int now = 0; now < 256; ++now) {
                RecordingVoice voice;
                MonitorState state{other, other, static_cast<std::uint8_t>(before)};
                AnnouncementText text;
                AnnouncementStep(SYSTEM_POWER_STATUS{other, other, static_cast<std::uint8_t>(now)}, state,
                                 text, voice);
                std::vector<Call> expected;
                const bool changed = now != before;
                if (changed && now == 15) expected.push_back(LowChargeBeep());
                if (changed && ExpectedMilestone(now)) expected.push_back(Said(ExpectedPercentText(now)));
                ASSERT_EQ(voice.calls, expected) << before << " -> " << now;
                ASSERT_EQ(state.LastLineStatus, other);
                ASSERT_EQ(state.LastBatteryFlag, other);
                ASSERT_EQ(state.LastAnnouncedPercent, changed && ExpectedMilestone(now) ? now : before);
            }
}

}  // namespace
}  // namespace voltiphon::test
