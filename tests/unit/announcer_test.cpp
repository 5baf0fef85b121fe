// The announcement rules, step by step, through a recording voice.
#include "announcer/announcer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "announcer/texts.h"
#include "tests/unit/recording_voice.h"

namespace voltiphon::test {
namespace {

// Feeds hand-made power samples to AnnouncementStep and compares the calls that reach a recording
// voice, in order, with the expected ones. An Announcer carries the remembered values and the text
// buffer from one step to the next, so a run depends on the order of its samples. The table cases
// preset those values to isolate one rule; the runs begin from the defaults and check what is
// remembered after each sample as well. The last tests look at the composed text itself.
SYSTEM_POWER_STATUS Sample(std::uint8_t line, std::uint8_t flag, std::uint8_t percent) {
    return SYSTEM_POWER_STATUS{line, flag, percent};
}

struct Announcer {
    RecordingVoice voice;
    MonitorState state;
    AnnouncementText text;

    // Runs one step and returns the calls it made.
    std::vector<Call> Step(const SYSTEM_POWER_STATUS& sample) {
        // Without this a step would also return the calls of the steps before it; state and text
        // are left alone, as they must carry over.
        voice.calls.clear();
        AnnouncementStep(sample, state, text, voice, kEnglish);
        return voice.calls;
    }
};

// Each byte alone, changed from a known previous value: the text it gives.
struct TextCase {
    const char* name;
    // Both samples are in the order line, flag, percentage; a byte equal in the two must cause no
    // call.
    SYSTEM_POWER_STATUS before;
    SYSTEM_POWER_STATUS after;
    // In the order made, with the beep a call of its own; an empty list means silence, which
    // differs from Said(u""), an empty text that is spoken.
    std::vector<Call> calls;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextCase.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class TextForChange : public testing::TestWithParam<TextCase> {};

TEST_P(TextForChange, SpeaksExactly) {
    const TextCase& c = GetParam();
    Announcer run;
    // Presetting the remembered values keeps the unchanged bytes quiet; from the default state
    // they would count as changes too.
    run.state = MonitorState{c.before.ACLineStatus, c.before.BatteryFlag, c.before.BatteryLifePercent};
    EXPECT_EQ(run.Step(c.after), c.calls);
}

// The flag cases fix the order in which bits win: high, low, critical, charging. So 9 (1+8) is
// high, 6 (2+4) is low, 12 (4+8) is critical, and 255, with every bit set, is high. A change is
// judged by the byte, not the text: going from 9 to 1 says the same sentence again.
const TextCase kTextCases[] = {
    {"line_absent", {1, 0, 0}, {0, 0, 0}, {Said(u"Not charging battery.")}},
    {"line_present", {0, 0, 0}, {1, 0, 0}, {Said(u"Charging battery.")}},
    {"line_unknown_is_empty", {1, 0, 0}, {255, 0, 0}, {Said(u"")}},
    {"line_other_is_empty", {1, 0, 0}, {2, 0, 0}, {Said(u"")}},
    {"flag_zero", {0, 1, 0}, {0, 0, 0}, {Said(u"Battery capacity OK.")}},
    {"flag_high", {0, 0, 0}, {0, 1, 0}, {Said(u"Battery capacity is high.")}},
    {"flag_low", {0, 0, 0}, {0, 2, 0}, {Said(u"Battery capacity is low.")}},
    {"flag_critical", {0, 0, 0}, {0, 4, 0}, {Said(u"Battery capacity is critical.")}},
    {"flag_charging", {0, 0, 0}, {0, 8, 0}, {Said(u"Battery is charging.")}},
    {"flag_high_and_charging_is_high", {0, 0, 0}, {0, 9, 0}, {Said(u"Battery capacity is high.")}},
    {"flag_low_and_charging_is_low", {0, 8, 0}, {0, 10, 0}, {Said(u"Battery capacity is low.")}},
    {"flag_low_and_critical_is_low", {0, 0, 0}, {0, 6, 0}, {Said(u"Battery capacity is low.")}},
    {"flag_critical_and_charging", {0, 0, 0}, {0, 12, 0}, {Said(u"Battery capacity is critical.")}},
    {"flag_bit_4_is_empty", {0, 0, 0}, {0, 16, 0}, {Said(u"")}},
    {"flag_no_battery_is_empty", {0, 0, 0}, {0, 128, 0}, {Said(u"")}},
    {"flag_unknown_is_high", {0, 0, 0}, {0, 255, 0}, {Said(u"Battery capacity is high.")}},
    {"same_text_new_byte", {0, 9, 0}, {0, 1, 0}, {Said(u"Battery capacity is high.")}},
    {"percent_100", {0, 0, 99}, {0, 0, 100}, {Said(u"Battery Is 100% full.")}},
    {"percent_75", {0, 0, 76}, {0, 0, 75}, {Said(u"Battery Is 75% full.")}},
    {"percent_50", {0, 0, 51}, {0, 0, 50}, {Said(u"Battery Is 50% full.")}},
    {"percent_25", {0, 0, 26}, {0, 0, 25}, {Said(u"Battery Is 25% full.")}},
    {"percent_15_beeps_first", {0, 0, 16}, {0, 0, 15}, {LowChargeBeep(), Said(u"Battery Is 15% full.")}},
    {"percent_not_milestone", {0, 0, 100}, {0, 0, 99}, {}},
    {"percent_zero", {0, 0, 15}, {0, 0, 0}, {}},
    {"percent_unknown", {0, 0, 50}, {0, 0, 255}, {}},
    {"percent_over_100", {0, 0, 100}, {0, 0, 150}, {}},
    {"all_three_in_order",
     {1, 9, 16},
     {0, 1, 15},
     {Said(u"Not charging battery."), Said(u"Battery capacity is high."), LowChargeBeep(),
      Said(u"Battery Is 15% full.")}},
    {"nothing_changed", {1, 9, 87}, {1, 9, 87}, {}},
};

// The case name becomes part of the test name, so each must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, TextForChange, testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A run of samples from the start values: the calls of each step and the
// remembered values after it.
struct Step {
    SYSTEM_POWER_STATUS sample;
    std::vector<Call> calls;
    // The percentage here is the last one announced, not the last one read: a first sample of 87
    // leaves it at 255.
    MonitorState after;
};

// One Announcer serves the whole run, so adding or removing a sample can change what the later
// ones should say.
void ExpectRun(const std::vector<Step>& steps) {
    Announcer run;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        EXPECT_EQ(run.Step(steps[i].sample), steps[i].calls);
        EXPECT_EQ(run.state.LastLineStatus, steps[i].after.LastLineStatus);
        EXPECT_EQ(run.state.LastBatteryFlag, steps[i].after.LastBatteryFlag);
        EXPECT_EQ(run.state.LastAnnouncedPercent, steps[i].after.LastAnnouncedPercent);
    }
}

TEST(AnnouncementRuns, FirstSampleOnLinePowerSaysLineAndCapacityButNoPercentage) {
    ExpectRun({
        {Sample(1, 9, 87), {Said(u"Charging battery."), Said(u"Battery capacity is high.")}, {1, 9, 255}},
        {Sample(0, 1, 87), {Said(u"Not charging battery."), Said(u"Battery capacity is high.")}, {0, 1, 255}},
    });
}

TEST(AnnouncementRuns, FirstSampleAtFullSaysPercentageLast) {
    ExpectRun({
        {Sample(1, 1, 100),
         {Said(u"Charging battery."), Said(u"Battery capacity is high."), Said(u"Battery Is 100% full.")},
         {1, 1, 100}},
    });
}

// The remembered values start at 255, so this sample is no change. After a known value the same
// 255 in the line byte is spoken, as an empty text.
TEST(AnnouncementRuns, FirstSampleOfUnknownBytesSaysNothing) {
    ExpectRun({{Sample(255, 255, 255), {}, {255, 255, 255}}});
}

// The 14 and the 16 do not replace the remembered 15, so coming back to 15 neither beeps nor
// speaks.
TEST(AnnouncementRuns, LowChargeBeepsOnlyOnLandingAt15) {
    ExpectRun({
        {Sample(0, 2, 16), {Said(u"Not charging battery."), Said(u"Battery capacity is low.")}, {0, 2, 255}},
        {Sample(0, 2, 15), {LowChargeBeep(), Said(u"Battery Is 15% full.")}, {0, 2, 15}},
        {Sample(0, 2, 14), {}, {0, 2, 15}},
        {Sample(0, 2, 15), {}, {0, 2, 15}},
        {Sample(0, 2, 16), {}, {0, 2, 15}},
    });
}

TEST(AnnouncementRuns, ReturnToAnnouncedValueIsSilent) {
    ExpectRun({
        {Sample(0, 0, 76), {Said(u"Not charging battery."), Said(u"Battery capacity OK.")}, {0, 0, 255}},
        {Sample(0, 0, 75), {Said(u"Battery Is 75% full.")}, {0, 0, 75}},
        {Sample(0, 0, 74), {}, {0, 0, 75}},
        {Sample(0, 0, 75), {}, {0, 0, 75}},
        {Sample(0, 0, 76), {}, {0, 0, 75}},
        {Sample(0, 0, 100), {Said(u"Battery Is 100% full.")}, {0, 0, 100}},
    });
}

// Only an exact hit counts: from 26 to 24 the 25 is never seen, nothing makes up for it, and the
// remembered percentage stays 255 until 15 is reached.
TEST(AnnouncementRuns, SkippedMilestoneIsNotAnnounced) {
    ExpectRun({
        {Sample(0, 0, 26), {Said(u"Not charging battery."), Said(u"Battery capacity OK.")}, {0, 0, 255}},
        {Sample(0, 0, 24), {}, {0, 0, 255}},
        {Sample(0, 0, 15), {LowChargeBeep(), Said(u"Battery Is 15% full.")}, {0, 0, 15}},
    });
}

TEST(AnnouncementRuns, UnknownBytesAreSpokenAsEmptyAndRemembered) {
    ExpectRun({
        {Sample(0, 0, 50),
         {Said(u"Not charging battery."), Said(u"Battery capacity OK."), Said(u"Battery Is 50% full.")},
         {0, 0, 50}},
        {Sample(255, 128, 255), {Said(u""), Said(u"")}, {255, 128, 50}},
        {Sample(255, 128, 50), {}, {255, 128, 50}},
        {Sample(1, 0, 50), {Said(u"Charging battery."), Said(u"Battery capacity OK.")}, {1, 0, 50}},
    });
}

TEST(AnnouncementText, IsClearedBeforeEachComposition) {
    Announcer run;
    // Filled with a nonzero unit, so that anything a composition leaves behind shows up in the
    // check of the tail.
    for (char16_t& unit : run.text) unit = u'x';
    run.Step(Sample(0, 0, 100));  // the last text composed is the shortest
    EXPECT_EQ(std::u16string(run.text), u"Battery Is 100% full.");
    // "Battery Is 100% full." has 21 units, so index 21 is its terminator and the loop covers it
    // and the rest of the buffer. The assertion stops at the first leftover instead of reporting
    // each one.
    for (int i = 21; i < kAnnouncementTextLength; ++i) ASSERT_EQ(run.text[i], 0) << "unit " << i;
}

struct PercentageCase {
    std::uint8_t percent;
    std::u16string text;
};

// The cast matters: a std::uint8_t would be streamed as a character, not as a number.
void PrintTo(const PercentageCase& c, std::ostream* out) { *out << int(c.percent) << "%"; }

class PercentageText : public testing::TestWithParam<PercentageCase> {};

// Composes directly, past the milestone rule, so values that are never announced, such as 7 and
// 255, can be checked.
TEST_P(PercentageText, HasPlainDigits) {
    AnnouncementText text;
    ComposePercentageText(text, GetParam().percent, kEnglish);
    EXPECT_EQ(std::u16string(text), GetParam().text);
}

// One, two and three digits: 0 must still give a digit, 7 gets no padding, and 255 is the largest
// value the byte can hold.
const PercentageCase kPercentageCases[] = {
    {0, u"Battery Is 0% full."},     {7, u"Battery Is 7% full."},     {15, u"Battery Is 15% full."},
    {100, u"Battery Is 100% full."}, {255, u"Battery Is 255% full."},
};

INSTANTIATE_TEST_SUITE_P(AnnouncementText, PercentageText, testing::ValuesIn(kPercentageCases),
                         [](const auto& info) { return "percent_" + std::to_string(info.param.percent); });

}  // namespace
}  // namespace voltiphon::test
