// The embedded voice: espeak-ng, built into the program, speaking on the
// program's own audio output. It speaks where no speech service can.
#pragma once

#include <string>

#include "announcer/voice.h"
#include "platform/linux/audio_output.h"

namespace voltiphon {

// Loads espeak-ng's voice for `language` (a language tag: "de", "pt-BR"),
// once. Null when espeak-ng cannot start or has no voice for it. A missing audio device is not a failure: the
// voice then speaks into nothing and returns at once. Nor is a device that
// fails in the middle of a sound: that sound ends there, and the next one
// opens the device afresh. Every sound is drained before the call returns;
// the tone is the output's.
Voice* StartEspeakVoice(AudioOutput& output, const std::string& language);

// Frees what StartEspeakVoice set up, also after it failed.
void StopEspeak();

}  // namespace voltiphon
