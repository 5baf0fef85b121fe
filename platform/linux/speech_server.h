// The user's speech-dispatcher as a process: whether one answers at the
// address, whether the screen reader runs (and so starts its own), and
// starting one as its clients do, or ending one the program started.
#pragma once

#include <libspeechd.h>
#include <sys/types.h>

#include <chrono>

#include "platform/linux/speech_service.h"

namespace voltiphon {

using ServerClock = std::chrono::steady_clock;

enum Answer { kNobody, kHung, kAnswered };

// Whether a server at the address answers an SSIP command in time, so
// that spd_open2 cannot hang. A missing socket or one that refuses costs
// nothing; only one that accepts and then says nothing makes the caller
// wait, `reply_bound` at most, or until `stop` ends the wait (kNobody).
Answer Answers(const SPDConnectionAddress& address, std::chrono::milliseconds reply_bound,
               const StopCue& stop);

// Whether Orca, the screen reader, runs for the user with the program's
// runtime folder (where speech-dispatcher keeps the lock that lets one
// server start per folder).
bool ScreenReaderRuns();

enum Start { kNotStarted, kStarted, kStarting, kStartHung };

// A server the program started: the process group of its start (where
// the output modules it loads as it starts live) and the server itself,
// which leaves that group for a session of its own. -1: none.
struct StartedServer {
    pid_t group = -1;
    pid_t server = -1;
};

// Runs `server --spawn` for the address, with the arguments libspeechd
// gives it, and waits until `deadline` for it to end: it ends once its
// server listens (kStarted, and `started` tells which processes are
// ours), at once where another client's start holds the server's lock
// (kStarting: that server listens soon), and with a reason where it may
// not start one (kNotStarted). One still running at the deadline is
// killed, with the output modules it has started (kStartHung); so is one
// whose wait `stop` ends (kNotStarted). Under a unit of the user's
// systemd, the server is started in a scope of its own, so that stopping
// the program's unit is not held up by a server that ends slowly or not
// at all. The server gets the program's environment, and none of its
// descriptors or blocked signals.
Start Spawn(const char* server, const SPDConnectionAddress& address, ServerClock::time_point deadline,
            const StopCue& stop, StartedServer& started);

// Ends a server the program started, with every output module of it, at
// once: one that cannot play hangs when asked to end.
void EndStartedServer(StartedServer& started);

}  // namespace voltiphon
