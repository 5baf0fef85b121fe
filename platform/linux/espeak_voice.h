// The embedded voice: espeak-ng, built into the program, speaking on the
// program's own audio output. It speaks where no speech service can.
#pragma once

#include <string>
#include <utility>

#include "announcer/voice.h"
#include "platform/linux/audio_output.h"

namespace voltiphon {

// Loads espeak-ng's voice for `language` (a language tag: "de", "pt-BR"),
// once. Null when espeak-ng cannot start or has no voice for it; a later
// call tries again. A missing audio device is not a failure: the
// voice then speaks into nothing and returns at once. Nor is a device that
// fails in the middle of a sound: that sound ends there, and the next one
// opens the device afresh. Every sound is drained before the call returns;
// the tone is the output's.
Voice* StartEspeakVoice(AudioOutput& output, const std::string& language);

// Frees what StartEspeakVoice set up, once the voice is no longer needed
// (espeak-ng started again after it could not be stopped again).
void StopEspeak();

// The embedded voice as the speech service's stand-in: espeak-ng is set
// up the first time it has to speak, not at start, so that while the
// service speaks its data (a megabyte of phonemes and dictionary) is not
// held. Once set up it stays: see Speak.
class LazyEspeakVoice final : public Voice {
public:
    LazyEspeakVoice(AudioOutput& output, std::string language)
        : output_(output), language_(std::move(language)) {}

    // Sets espeak-ng up unless it is; false when it cannot start (no data,
    // no voice for the language), and then tried again at the next call.
    bool Ready();

    void Speak(const char16_t* text, std::uint32_t flags, std::uint32_t* stream_number) override;
    // The output's tone, which needs no espeak-ng.
    void Beep(std::uint32_t frequency, std::uint32_t duration_ms) override;

private:
    AudioOutput& output_;
    std::string language_;
    Voice* voice_ = nullptr;
};

}  // namespace voltiphon
