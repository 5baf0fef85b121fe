#include "platform/linux/speech.h"

#include <alsa/asoundlib.h>
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <pcaudiolib/audio.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "platform/linux/utf8.h"

namespace voltiphon {
namespace {

constexpr int kToneCapacity = 22050;  // samples: one second at espeak-ng's rate
constexpr std::uint32_t kFadeMs = 5;  // ramps at both ends so the tone does not click
constexpr double kToneAmplitude = 0.3 * 32767;
constexpr double kPi = 3.14159265358979323846;

// The program must print nothing on the normal path, but ALSA reports a
// missing card or device on standard error by itself.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// One sound on its way to the output. A write that fails (the device or
// the sound server has gone) ends the sound: nothing more is written to
// that output, and it is closed without waiting for it to drain.
struct Playback {
    audio_object* output;
    bool failed;
};

bool Write(Playback& playback, const void* data, std::size_t bytes) {
    if (!playback.failed && audio_object_write(playback.output, data, bytes) != 0) playback.failed = true;
    return !playback.failed;
}

// espeak-ng hands over the synthesis in chunks; each goes straight to the
// open output. Returning 1 stops the synthesis once a write has failed.
int PlaySamples(short* samples, int count, espeak_EVENT* events) {
    if (samples == nullptr || count <= 0 || events == nullptr) return 0;
    auto& playback = *static_cast<Playback*>(events->user_data);
    return Write(playback, samples, static_cast<std::size_t>(count) * sizeof(short)) ? 0 : 1;
}

class EspeakVoice final : public Voice {
public:
    bool Start() {
        snd_lib_error_set_handler(IgnoreAlsaError);
        espeak_ng_InitializePath(nullptr);
        // The espeak_ng_ calls report failure without printing or exiting,
        // unlike espeak_Initialize.
        espeak_ng_ERROR_CONTEXT context = nullptr;
        const espeak_ng_STATUS status = espeak_ng_Initialize(&context);
        espeak_ng_ClearErrorContext(&context);
        if (status != ENS_OK) return false;
        // Synchronous: espeak_Synth returns when the last chunk is handed over.
        if (espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr) != ENS_OK) return false;
        if (espeak_SetVoiceByName("en") != EE_OK) return false;
        espeak_SetSynthCallback(PlaySamples);
        rate_ = espeak_ng_GetSampleRate();
        return true;
    }

    // Nothing can be pending to purge: every call plays to the end and
    // drains before it returns.
    void Speak(const char16_t* text, std::uint32_t, std::uint32_t*) override {
        if (text == nullptr || text[0] == 0) return;
        ToUtf8(text, utf8_);
        Playback playback{Open(), false};
        if (playback.output == nullptr) return;
        espeak_Synth(utf8_, sizeof utf8_, 0, POS_CHARACTER, 0, espeakCHARS_UTF8 | espeakENDPAUSE, nullptr,
                     &playback);
        Close(playback);
    }

    void Beep(std::uint32_t frequency, std::uint32_t duration_ms) override {
        if (frequency != tone_frequency_ || duration_ms != tone_duration_) MakeTone(frequency, duration_ms);
        Playback playback{Open(), false};
        if (playback.output == nullptr) return;
        Write(playback, tone_, static_cast<std::size_t>(tone_samples_) * sizeof tone_[0]);
        Close(playback);
    }

private:
    // The output is opened for each sound and closed after it: the sound
    // card is not held between announcements, and a sound server or
    // device that appears after start-up is found at the next one.
    audio_object* Open() {
        audio_object* output = create_audio_device_object(nullptr, "Voltiphon", "Battery announcement");
        if (output == nullptr) return nullptr;
        if (audio_object_open(output, AUDIO_OBJECT_FORMAT_S16LE, static_cast<std::uint32_t>(rate_), 1) != 0) {
            audio_object_destroy(output);
            return nullptr;
        }
        return output;
    }

    // Returns once everything written has been played.
    static void Close(Playback& playback) {
        if (!playback.failed) audio_object_drain(playback.output);
        audio_object_close(playback.output);
        audio_object_destroy(playback.output);
    }

    // A sine with linear fades, computed once per frequency and length;
    // a tone longer than the buffer is cut to it.
    void MakeTone(std::uint32_t frequency, std::uint32_t duration_ms) {
        tone_frequency_ = frequency;
        tone_duration_ = duration_ms;
        const long long wanted = static_cast<long long>(rate_) * duration_ms / 1000;
        tone_samples_ = wanted < kToneCapacity ? static_cast<int>(wanted) : kToneCapacity;
        const double fade = static_cast<double>(rate_) * kFadeMs / 1000;
        for (int i = 0; i < tone_samples_; ++i) {
            const double edge = std::fmin(i, tone_samples_ - 1 - i);
            const double gain = edge < fade ? edge / fade : 1.0;
            const double phase = 2 * kPi * frequency * i / rate_;
            tone_[i] = static_cast<std::int16_t>(std::lround(kToneAmplitude * gain * std::sin(phase)));
        }
    }

    int rate_ = 22050;
    Utf8Text utf8_ = {};
    std::int16_t tone_[kToneCapacity] = {};
    int tone_samples_ = 0;
    std::uint32_t tone_frequency_ = 0;
    std::uint32_t tone_duration_ = 0;
};

EspeakVoice voice;

}  // namespace

Voice* StartEspeakVoice() { return voice.Start() ? &voice : nullptr; }

void StopEspeak() { espeak_ng_Terminate(); }

}  // namespace voltiphon
