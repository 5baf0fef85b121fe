// The program's own audio output (pcaudiolib: PulseAudio or PipeWire when
// one runs, ALSA otherwise) and the tone it plays there. Made when the
// platform starts, whichever voice speaks: the embedded espeak-ng voice
// plays its speech through it, and both voices sound the tone on it.
#pragma once

#include <cstddef>
#include <cstdint>

struct audio_object;

namespace voltiphon {

class AudioOutput {
public:
    AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // One sound of 16-bit mono samples: Open, Write as often as needed,
    // Close, which returns once everything written has been played. The
    // output is opened for each sound and closed after it: the sound card
    // is not held between announcements, and a sound server or device
    // that appears after start-up is found at the next one. False from
    // Open when there is no device (the sound then goes nowhere), and from
    // Write once a write has failed (the device or the sound server has
    // gone): nothing more is written to that output, and it is closed
    // without waiting for it to drain.
    bool Open(int rate);
    bool Write(const void* data, std::size_t bytes);
    void Close();

    // A sine of `frequency` for `duration_ms` (at most a second), faded in
    // and out so that it does not click; returns once it has been played.
    void Tone(std::uint32_t frequency, std::uint32_t duration_ms);

private:
    static constexpr int kRate = 22050;  // espeak-ng's, so that one output format serves both
    static constexpr int kToneCapacity = kRate;

    void MakeTone(std::uint32_t frequency, std::uint32_t duration_ms);
    // Notes whether Open succeeded (`failure` null) or why not; returns which.
    bool Opened(const char* failure);

    audio_object* output_ = nullptr;
    bool failed_ = false;
    bool opens_ = true;  // the last Open succeeded
    // Not zeroed: only the samples MakeTone wrote are read, and its pages
    // (44 KiB) stay untouched in a program that never sounds the tone.
    std::int16_t tone_[kToneCapacity];
    int tone_samples_ = 0;
    std::uint32_t tone_frequency_ = 0;
    std::uint32_t tone_duration_ = 0;
};

}  // namespace voltiphon
