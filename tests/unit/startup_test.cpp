// Start-up and the monitor loop, through a fake platform that logs every
// call in order.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/voltiphon.h"
#include "tests/unit/recording_voice.h"

namespace voltiphon::test {
namespace {

// Runs RunVoltiphon against a fake that is both platform and voice, so reads, waits, errors,
// speech and beeps land in one log whose order the tests compare whole. Each test queues samples,
// calls Run and checks its result and that log. The monitor loop has no end of its own here, so
// the fake throws this empty type once the queue is empty, and Run turns that into nullopt.
struct EndOfTest {};

// Goes through the stream operator for Call, so a line feed in the text appears in the log as a
// backslash and an n.
std::string Describe(const Call& call) {
    std::ostringstream out;
    out << call;
    return out.str();
}

class FakePlatform final : public Platform, public Voice {
public:
    // Each read takes the next sample; nullopt is a read that fills nothing,
    // as a failed GetSystemPowerStatus does.
    std::deque<std::optional<SYSTEM_POWER_STATUS>> samples;
    bool voice_available = true;
    std::vector<std::string> log;

    // Logs the record before touching it, so the entry shows what the caller kept from the
    // previous read.
    void ReadPowerStatus(SYSTEM_POWER_STATUS& sample) override {
        log.push_back("read, record held " + Bytes(sample));
        if (samples.empty()) throw EndOfTest{};
        // A nullopt is still popped: it uses up one read but leaves the caller's record alone.
        if (samples.front()) sample = *samples.front();
        samples.pop_front();
    }
    Voice* CreateVoice() override {
        log.push_back("create voice");
        // The fake hands out itself, which is how speech reaches the same log. It lives on the
        // test's stack, so the caller must not delete it.
        return voice_available ? this : nullptr;
    }
    const char* VoiceLanguage() override { return kEnglish; }
    void WaitForNextSample() override {
        log.push_back("wait");
        // Ending here, after logging, makes a finished run's log close with "wait" rather than
        // with one more read.
        if (samples.empty()) throw EndOfTest{};
    }
    void ReportError(const char* message) override { log.push_back(std::string("error: ") + message); }

    void Speak(const char16_t* text, std::uint32_t flags, std::uint32_t* stream_number) override {
        log.push_back(Describe(Call{false, text, flags, stream_number == nullptr, 0, 0}));
    }
    void Beep(std::uint32_t frequency, std::uint32_t duration_ms) override {
        log.push_back(Describe(Call{true, u"", 0, true, frequency, duration_ms}));
    }

    // Runs the program; returns its exit code, or nullopt if it was still
    // monitoring when the samples ran out.
    std::optional<int> Run() {
        // Works only while the exception can pass through RunVoltiphon uncaught.
        try {
            return RunVoltiphon(*this);
        } catch (EndOfTest) {
            return std::nullopt;
        }
    }

private:
    static std::string Bytes(const SYSTEM_POWER_STATUS& s) {
        // to_string widens each byte to int, so 9 is logged as the digit 9 and not as a tab.
        return std::to_string(s.ACLineStatus) + "/" + std::to_string(s.BatteryFlag) + "/" +
               std::to_string(s.BatteryLifePercent);
    }
};

// Bit 7 of the flag, alone or with others, and 255 ("cannot tell").
class NoSystemBattery : public testing::TestWithParam<int> {};

TEST_P(NoSystemBattery, ShowsOnlyTheBoxAndReturnsZero) {
    FakePlatform platform;
    // The cast is needed because braces reject narrowing an int parameter to a byte. 129 is 128 +
    // 1 and 136 is 128 + 8, so other bits must not hide bit 7.
    platform.samples = {SYSTEM_POWER_STATUS{1, static_cast<std::uint8_t>(GetParam()), 100}};
    EXPECT_EQ(platform.Run(), 0);
    // With no "create voice" entry, this also pins that the battery test comes before the voice is
    // made.
    EXPECT_EQ(platform.log,
              (std::vector<std::string>{"read, record held 0/0/0", "error: No system battery found!"}));
}

INSTANTIATE_TEST_SUITE_P(StartUp, NoSystemBattery, testing::Values(128, 129, 136, 255),
                         [](const auto& info) { return "flag_" + std::to_string(info.param); });

TEST(StartUp, NoVoiceShowsTheBoxAndReturnsOne) {
    FakePlatform platform;
    platform.voice_available = false;
    // The second sample must stay unread: a run that went on into the loop would add entries and
    // not return 1.
    platform.samples = {SYSTEM_POWER_STATUS{1, 1, 100}, SYSTEM_POWER_STATUS{0, 1, 100}};
    EXPECT_EQ(platform.Run(), 1);
    EXPECT_EQ(platform.log, (std::vector<std::string>{"read, record held 0/0/0", "create voice",
                                                      "error: No text-to-speech voice found!"}));
}

TEST(StartUp, GreetsThenAnnouncesTheFirstLoopSampleAfterOneWait) {
    FakePlatform platform;
    // The first sample serves only the battery test. The second speaks line and capacity, but 87
    // is no milestone. The third changes all three bytes: flag 9 to 1 repeats "high", and 75 is
    // announced. The fourth equals the third, so it is silent.
    platform.samples = {SYSTEM_POWER_STATUS{1, 9, 87}, SYSTEM_POWER_STATUS{1, 9, 87},
                        SYSTEM_POWER_STATUS{0, 1, 75}, SYSTEM_POWER_STATUS{0, 1, 75}};
    EXPECT_EQ(platform.Run(), std::nullopt);
    EXPECT_EQ(platform.log, (std::vector<std::string>{
                                "read, record held 0/0/0",
                                "create voice",
                                "Speak(\"Voltiphon started.\\n\", 2, nullptr)",
                                // The state starts at 255, so the first loop sample is heard in full.
                                "wait",
                                "read, record held 1/9/87",
                                "Speak(\"Charging battery.\", 2, nullptr)",
                                "Speak(\"Battery capacity is high.\", 2, nullptr)",
                                "wait",
                                "read, record held 1/9/87",
                                "Speak(\"Not charging battery.\", 2, nullptr)",
                                "Speak(\"Battery capacity is high.\", 2, nullptr)",
                                "Speak(\"Battery Is 75% full.\", 2, nullptr)",
                                "wait",
                                "read, record held 0/1/75",
                                "wait",
                            }));
}

TEST(StartUp, FailedReadsKeepTheRecordAsItWas) {
    // A first read that fills nothing leaves the zeroed record, which passes
    // the battery test; later failed reads leave the last sample in place.
    FakePlatform platform;
    // The queue feeds three reads: the start-up one, then two in the loop. The last leaves 0/0/50
    // standing, which matches what was already announced, so nothing more is spoken.
    platform.samples = {std::nullopt, SYSTEM_POWER_STATUS{0, 0, 50}, std::nullopt};
    EXPECT_EQ(platform.Run(), std::nullopt);
    EXPECT_EQ(platform.log, (std::vector<std::string>{
                                "read, record held 0/0/0",
                                "create voice",
                                "Speak(\"Voltiphon started.\\n\", 2, nullptr)",
                                "wait",
                                "read, record held 0/0/0",
                                "Speak(\"Not charging battery.\", 2, nullptr)",
                                "Speak(\"Battery capacity OK.\", 2, nullptr)",
                                "Speak(\"Battery Is 50% full.\", 2, nullptr)",
                                "wait",
                                "read, record held 0/0/50",
                                "wait",
                            }));
}

}  // namespace
}  // namespace voltiphon::test
