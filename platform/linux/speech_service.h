// The desktop's speech service (speech-dispatcher) as the program's voice:
// the module, voice, rate and volume the user chose, in turn with the
// screen reader that speaks through the same service.
#pragma once

#include "announcer/voice.h"
#include "platform/linux/audio_output.h"

namespace voltiphon {

// The voice that speaks through a speech-dispatcher already running for
// the user (it never starts one), connected now if one answers. Null when
// none answers and there is no `fallback`.
//
// Each sentence counts as spoken when the service reports its end; one
// that another client cuts off (an IMPORTANT message, a CANCEL of all, the
// module restarting) is said again once, and given up when cut again. A
// sentence may wait as long as the service keeps answering, up to a few
// minutes. Only a service that stops answering has failed: then that
// sentence goes to `fallback` (the embedded voice, may be null), and each
// later one looks for the service again first (a socket that accepted and
// did not answer, at most once a minute).
//
// The tone plays on `output`. While the service is connected, Beep only
// notes it: before the next sentence a blank message of ours is sent, and
// the tone plays when the service begins it, once everyone queued ahead
// of us has been heard; the sentence, in plain text as every module says
// it, is sent once the tone has sounded, so that it follows the tone at
// once and never over it.
Voice* StartSpeechService(AudioOutput& output, Voice* fallback);

}  // namespace voltiphon
