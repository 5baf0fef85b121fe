// The Linux voice: espeak-ng synthesis and a sine tone, played through one
// audio output the program owns (pcaudiolib: PulseAudio, else ALSA).
#pragma once

#include "announcer/voice.h"

namespace voltiphon {

// Loads espeak-ng's English voice, once. Null when espeak-ng cannot start
// or has no English voice. A missing audio device is not a failure: the
// voice then speaks into nothing and returns at once. Nor is a device that
// fails in the middle of a sound: that sound ends there, and the next one
// opens the device afresh. Every sound is drained before the call returns.
Voice* StartEspeakVoice();

// Frees what StartEspeakVoice set up, also after it failed.
void StopEspeak();

}  // namespace voltiphon
