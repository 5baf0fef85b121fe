// The order of the embedded voice's calls on the audio output, seen by
// wrapping pcaudiolib at link time (-Wl,--wrap): every sound is opened,
// written, drained and closed, and a device whose writes start failing
// ends that sound at once, while the next sound opens the device afresh.
// The wrapped calls go on to the real pcaudiolib and ALSA's null device,
// unless the case makes them fail. And how soon the embedded voice, set up
// only when it first has to speak, writes that sentence's first sound.
#include <gtest/gtest.h>
#include <pcaudiolib/audio.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/audio_output.h"
#include "platform/linux/espeak_voice.h"
#include "tests/linux/audio_capture.h"
#include "tests/linux/test_support.h"

namespace {

// What the output saw, a run of successful writes as one "write".
std::vector<std::string> log;
int writes_left = -1;   // successful writes before they fail; -1 never
bool fail_all = false;  // from this open on, writes keep failing
bool fail_open = false;
std::chrono::steady_clock::time_point first_write;  // since it was last reset

void Log(const char* call) {
    if (std::string(call) == "write" && !log.empty() && log.back() == "write") return;
    log.push_back(call);
}

}  // namespace

extern "C" {
audio_object* __real_create_audio_device_object(const char* device, const char* name,
                                                const char* description);
int __real_audio_object_open(audio_object* object, audio_object_format format, std::uint32_t rate,
                             std::uint8_t channels);
int __real_audio_object_write(audio_object* object, const void* data, std::size_t bytes);
int __real_audio_object_drain(audio_object* object);
void __real_audio_object_close(audio_object* object);
void __real_audio_object_destroy(audio_object* object);

audio_object* __wrap_create_audio_device_object(const char* device, const char* name,
                                                const char* description) {
    Log("create");
    return __real_create_audio_device_object(device, name, description);
}
int __wrap_audio_object_open(audio_object* object, audio_object_format format, std::uint32_t rate,
                             std::uint8_t channels) {
    Log(fail_open ? "open failed" : "open");
    if (fail_open) return -ENODEV;
    if (fail_all) writes_left = 0;
    return __real_audio_object_open(object, format, rate, channels);
}
int __wrap_audio_object_write(audio_object* object, const void* data, std::size_t bytes) {
    if (writes_left == 0) {
        Log("write failed");
        return -EIO;
    }
    if (writes_left > 0) --writes_left;
    if (first_write == std::chrono::steady_clock::time_point{})
        first_write = std::chrono::steady_clock::now();
    Log("write");
    return __real_audio_object_write(object, data, bytes);
}
int __wrap_audio_object_drain(audio_object* object) {
    Log("drain");
    return __real_audio_object_drain(object);
}
void __wrap_audio_object_close(audio_object* object) {
    Log("close");
    __real_audio_object_close(object);
}
void __wrap_audio_object_destroy(audio_object* object) {
    Log("destroy");
    __real_audio_object_destroy(object);
}
}

namespace voltiphon::test {
namespace {

using Log = std::vector<std::string>;

const Log kPlayed = {"create", "open", "write", "drain", "close", "destroy"};
// The failing write is the last one: not tried again, and no drain.
const Log kCut = {"create", "open", "write", "write failed", "close", "destroy"};
const Log kFailedAtOnce = {"create", "open", "write failed", "close", "destroy"};
const Log kNotOpened = {"create", "open failed", "destroy"};

Log Then(std::initializer_list<Log> sounds) {
    Log all;
    for (const Log& sound : sounds) all.insert(all.end(), sound.begin(), sound.end());
    return all;
}

// Three sounds: a text, the tone, a text. The device fails as the case
// says during the first sound, or from it on.
struct PlaybackCase {
    const char* name;
    int writes_before_failing;
    bool keeps_failing;
    bool open_fails;
    Log expected;
};

void PrintTo(const PlaybackCase& c, std::ostream* out) { *out << c.name; }

const PlaybackCase kCases[] = {
    {"each_sound_written_drained_closed", -1, false, false, Then({kPlayed, kPlayed, kPlayed})},
    {"writes_fail_in_the_middle_the_next_sound_afresh", 2, false, false, Then({kCut, kPlayed, kPlayed})},
    {"device_gone_one_write_per_sound", 0, true, false, Then({kFailedAtOnce, kFailedAtOnce, kFailedAtOnce})},
    {"device_cannot_open", -1, false, true, Then({kNotOpened, kNotOpened, kNotOpened})},
};

class Playback : public testing::TestWithParam<PlaybackCase> {
protected:
    static void SetUpTestSuite() {
        // ALSA's null device, as pcaudiolib finds no PulseAudio here.
        home_ = new TempDir;
        WriteFile(home_->path + "/.asoundrc", "pcm.!default { type null }\n");
        setenv("HOME", home_->path.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home_->path.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + home_->path + "/no-pulse").c_str(), 1);
        output_ = new AudioOutput;
        voice_ = StartEspeakVoice(*output_, "en");
    }
    static void TearDownTestSuite() {
        StopEspeak();
        delete output_;
        delete home_;
    }
    static TempDir* home_;
    static AudioOutput* output_;
    static Voice* voice_;
};
TempDir* Playback::home_ = nullptr;
AudioOutput* Playback::output_ = nullptr;
Voice* Playback::voice_ = nullptr;

TEST_P(Playback, OrderOfCallsOnTheOutput) {
    ASSERT_NE(voice_, nullptr) << "no espeak-ng voice";
    const PlaybackCase& c = GetParam();
    log.clear();
    writes_left = c.writes_before_failing;
    fail_all = c.keeps_failing;
    fail_open = c.open_fails;
    voice_->Speak(u"Battery capacity is critical.", 2, nullptr);
    if (!c.keeps_failing && !c.open_fails) writes_left = -1;  // the device is back
    voice_->Beep(440, 125);
    voice_->Speak(u"Battery Is 15% full.", 2, nullptr);
    fail_all = fail_open = false;
    writes_left = -1;
    EXPECT_EQ(log, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Linux, Playback, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PlaybackCase>& info) { return info.param.name; });

// From the sentence handed to the voice (the change, once it is read) to
// its first sound, espeak-ng's set-up included, at most.
constexpr std::chrono::milliseconds kFirstSoundBound{150};

TEST(LazyEspeakVoice, SetUpByItsFirstSentenceWhichSoundsWithinTheBound) {
    TempDir home;
    WriteFile(home.path + "/.asoundrc", "pcm.!default { type null }\n");
    setenv("HOME", home.path.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.path.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + home.path + "/no-pulse").c_str(), 1);
    AudioOutput output;
    LazyEspeakVoice voice(output, "en");
    first_write = {};
    const auto asked = std::chrono::steady_clock::now();
    voice.Speak(u"Not charging battery.", 2, nullptr);
    ASSERT_NE(first_write, std::chrono::steady_clock::time_point{}) << "nothing was played";
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(first_write - asked);
    const double ms = took.count() / 1000.0;
    std::printf("the first sound %.1f ms after the first sentence\n", ms);
    EXPECT_LT(ms, kFirstSoundBound.count()) << "ms from the first sentence to its first sound";
    StopEspeak();
}

}  // namespace
}  // namespace voltiphon::test
