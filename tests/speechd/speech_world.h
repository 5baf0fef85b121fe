// One test's world for the native program and a speech-dispatcher of the
// test's own: a PulseAudio (or PipeWire) with a two-channel recording of
// who spoke, the server, the program, and what the server's log says.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/linux/test_support.h"

namespace voltiphon::test {

// What the server and the program are given.
struct ServerConfig {
    const char* modules;  // AddModule lines
    const char* extra;
};

const ServerConfig kEspeak = {
    "AddModule \"espeak-ng\" \"sd_espeak-ng\" \"espeak-ng.conf\"\n"
    "DefaultModule \"espeak-ng\"\n",
    ""};

// One test's world: its PulseAudio with the two-channel recording, its
// speech-dispatcher, and the program.
struct World {
    TempDir dir;
    Child bus, pipewire, session, pulse, recorder, festival, server, program, display, orca;
    std::string pulse_socket = Path("pulse");

    // Whether the program may start the user's speech-dispatcher where none
    // answers (otherwise the user's settings say DisableAutoSpawn), and
    // finds it at the user's default address rather than at the world's
    // own server's; see UserServer.
    bool user_server = false;

    // The user everything of the world runs as, and its folders belong
    // to: root, or one of the world's own (RunAsOwnUser).
    uid_t user = 0;
    std::vector<std::string> bound;  // the files bound over the machine's for it

    ~World();

    // Everything started from now on runs as a user of the world's own,
    // which nothing else on the machine runs as: Orca, which will not
    // start beside another Orca of its user anywhere (a contributor's own
    // screen reader, another test's), and the program, which waits for an
    // Orca of its own user only. When the world ends, so does every
    // process of that user.
    void RunAsOwnUser();
    // Starts `child` as the world's user, its folders handed to that user first.
    void Start(Child& child, Launch launch);
    void HandOver(Launch& launch);

    std::string Path(const char* name) const { return dir.path + "/" + name; }
    std::string Socket() const {
        return Path(user_server ? "run/speech-dispatcher/speechd.sock" : "conf/speechd.sock");
    }
    std::string Recording() const { return Path("recording.raw"); }
    std::string Log() const { return Path("log/speech-dispatcher.log"); }

    std::vector<std::string> Environment() const;

    // The channels of one null sink, as StartPulse's, made with pactl.
    void MakeSinks();
    void StartBus();  // a session bus of the world's own, at Path("bus")
    // PipeWire with its session manager and its PulseAudio server, on a
    // session bus of the world's own, instead of PulseAudio.
    void StartPipeWire();
    void StartPulse();  // and the recorder
    void StartRecorder();
    // A festival server of the world's own for the festival module, on a
    // free port. Without sox (only recommended by festival's helpers for
    // the service): a stand-in that is not found.
    void StartFestival();
    void StartServer(const ServerConfig& config);
    // The user's own settings for a speech-dispatcher that the program
    // (or the screen reader) starts: the world's modules and log, and its
    // audio on the service's channel.
    void UserServer(const ServerConfig& config);
    void StartProgram(std::vector<std::string> extra = {});
    // A desktop for a screen reader: the session bus (the accessibility
    // bus is started on it as it asks) and an X server of the world's own.
    void StartDesktop();
    // Orca, the screen reader, on that desktop: it starts the user's
    // speech-dispatcher as it starts, and says "Screen reader on.".
    void StartOrca();

    // Seconds recorded so far: where "now" is on the recording's time line.
    double Position() const;

    // For each 10 ms of one channel (0: program, 1: service), whether
    // something was heard.
    std::vector<bool> Heard(int channel) const;

    // Seconds of sound on a channel between two points of the recording.
    double Sound(int channel, double from, double to = 1e9) const;

    // Where the first sound on a channel after `from` begins and ends
    // (it ends at a pause of over 0.3 s); -1 when there is none.
    std::pair<double, double> FirstSound(int channel, double from) const;

    // Nothing heard on either channel for the last `quiet` seconds.
    bool Quiet(double quiet) const;

    // The texts the server queued, in order, each with its priority.
    std::vector<std::string> Queued() const;
    // The same texts without their priorities.
    std::vector<std::string> Texts() const;
    // The language the module was handed with each message.
    std::vector<std::string> Languages() const;
};

}  // namespace voltiphon::test
