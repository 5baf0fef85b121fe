// A stand-in speech-dispatcher on a Unix socket, for tests of the voice
// that need a server to be busy, stuck, hung or killed on cue. It speaks as
// much SSIP as libspeechd uses: a command a line, each reply "CODE-text"
// lines ending with one that has a space after the code, the text of a
// SPEAK up to a lone "."; and the events 701 (begun), 702 (ended) and 703
// (cancelled) as asynchronous messages "CODE-message\r\nCODE-client\r\nCODE
// TEXT". A thread of its own serves every connection.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace voltiphon::test {

class FakeSsip {
public:
    // What becomes of a message: said (begun at once, ended a moment
    // later); left queued, never begun, as behind a stuck module; begun,
    // then cut off (as by another client's cancel of all); begun, then the
    // server killed; or the server hung before it answers. Or said with
    // its beginning and end sent together, so that they arrive in one
    // read; or ended with no beginning reported; or begun and never ended,
    // as by a server whose audio output failed.
    enum Fate {
        kSpoken,
        kNeverBegun,
        kCut,
        kKilled,
        kHangs,
        kBegunAndEnded,
        kEndedUnbegun,
        kBegunNeverEnded
    };

    struct Script {
        std::vector<std::string> modules = {"espeak-ng"};
        std::chrono::milliseconds delay{0};  // before each reply: a live but busy server
        bool hung = false;                   // accepts and never answers, as a stopped one
        std::vector<Fate> fates;             // of the messages in turn; those past the end are said
    };

    // `note` hears, from the server's thread, of each connection
    // ("connected"), each command line (a SPEAK with its text) and of the
    // server's death ("killed").
    FakeSsip(std::string path, std::function<void(const std::string&)> note);
    ~FakeSsip();
    FakeSsip(const FakeSsip&) = delete;
    FakeSsip& operator=(const FakeSsip&) = delete;

    // Listens at the path: a new server, counting its messages from 1;
    // one still running is killed first.
    void Start(Script script);
    // Ends the server as a kill does: the socket file and every connection gone.
    void Kill();

private:
    void Serve(Script script, int listener);

    std::string path_;
    std::function<void(const std::string&)> note_;
    int wake_[2] = {-1, -1};  // written to end the thread
    std::thread thread_;
};

}  // namespace voltiphon::test
