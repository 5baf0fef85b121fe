#include "platform/linux/audio_output.h"

#include <alsa/asoundlib.h>
#include <pcaudiolib/audio.h>

#include <cmath>

#include "platform/linux/journal.h"

namespace voltiphon {
namespace {

constexpr std::uint32_t kFadeMs = 5;  // ramps at both ends so the tone does not click
constexpr double kToneAmplitude = 0.3 * 32767;
constexpr double kPi = 3.14159265358979323846;

// The program must print nothing on the normal path, but ALSA reports a
// missing card or device on standard error by itself.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

AudioOutput::AudioOutput() { snd_lib_error_set_handler(IgnoreAlsaError); }

bool AudioOutput::Open(int rate) {
    failed_ = false;
    output_ = create_audio_device_object(nullptr, "Voltiphon", "Battery announcement");
    if (output_ == nullptr) return Opened("no sound server or device");
    const int error =
        audio_object_open(output_, AUDIO_OBJECT_FORMAT_S16LE, static_cast<std::uint32_t>(rate), 1);
    if (error != 0) {
        Opened(audio_object_strerror(output_, error));
        audio_object_destroy(output_);
        output_ = nullptr;
        return false;
    }
    return Opened(nullptr);
}

// The journal hears of the first sound that finds no output, with the
// reason, and of the first that finds one again; not of every sound.
bool AudioOutput::Opened(const char* failure) {
    if (failure != nullptr && opens_)
        JournalLine(kJournalWarning, "no audio output can be opened: %s", failure);
    else if (failure == nullptr && !opens_)
        JournalLine(kJournalInfo, "the audio output opens again");
    opens_ = failure == nullptr;
    return opens_;
}

bool AudioOutput::Write(const void* data, std::size_t bytes) {
    if (output_ == nullptr) return false;
    if (!failed_ && audio_object_write(output_, data, bytes) != 0) failed_ = true;
    return !failed_;
}

void AudioOutput::Close() {
    if (output_ == nullptr) return;
    if (!failed_) audio_object_drain(output_);
    audio_object_close(output_);
    audio_object_destroy(output_);
    output_ = nullptr;
}

void AudioOutput::Tone(std::uint32_t frequency, std::uint32_t duration_ms) {
    if (frequency != tone_frequency_ || duration_ms != tone_duration_) MakeTone(frequency, duration_ms);
    if (!Open(kRate)) return;
    Write(tone_, static_cast<std::size_t>(tone_samples_) * sizeof tone_[0]);
    Close();
}

// Computed once per frequency and length; a tone longer than the buffer is
// cut to it.
void AudioOutput::MakeTone(std::uint32_t frequency, std::uint32_t duration_ms) {
    tone_frequency_ = frequency;
    tone_duration_ = duration_ms;
    const long long wanted = static_cast<long long>(kRate) * duration_ms / 1000;
    tone_samples_ = wanted < kToneCapacity ? static_cast<int>(wanted) : kToneCapacity;
    const double fade = static_cast<double>(kRate) * kFadeMs / 1000;
    for (int i = 0; i < tone_samples_; ++i) {
        const double edge = std::fmin(i, tone_samples_ - 1 - i);
        const double gain = edge < fade ? edge / fade : 1.0;
        const double phase = 2 * kPi * frequency * i / kRate;
        tone_[i] = static_cast<std::int16_t>(std::lround(kToneAmplitude * gain * std::sin(phase)));
    }
}

}  // namespace voltiphon
