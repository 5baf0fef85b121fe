// The desktop's speech service (speech-dispatcher) as the program's voice:
// the module, voice, rate and volume the user chose, in turn with the
// screen reader that speaks through the same service.
#pragma once

#include "announcer/voice.h"

namespace voltiphon {

// Connects to a speech-dispatcher already running for the user (never
// starts one) and checks that it can be used. Null otherwise, with nothing
// left behind. `fallback` (the embedded voice, may be null) sounds the
// tone, and speaks from the sentence on which the service fails to the end
// of the run.
Voice* StartSpeechService(Voice* fallback);

}  // namespace voltiphon
