// The desktop's speech service (speech-dispatcher) as the program's voice:
// the module, voice, rate and volume the user chose, in turn with the
// screen reader that speaks through the same service.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "announcer/voice.h"
#include "platform/linux/audio_output.h"

namespace voltiphon {

// How long the voice waits on the service. A server that accepts and never
// answers blocks every library call for ever; so every command has a bound,
// and a sentence that waits asks now and then whether the service still
// answers.
struct ServiceBounds {
    std::chrono::milliseconds reply;  // a live server answers a command within it, even when busy
    std::chrono::milliseconds alive;  // how often a waiting sentence asks
    // A service that answers but never speaks our sentence (its module
    // stuck, its audio broken) must not stall the program for ever; past
    // this bound the sentence is stale, cancelled at the service and given up.
    std::chrono::milliseconds sentence;
    // A server that accepted and did not answer, or that has no voice but
    // the dummy module, is not tried again before this has passed; nor is
    // a start of the service that failed made again before then.
    std::chrono::milliseconds hung_retry;
};

// What ends the voice's waits at once (a sentence, a server's start, the
// wait for Orca's server): once `fd` is readable, `ended()` says whether
// the program is to end now (its login has ended). -1: nothing ends them.
struct StopCue {
    int fd = -1;
    std::function<bool()> ended;
    // Whether it has come, looked at without waiting.
    bool Came() const;
};

// The program's: a live server answers at once, and even a busy one well
// within 2 s; others' speech ahead of ours is a paragraph or two, a minute
// or so even at the slowest rate; trying a hung server costs `reply`, so
// not more often than once a minute.
inline constexpr ServiceBounds kServiceBounds = {std::chrono::seconds(2), std::chrono::seconds(3),
                                                 std::chrono::minutes(3), std::chrono::seconds(60)};

// The command that speech-dispatcher's own clients run to start it
// (libspeechd's and the Python library's autospawn), at a fixed path: what
// the program runs is not the environment's to choose.
inline constexpr const char* kSpeechServer = "/usr/bin/speech-dispatcher";

// The voice that speaks through the user's speech-dispatcher, connected
// now if one answers. Where none answers, one is started as its clients
// start it: `server --spawn` at the user's address, which starts nothing
// where one runs already (two clients starting it at once get one server)
// or where the user's DisableAutoSpawn says not to; where Orca runs, its
// own start is waited for first (`bounds.reply`), as Orca speaks no more
// when its start finds another's under way. A start that fails
// counts as no service (and is made again only after `bounds.hung_retry`);
// one that has not ended within `bounds.reply`, or whose server does not
// answer by then, as a server that hung. A server the program started is
// used once it has played a message of ours: its first is a blank, whose
// beginning and end must come within `bounds.reply`; one that does not
// play it (its audio output failed: it begins and never ends) is ended
// at once with its output modules, and counts as a start that failed.
// Null when no service answers and there is no `fallback`.
//
// Each sentence counts as spoken when the service reports its end; one
// that another client cuts off (an IMPORTANT message, a CANCEL of all, the
// module restarting) is said again once, and given up when cut again. A
// sentence may wait as long as the service keeps answering, up to a few
// minutes (`bounds.sentence`). A service that stops answering, goes away
// or has no output module but the dummy one has failed: then that sentence
// goes to `fallback` (the embedded voice, may be null), and each later one
// looks for the service again first (one that stopped answering, or speaks
// only through the dummy module, once per `bounds.hung_retry`). A
// connection the server cut meanwhile (killed, or ended) is found before
// a sentence is sent, and the service looked for again (or started) for
// that sentence.
//
// Once `stop` has come, the wait in progress ends within a fraction of a
// second, our speech is cancelled at the service, and nothing more is
// said, by either voice.
//
// The tone plays on `output`. While the service is connected, Beep only
// notes it: before the next sentence a blank message of ours is sent, and
// the tone plays when the service begins it, once everyone queued ahead
// of us has been heard; the sentence, in plain text as every module says
// it, is sent once the tone has sounded, so that it follows the tone at
// once and never over it.
//
// The service is told `language` (a language tag: "de", "pt-BR"), the
// language of every text it is given, and speaks it with the user's voice
// for that language.
Voice* StartSpeechService(AudioOutput& output, Voice* fallback, const ServiceBounds& bounds,
                          const std::string& language = "en", const char* server = kSpeechServer,
                          StopCue stop = {});

// Whether that voice speaks through the service now; right after the
// start, whether a service answered.
bool SpeechServiceConnected();

}  // namespace voltiphon
