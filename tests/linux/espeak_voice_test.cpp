// The embedded espeak-ng voice and the tone, judged by the bytes that
// reach the audio output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/audio_output.h"
#include "platform/linux/espeak_voice.h"
#include "tests/linux/audio_capture.h"
#include "tests/linux/test_support.h"

namespace voltiphon::test {
namespace {

// One call on the voice: a text (as the program hands it over, and the
// same in UTF-8 for the reference) or, with beep set, a tone.
struct Call {
    const char16_t* text;
    const char* utf8;
    bool beep;
    std::uint32_t hz, ms;
};

constexpr Call kTone{nullptr, nullptr, true, 440, 125};
Call Text(const char16_t* text, const char* utf8) { return Call{text, utf8, false, 0, 0}; }
Call Tone(std::uint32_t hz, std::uint32_t ms) { return Call{nullptr, nullptr, true, hz, ms}; }

constexpr int kVoiceMissing = 3;

// The threads of this process.
int Threads() {
    int threads = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++threads;
    return threads;
}

// Runs `body` in a child process, so that every case starts espeak-ng
// afresh; its standard output and error go to files. Its exit code, or -1
// where it did not end within the bound (then it is killed).
int RunInChild(const std::function<int()>& body, const std::vector<std::string>& environment,
               const std::string& output) {
    const pid_t child = fork();
    if (child == 0) {
        for (const std::string& variable : environment) putenv(const_cast<char*>(variable.c_str()));
        if (!std::freopen((output + ".out").c_str(), "w", stdout)) _exit(10);
        if (!std::freopen((output + ".err").c_str(), "w", stderr)) _exit(10);
        const int code = body();
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    const bool ended = Eventually([&] { return waitpid(child, &status, WNOHANG) == child; },
                                  std::chrono::seconds(30), std::chrono::milliseconds(10));
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the calls on a voice in a child process.
int RunVoice(const std::vector<Call>& calls, const std::vector<std::string>& environment,
             const std::string& output) {
    return RunInChild(
        [&] {
            AudioOutput output;
            Voice* voice = StartEspeakVoice(output, "en");
            if (voice == nullptr) {
                StopEspeak();
                return kVoiceMissing;
            }
            for (const Call& call : calls) {
                if (call.beep)
                    voice->Beep(call.hz, call.ms);
                else
                    voice->Speak(call.text, 2, nullptr);
            }
            return 0;
        },
        environment, output);
}

struct SpeechCase {
    const char* name;
    std::vector<Call> calls;
};

void PrintTo(const SpeechCase& c, std::ostream* out) { *out << c.name; }

const SpeechCase kSpeechCases[] = {
    {"greeting", {Text(u"Voltiphon started.\n", "Voltiphon started.\n")}},
    {"empty_text_opens_nothing", {Text(u"", "")}},
    {"tone_then_the_low_charge_text", {kTone, Text(u"Battery Is 15% full.", "Battery Is 15% full.")}},
    // The tone is the one asked for, not one the voice knows of itself.
    {"tones_as_asked", {Tone(880, 250), kTone, Tone(300, 60)}},
    {"announcements_in_a_row_an_empty_one_among_them",
     {Text(u"Charging battery.", "Charging battery."),
      Text(u"Battery capacity is high.", "Battery capacity is high."), Text(u"", ""),
      Text(u"Not charging battery.", "Not charging battery."),
      Text(u"Battery capacity is critical.", "Battery capacity is critical."),
      Text(u"Battery Is 100% full.", "Battery Is 100% full.")}},
    {"utf16_beyond_ascii_a_surrogate_pair_too",
     {Text(u"Voltiphon d\u00e9marr\u00e9, \u26a1 \U0001F50B.",
           "Voltiphon d\xc3\xa9marr\xc3\xa9, \xe2\x9a\xa1 \xf0\x9f\x94\x8b.")}},
};

class SpeechCases : public testing::TestWithParam<SpeechCase> {};

TEST_P(SpeechCases, EachSoundIsExactlyWhatReachesTheOutput) {
    const SpeechCase& test = GetParam();
    TempDir home;
    const std::string capture = home.path + "/capture.raw";
    WriteAlsaCapture(home.path, capture);
    ASSERT_EQ(RunVoice(test.calls, CaptureEnvironment(home.path), home.path + "/voice"), 0);
    EXPECT_EQ(ReadFile(home.path + "/voice.out"), "");
    EXPECT_EQ(ReadFile(home.path + "/voice.err"), "");

    // One opening of the device per sound, none for an empty text.
    std::vector<std::string> texts;
    for (const Call& call : test.calls)
        if (!call.beep && call.utf8[0] != 0) texts.push_back(call.utf8);
    const std::vector<Samples> reference = Synthesise(texts);
    const std::vector<Samples> heard = ReadCaptures(capture);
    std::size_t next_text = 0, next_file = 0;
    for (const Call& call : test.calls) {
        if (!call.beep && call.utf8[0] == 0) continue;
        ASSERT_LT(next_file, heard.size());
        if (call.beep) {
            EXPECT_TRUE(IsTone(heard[next_file], call.hz, call.ms)) << call.hz << " Hz, " << call.ms << " ms";
        } else {
            EXPECT_FALSE(reference[next_text].empty());
            EXPECT_TRUE(heard[next_file] == reference[next_text]) << call.utf8;
            ++next_text;
        }
        ++next_file;
    }
    EXPECT_EQ(heard.size(), next_file);
}

INSTANTIATE_TEST_SUITE_P(Linux, SpeechCases, testing::ValuesIn(kSpeechCases),
                         [](const testing::TestParamInfo<SpeechCase>& info) { return info.param.name; });

// No device at all: no sound and no error, and every call returns.
TEST(Speech, WithoutAnAudioDeviceSaysNothingAndGoesOn) {
    TempDir home;
    WriteFile(home.path + "/.asoundrc", "pcm.!default { type plug; slave.pcm \"nonexistent\" }\n");
    const std::vector<Call> calls = {Text(u"Voltiphon started.\n", ""), kTone,
                                     Text(u"Battery Is 15% full.", "")};
    ASSERT_EQ(RunVoice(calls, CaptureEnvironment(home.path), home.path + "/voice"), 0);
    EXPECT_EQ(ReadFile(home.path + "/voice.out"), "");
    EXPECT_EQ(ReadFile(home.path + "/voice.err"), "");
}

// Without its data espeak-ng cannot start: no voice, and nothing printed
// (the program prints its own message).
TEST(Speech, WithoutEspeakDataThereIsNoVoice) {
    TempDir home;
    WriteAlsaCapture(home.path, home.path + "/capture.raw");
    std::vector<std::string> environment = CaptureEnvironment(home.path);
    environment.push_back("ESPEAK_DATA_PATH=" + home.path);
    EXPECT_EQ(RunVoice({Text(u"Voltiphon started.\n", "")}, environment, home.path + "/voice"),
              kVoiceMissing);
    EXPECT_EQ(ReadFile(home.path + "/voice.out"), "");
    EXPECT_EQ(ReadFile(home.path + "/voice.err"), "");
    EXPECT_TRUE(ReadCaptures(home.path + "/capture.raw").empty());
}

// Set-ups that fail, by the sentence: espeak-ng without its data, then a
// language it has no voice for. Each is undone before the next try, so
// that nothing of it is left (a thread of espeak-ng's), no stop hangs, and
// a later set-up that can succeed does and speaks as a fresh one would.
TEST(LazyEspeakVoice, AFailedSetUpIsUndoneBeforeTheNextTry) {
    TempDir home;
    const std::string capture = home.path + "/capture.raw";
    WriteAlsaCapture(home.path, capture);
    constexpr int kSetUp = 4, kThreadLeft = 5;
    const int code = RunInChild(
        [&] {
            const int threads = Threads();
            AudioOutput output;
            setenv("ESPEAK_DATA_PATH", home.path.c_str(), 1);
            LazyEspeakVoice english(output, "en");
            if (english.Ready() || Threads() != threads) return kSetUp;
            unsetenv("ESPEAK_DATA_PATH");
            LazyEspeakVoice missing(output, "zz");
            for (int sentence = 0; sentence < 3; ++sentence)
                if (missing.Ready()) return kSetUp;
            if (Threads() > threads + 1) return kThreadLeft;
            english.Speak(u"Voltiphon started.\n", 2, nullptr);
            StopEspeak();
            return Threads() == threads ? 0 : kThreadLeft;
        },
        CaptureEnvironment(home.path), home.path + "/voice");
    ASSERT_EQ(code, 0) << (code == kThreadLeft ? "a failed set-up left a thread behind"
                           : code == -1        ? "hung, or ended by a signal"
                           : code == kSetUp    ? "set up where it cannot be"
                                               : "");
    EXPECT_EQ(ReadFile(home.path + "/voice.err"), "");
    const std::vector<Samples> heard = ReadCaptures(capture);
    ASSERT_EQ(heard.size(), 1u) << "sounds";
    EXPECT_TRUE(heard[0] == Synthesise({"Voltiphon started.\n"})[0]);
}

// The capture helper itself: a device opened and not yet written to is an
// empty sound (and under the sanitizers, no memcpy from nowhere).
TEST(AudioCapture, AnEmptyCaptureIsAnEmptySound) {
    TempDir home;
    WriteFile(home.path + "/capture.raw", "");
    WriteFile(home.path + "/capture.raw.0001", std::string("\x01\x02", 2));
    const std::vector<Samples> heard = ReadCaptures(home.path + "/capture.raw");
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(heard[0].empty());
    EXPECT_EQ(heard[1], Samples{0x0201});
}

}  // namespace
}  // namespace voltiphon::test
