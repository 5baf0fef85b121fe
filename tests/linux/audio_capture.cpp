/*
 * Turns what a program plays into samples a test can compare with a reference. An ALSA
 * configuration, which must be in place before the program opens its device, diverts the sound
 * into numbered raw files, later read back in order. The expected speech comes from espeak-ng in a
 * forked child, whose samples return through files because its memory is not shared with the
 * parent. A tone has no such reference, so it is judged by its measured length, pitch, peak and
 * ends.
 */
#include "tests/linux/audio_capture.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tests/linux/test_support.h"

namespace voltiphon::test {

void WriteAlsaCapture(const std::string& home, const std::string& capture) {
    // The plug layer converts whatever format the program opens to the fixed one, so the files
    // hold plain 16-bit samples; the null slave lets playback go on without a sound card.
    WriteFile(home + "/.asoundrc", "pcm.capture { type file; slave.pcm \"null\"; file \"" + capture +
                                       "\"; format \"raw\"; truncate false }\n"
                                       "pcm.!default { type plug; slave { pcm \"capture\"; format S16_LE; "
                                       "rate 22050; channels 1 } }\n");
}

std::vector<std::string> CaptureEnvironment(const std::string& home) {
    SwitchOffSpeechService(home);
    return {"HOME=" + home, "XDG_RUNTIME_DIR=" + home, "PULSE_SERVER=unix:" + home + "/no-pulse"};
}

std::vector<Samples> ReadCaptures(const std::string& capture) {
    std::vector<Samples> files;
    // The first file has no suffix, the second ends in .0001; the first missing number ends the
    // list.
    for (int n = 0;; ++n) {
        char suffix[16] = "";
        if (n > 0) std::snprintf(suffix, sizeof suffix, ".%04d", n);
        const std::string path = capture + suffix;
        if (!std::filesystem::exists(path)) return files;
        const std::string bytes = ReadFile(path);
        // A file read while still being written may end in half a sample, which the division
        // drops: 5 bytes give 2 samples.
        Samples samples(bytes.size() / 2);
        // An empty vector's data() may be null, and memcpy must not see it.
        if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        files.push_back(samples);
    }
}

namespace {

// Where Collect appends; it must be set before each espeak_Synth, as it points at a vector local
// to the loop.
Samples* collected = nullptr;

int Collect(short* samples, int count, espeak_EVENT*) {
    // espeak-ng passes null samples to mark the end of a synthesis; returning 0 lets it continue.
    if (samples != nullptr) collected->insert(collected->end(), samples, samples + count);
    return 0;
}

// Runs in the child: initialises espeak-ng the way the program does and
// writes one file per text.
int SynthesiseInto(const std::vector<std::string>& texts, const char* voice, const std::string& dir) {
    espeak_ng_InitializePath(nullptr);
    espeak_ng_ERROR_CONTEXT context = nullptr;
    if (espeak_ng_Initialize(&context) != ENS_OK) return 1;
    // Synchronous mode runs Collect inside espeak_Synth, so each vector is complete once that call
    // returns.
    if (espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr) != ENS_OK) return 1;
    if (espeak_SetVoiceByName(voice) != EE_OK) return 1;
    espeak_SetSynthCallback(Collect);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Samples samples;
        collected = &samples;
        espeak_Synth(texts[i].c_str(), texts[i].size() + 1, 0, POS_CHARACTER, 0,
                     espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr);
        WriteFile(dir + "/" + std::to_string(i),
                  std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
    }
    return 0;
}

}  // namespace

std::vector<Samples> Synthesise(const std::vector<std::string>& texts, const char* voice) {
    TempDir dir;
    const pid_t child = fork();
    // _exit keeps the child from running destructors or flushing stdio buffers copied from the
    // parent.
    if (child == 0) _exit(SynthesiseInto(texts, voice, dir.path));
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("espeak-ng reference failed");
    std::vector<Samples> result;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string bytes = ReadFile(dir.path + "/" + std::to_string(i));
        Samples samples(bytes.size() / 2);
        if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        result.push_back(samples);
    }
    return result;
}

testing::AssertionResult IsTone(const Samples& samples, double hz, double ms) {
    int crossings = 0, last_sign = 0, first = -1, last = -1, peak = 0;
    for (int i = 0; i < static_cast<int>(samples.size()); ++i) {
        peak = std::max(peak, std::abs(samples[i]));
        const int sign = (samples[i] > 0) - (samples[i] < 0);
        // Zeros are skipped, so 3, 0, -2 counts as one crossing.
        if (sign == 0) continue;
        if (last_sign != 0 && sign != last_sign) {
            ++crossings;
            // Measuring from first to last crossing keeps silence at the ends out of the pitch: 11
            // crossings spanning 251 samples are 5 periods, about 439 Hz.
            if (first < 0) first = i;
            last = i;
        }
        last_sign = sign;
    }
    const double milliseconds = 1000.0 * samples.size() / kRate;
    // Half a period between two crossings.
    const double frequency = crossings > 1 ? (crossings - 1) / 2.0 * kRate / (last - first) : 0;
    const int edge = samples.empty() ? 0 : std::max(std::abs(samples.front()), std::abs(samples.back()));
    if (std::abs(milliseconds - ms) <= 1 && std::abs(frequency - hz) <= hz / 100 && peak > 4000 &&
        edge < peak / 20)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << milliseconds << " ms at " << frequency << " Hz, peak " << peak
                                       << ", first or last sample " << edge;
}

// 2756 samples last 124.99 ms and pass; the pitch may lie between 435.6 and 444.4 Hz, and with a
// peak of 10000 both end samples must stay below 500.
testing::AssertionResult IsLowChargeTone(const Samples& samples) { return IsTone(samples, 440, 125); }

}  // namespace voltiphon::test
