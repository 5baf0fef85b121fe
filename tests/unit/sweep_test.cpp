// Every previous value against every new value of each byte, checked
// against the rules stated afresh here in another form.
#include <gtest/gtest.h>

#include <vector>

#include "announcer/announcer.h"
#include "announcer/texts.h"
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

// What one step should do for the swept byte: its calls, and the value
// remembered afterwards.
struct Expected {
    std::vector<Call> calls;
    int remembered;
};
using Rule = Expected (*)(int before, int now);

Expected LineRule(int before, int now) {
    if (now == before) return {{}, now};
    return {{Said(ExpectedLineText(now))}, now};
}

Expected CapacityRule(int before, int now) {
    if (now == before) return {{}, now};
    return {{Said(ExpectedCapacityText(now))}, now};
}

Expected PercentRule(int before, int now) {
    Expected expected{{}, before};
    if (now == before) return expected;
    if (now == 15) expected.calls.push_back(LowChargeBeep());
    if (ExpectedMilestone(now)) {
        expected.calls.push_back(Said(ExpectedPercentText(now)));
        expected.remembered = now;
    }
    return expected;
}

// Sweeps byte `field` (0 line status, 1 flag, 2 percentage). The other bytes
// keep the values the state remembers, so only the swept byte can cause a
// call, and they must still be remembered afterwards.
void Sweep(int field, Rule rule) {
    for (std::uint8_t other : {0, 1, 255})
        for (int before = 0; before < 256; ++before)
            for (int now = 0; now < 256; ++now) {
                std::uint8_t remembered[3] = {other, other, other};
                std::uint8_t sampled[3] = {other, other, other};
                remembered[field] = static_cast<std::uint8_t>(before);
                sampled[field] = static_cast<std::uint8_t>(now);
                RecordingVoice voice;
                MonitorState state{remembered[0], remembered[1], remembered[2]};
                AnnouncementText text;
                AnnouncementStep(SYSTEM_POWER_STATUS{sampled[0], sampled[1], sampled[2]}, state, text, voice,
                                 kEnglish);

                const Expected expected = rule(before, now);
                remembered[field] = static_cast<std::uint8_t>(expected.remembered);
                ASSERT_EQ(voice.calls, expected.calls) << before << " -> " << now;
                ASSERT_EQ(state.LastLineStatus, remembered[0]) << before << " -> " << now;
                ASSERT_EQ(state.LastBatteryFlag, remembered[1]) << before << " -> " << now;
                ASSERT_EQ(state.LastAnnouncedPercent, remembered[2]) << before << " -> " << now;
            }
}

TEST(Sweep, LineStatus) { Sweep(0, LineRule); }
TEST(Sweep, BatteryFlag) { Sweep(1, CapacityRule); }
TEST(Sweep, BatteryLifePercent) { Sweep(2, PercentRule); }

}  // namespace
}  // namespace voltiphon::test
