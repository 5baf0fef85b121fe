// The speech-service voice against a stand-in server (fake_ssip.h) that is
// busy, stuck, hung or killed on cue, with the bounds a case needs: each
// case runs in a child process of its own (the voice is one per process),
// where its fallback voice and the tone (pcaudiolib's device, wrapped at
// link time) are recorded, and so is the library's own close. What the child saw comes back as timed lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libspeechd.h>
#include <pcaudiolib/audio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/audio_output.h"
#include "platform/linux/speech_service.h"
#include "platform/linux/utf8.h"
#include "tests/linux/test_support.h"
#include "tests/speechd/fake_ssip.h"

namespace voltiphon::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The child's record: "seconds what" lines, written as they happen.
int report = -1;

void Note(const std::string& what) {
    const double at = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    const std::string line = std::to_string(at) + " " + what + "\n";
    if (report >= 0) (void)!write(report, line.data(), line.size());
}

}  // namespace
}  // namespace voltiphon::test

extern "C" {
// The library's own close, which the voice may call on a connection it
// gives up only once the library's reader thread has read the end of the
// cut stream and closed it: earlier, the close cancels that thread and
// closes the stream too, with no lock between the two. What that does
// depends on a race, so the state at the call itself is what is seen.
void __real_spd_close(SPDConnection* connection);
void __wrap_spd_close(SPDConnection* connection) {
    voltiphon::test::Note(connection->stream == nullptr ? "library close"
                                                        : "library close of a stream still read");
    __real_spd_close(connection);
}

// The tone's sound device: the tone is noted, and has no device to play on.
audio_object* __wrap_create_audio_device_object(const char*, const char*, const char*) {
    voltiphon::test::Note("tone");
    return nullptr;
}
}

namespace voltiphon::test {
namespace {

class RecordingFallback final : public Voice {
public:
    void Speak(const char16_t* text, std::uint32_t, std::uint32_t*) override {
        ToUtf8(text, utf8_);
        Note(std::string("fallback ") + utf8_);
    }
    void Beep(std::uint32_t, std::uint32_t) override { Note("fallback beep"); }

private:
    Utf8Text utf8_ = {};
};

// One sentence, noted as it is handed to the voice and once it returns.
void Say(Voice& voice, const std::string& text) {
    std::u16string wide(text.begin(), text.end());
    Note("say " + text);
    voice.Speak(wide.c_str(), SPF_PURGEBEFORESPEAK, nullptr);
    Note("said " + text);
}

struct Line {
    double at;
    std::string what;
};

// What a child saw, in order.
struct Log {
    std::vector<Line> lines;
    std::vector<std::string>
        starts;  // the arguments of each start of the service, as Starting's script notes them

    // The first line from `from` on that starts with `what`; lines.size() if none.
    std::size_t Find(const std::string& what, std::size_t from = 0) const {
        while (from < lines.size() && lines[from].what.rfind(what, 0) != 0) ++from;
        return from;
    }
    bool Has(const std::string& what) const { return Find(what) < lines.size(); }
    double At(const std::string& what) const { return Has(what) ? lines[Find(what)].at : -1; }
    int Count(const std::string& what, std::size_t before = SIZE_MAX) const {
        int count = 0;
        for (std::size_t i = 0; i < lines.size() && i < before; ++i)
            count += lines[i].what.rfind(what, 0) == 0;
        return count;
    }
    int Fallbacks() const { return Count("fallback"); }
    // What the voice wrote to the journal, when the case gave it one.
    std::vector<std::string> journal;
    std::string Text() const {
        std::string text;
        for (const Line& line : lines)
            text += std::to_string(line.at - lines.front().at) + " " + line.what + "\n";
        return text;
    }
};

// How the service is started where none answers: the stand-in for
// `speech-dispatcher --spawn`, a shell script run with its arguments in
// "$@" and the case's folder in $CASE; and when the stand-in server begins
// to listen, counted from the voice's start (0: before it; none: never).
enum ScreenReader {
    kNoScreenReader,
    kOrcaAsOrca,    // a stand-in whose command line reads `orca`
    kOrcaAsPython,  // one that runs as a real Orca does: `python3 .../orca`
};

struct Starting {
    std::string script = "exit 1";  // as where the service may not be started
    std::optional<milliseconds> listens = milliseconds(0);
    ScreenReader screen_reader = kNoScreenReader;  // running with the case's runtime folder
    std::optional<milliseconds> stop_after;        // when the login ends, counted from the voice's start
    std::string address;                           // SPEECHD_ADDRESS, if not the stand-in server's
};

// Starts the voice on a stand-in server with `script`, then runs `body`,
// in a child; returns what it saw once it has ended. With `journal`, the
// child's standard error is the journal's stream, a file, and its lines
// come back with the server's address written "SOCKET".
Log RunCase(const ServiceBounds& bounds, const FakeSsip::Script& script,
            const std::function<void(Voice&, FakeSsip&)>& body, const Starting& starting = {},
            bool journal = false) {
    TempDir dir;
    const std::string socket = dir.path + "/ssip", record = dir.path + "/record",
                      journal_file = dir.path + "/journal";
    const std::string start = dir.path + "/speech-dispatcher";
    WriteFile(start, "#!/bin/sh\n" + starting.script + "\n");
    chmod(start.c_str(), 0755);
    // What libspeechd's own autospawn would run instead: never the voice's.
    WriteFile(dir.path + "/libspeechd-start", "#!/bin/sh\necho \"$0\" >>\"$CASE/wrong-start\"\nexit 1\n");
    chmod((dir.path + "/libspeechd-start").c_str(), 0755);
    Child child;
    child.Fork([&] {
        report = open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        struct stat stream {};
        const int err = journal ? open(journal_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600) : -1;
        if (err >= 0 && dup2(err, 2) == 2 && fstat(2, &stream) == 0)
            setenv("JOURNAL_STREAM",
                   (std::to_string(stream.st_dev) + ":" + std::to_string(stream.st_ino)).c_str(), 1);
        setenv("SPEECHD_ADDRESS",
               (starting.address.empty() ? "unix_socket:" + socket : starting.address).c_str(), 1);
        setenv("SPEECHD_CMD", (dir.path + "/libspeechd-start").c_str(), 1);
        setenv("CASE", dir.path.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
        Child orca;
        if (starting.screen_reader != kNoScreenReader) {
            std::vector<std::string> environment;
            for (char** variable = environ; *variable != nullptr; ++variable)
                environment.push_back(*variable);
            const std::string python = dir.path + "/bin/orca";
            std::filesystem::create_directories(dir.path + "/bin");
            WriteFile(python, "import time\ntime.sleep(60)\n");
            const bool as_orca = starting.screen_reader == kOrcaAsOrca;
            orca.Start({as_orca ? std::vector<std::string>{"bash", "-c", "exec -a orca sleep 60"}
                                : std::vector<std::string>{"python3", python},
                        environment});
            const std::string shown =
                as_orca ? std::string("orca") : "python3" + std::string(1, '\0') + python;
            Eventually([&] {
                return ReadFile("/proc/" + std::to_string(orca.pid) + "/cmdline").rfind(shown, 0) == 0;
            });
        }
        signal(SIGPIPE, SIG_IGN);  // as the program does
        FakeSsip server(socket, Note);
        std::thread later;
        if (starting.listens == milliseconds(0))
            server.Start(script);
        else if (starting.listens)
            later = std::thread([&] {
                std::this_thread::sleep_for(*starting.listens);
                server.Start(script);
            });
        // The login's end, as the session watch tells it: a descriptor
        // that becomes readable, and then the session found ended.
        int ended[2] = {-1, -1};
        std::thread logout;
        if (starting.stop_after) {
            if (pipe2(ended, O_CLOEXEC) != 0) return 4;
            logout = std::thread([&] {
                std::this_thread::sleep_for(*starting.stop_after);
                Note("login ended");
                (void)!write(ended[1], "x", 1);
            });
        }
        AudioOutput output;
        RecordingFallback fallback;
        Note("start");
        Voice* voice = StartSpeechService(output, &fallback, bounds, "en", start.c_str(),
                                          {ended[0], [] { return true; }});
        if (voice == nullptr) return 3;
        if (SpeechServiceConnected()) Note("service at start");
        body(*voice, server);
        if (later.joinable()) later.join();
        if (logout.joinable()) logout.join();
        Note("done");
        return 0;
    });
    const int status = child.Wait(seconds(90));
    Log log;
    std::istringstream in(ReadFile(record));
    for (Line line; in >> line.at && std::getline(in >> std::ws, line.what);) log.lines.push_back(line);
    std::istringstream journal_lines(ReadFile(journal_file));
    for (std::string line; std::getline(journal_lines, line);) {
        for (std::size_t at; (at = line.find(socket)) != std::string::npos;)
            line.replace(at, socket.size(), "SOCKET");
        log.journal.push_back(line);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
    EXPECT_TRUE(log.Has("done")) << log.Text();
    EXPECT_FALSE(log.Has("library close of a stream still read")) << log.Text();
    EXPECT_EQ(ReadFile(dir.path + "/wrong-start"), "") << "libspeechd's own start ran";
    std::istringstream runs(ReadFile(dir.path + "/runs"));
    for (std::string run; std::getline(runs, run);) log.starts.push_back(run);
    return log;
}

// Short bounds, for the cases that wait on one of them.
constexpr ServiceBounds kShort = {milliseconds(500), milliseconds(300), seconds(2), seconds(2)};

// A server that answers every command only after 0.4 s is busy, not hung:
// the program's own bounds wait for it.
TEST(ServiceVoice, ABusyServerIsWaitedFor) {
    FakeSsip::Script busy;
    busy.delay = milliseconds(400);
    const Log log =
        RunCase(kServiceBounds, busy, [](Voice& voice, FakeSsip&) { Say(voice, "Battery capacity OK."); });
    EXPECT_TRUE(log.Has("SPEAK Battery capacity OK.")) << log.Text();
    EXPECT_EQ(log.Fallbacks(), 0) << log.Text();
}

// A server killed in the middle of our sentence is left within a fraction
// of a second (the watchdog looks at the socket every tenth), the sentence
// said by the fallback; one started again speaks the next sentence, with
// the program's own bounds (so no minute's wait for a server that hung).
// The journal hears of each change of voice, with the address.
TEST(ServiceVoice, AKilledServerIsLeftAtOnceAndOneStartedAgainSpeaksTheNext) {
    FakeSsip::Script killed;
    killed.fates = {FakeSsip::kKilled};
    const Log log = RunCase(
        kServiceBounds, killed,
        [](Voice& voice, FakeSsip& server) {
            Say(voice, "Charging battery.");
            server.Start({});
            Say(voice, "Battery capacity is high.");
        },
        {}, true);
    EXPECT_EQ(
        log.journal,
        (std::vector<std::string>{
            "<6>speaking through the speech service at unix_socket:SOCKET",
            "<6>speaking with the embedded voice: the speech service stopped answering at unix_socket:SOCKET",
            "<6>speaking through the speech service at unix_socket:SOCKET"}));
    ASSERT_TRUE(log.Has("killed")) << log.Text();
    ASSERT_TRUE(log.Has("fallback Charging battery.")) << log.Text();
    EXPECT_LT(log.At("fallback Charging battery.") - log.At("killed"), 0.5) << log.Text();
    EXPECT_TRUE(log.Has("SPEAK Battery capacity is high.")) << log.Text();
    EXPECT_EQ(log.Fallbacks(), 1) << log.Text();
}

// The tone before a sentence that the service fails on still sounds, before
// the fallback says the sentence.
TEST(ServiceVoice, TheToneSoundsBeforeTheFallbackWhenTheServiceFailsOnItsSentence) {
    FakeSsip::Script hangs;
    hangs.fates = {FakeSsip::kHangs};
    const Log log = RunCase(kServiceBounds, hangs, [](Voice& voice, FakeSsip&) {
        voice.Beep(440, 125);
        Say(voice, "Battery Is 15% full.");
    });
    ASSERT_TRUE(log.Has("fallback Battery Is 15% full.")) << log.Text();
    EXPECT_EQ(log.Count("tone"), 1) << log.Text();
    EXPECT_LT(log.Find("tone"), log.Find("fallback Battery Is 15% full.")) << log.Text();
}

// The tone sounds once, when the service begins our blank (everyone
// ahead of us heard), or at its end where no beginning was seen; and its
// sentence is sent only after the pause that keeps the two apart (60 ms:
// at least 55 of them, however busy the machine, as a pause only grows).
struct ToneCase {
    const char* name;
    FakeSsip::Fate blank;
};

const ToneCase kToneCases[] = {
    {"the blank begun, then ended", FakeSsip::kSpoken},
    {"its beginning and end in one read", FakeSsip::kBegunAndEnded},
    {"its end with no beginning", FakeSsip::kEndedUnbegun},
};

TEST(ServiceVoice, TheToneSoundsOnceAndItsSentenceFollowsAfterAPause) {
    for (const ToneCase& test : kToneCases) {
        SCOPED_TRACE(test.name);
        FakeSsip::Script script;
        script.fates = {test.blank};
        const Log log = RunCase(kServiceBounds, script, [](Voice& voice, FakeSsip&) {
            voice.Beep(440, 125);
            Say(voice, "Battery Is 15% full.");
        });
        const std::size_t sent = log.Find("SPEAK Battery Is 15% full.");
        ASSERT_LT(sent, log.lines.size()) << log.Text();
        EXPECT_EQ(log.Count("tone"), 1) << log.Text();
        ASSERT_LT(log.Find("tone"), sent) << log.Text();
        EXPECT_GE(log.lines[sent].at - log.At("tone"), 0.055) << log.Text();
        EXPECT_EQ(log.Fallbacks(), 0) << log.Text();
    }
}

// A sentence the service keeps queued and never begins (a stuck module) is
// given up at the sentence bound and cancelled at the service, so that it
// is not said late when the module recovers; its tone is given up with it.
// The connection stays, and the next sentence is said by the service, with
// no tone, however long the program was idle in between.
TEST(ServiceVoice, AStaleSentenceIsCancelledAndTheNextIsSaidAsUsual) {
    FakeSsip::Script stuck;
    stuck.fates = {FakeSsip::kNeverBegun};
    const Log log = RunCase(kShort, stuck, [](Voice& voice, FakeSsip&) {
        voice.Beep(440, 125);
        Say(voice, "Battery Is 15% full.");
        std::this_thread::sleep_for(3 * kShort.reply);  // idle, past any command's bound
        Say(voice, "Battery capacity is low.");
    });
    const double waited = log.At("said Battery Is 15% full.") - log.At("say Battery Is 15% full.");
    EXPECT_GE(waited, std::chrono::duration<double>(kShort.sentence).count()) << log.Text();
    EXPECT_LT(waited, std::chrono::duration<double>(kShort.sentence).count() + 1.5) << log.Text();
    const std::size_t stale = log.Find("SPEAK"), next = log.Find("SPEAK", stale + 1);
    EXPECT_LT(log.Find("CANCEL", stale), log.Find("said Battery Is 15% full."))
        << "the stale sentence was not cancelled when given up\n"
        << log.Text();
    ASSERT_LT(next, log.lines.size()) << log.Text();
    EXPECT_EQ(log.lines[next].what, "SPEAK Battery capacity is low.");
    EXPECT_EQ(log.Count("connected"), 2) << "the probe and one connection\n" << log.Text();
    EXPECT_EQ(log.Count("tone"), 0) << log.Text();
    EXPECT_EQ(log.Fallbacks(), 0) << log.Text();
}

// However a sentence ends (said, cut off twice, as when someone wants
// silence, or given up as stale), nothing of it stays armed: the idle
// connection outlives every bound, and the next sentence is the service's.
struct EndingCase {
    const char* name;
    std::vector<FakeSsip::Fate> fates;
    int speaks;  // of the first sentence
};

const EndingCase kEndings[] = {
    {"said", {FakeSsip::kSpoken}, 1},
    {"cut off twice", {FakeSsip::kCut, FakeSsip::kCut}, 2},
    {"stale", {FakeSsip::kNeverBegun}, 1},
};

TEST(ServiceVoice, AfterASentenceEndsTheIdleConnectionStays) {
    for (const EndingCase& test : kEndings) {
        SCOPED_TRACE(test.name);
        FakeSsip::Script script;
        script.fates = test.fates;
        const Log log = RunCase(kShort, script, [](Voice& voice, FakeSsip&) {
            Say(voice, "Charging battery.");
            std::this_thread::sleep_for(kShort.sentence + 2 * kShort.reply);
            Say(voice, "Battery capacity is high.");
        });
        EXPECT_EQ(log.Count("SPEAK Charging battery."), test.speaks) << log.Text();
        EXPECT_TRUE(log.Has("SPEAK Battery capacity is high.")) << log.Text();
        EXPECT_EQ(log.Count("connected"), 2) << "the probe and one connection\n" << log.Text();
        EXPECT_EQ(log.Fallbacks(), 0) << log.Text();
    }
}

// A server that cannot speak our sentences is given up, and tried again
// only once `hung_retry` has passed: meanwhile each sentence goes straight
// to the fallback.
struct UnusableCase {
    const char* name;
    FakeSsip::Script script;
};

FakeSsip::Script OnlyDummy() {
    FakeSsip::Script script;
    script.modules = {"dummy"};
    return script;
}

FakeSsip::Script NeverAnswers() {
    FakeSsip::Script script;
    script.hung = true;
    return script;
}

const UnusableCase kUnusable[] = {
    {"a server with only the dummy module", OnlyDummy()},
    {"a server that accepts and never answers", NeverAnswers()},
};

TEST(ServiceVoice, AServiceThatCannotSpeakIsTriedAgainOnlyAfterAWhile) {
    for (const UnusableCase& test : kUnusable) {
        SCOPED_TRACE(test.name);
        const Log log = RunCase(kShort, test.script, [](Voice& voice, FakeSsip&) {
            Say(voice, "Charging battery.");
            Say(voice, "Battery capacity is high.");
            std::this_thread::sleep_for(kShort.hung_retry + kShort.reply);
            Say(voice, "Battery capacity OK.");
        });
        EXPECT_EQ(log.Fallbacks(), 3) << log.Text();
        const int at_start = log.Count("connected", log.Find("say Battery capacity OK."));
        EXPECT_GT(at_start, 0) << log.Text();
        EXPECT_EQ(log.Count("connected"), 2 * at_start) << "not tried once again\n" << log.Text();
    }
}

// The descriptors the process has open.
long OpenDescriptors() { return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}); }

// However the service fails, the voice leaves it with nothing open: after
// a round of a server started, failing on a sentence and killed, as many
// descriptors are open as before it (the library's reader thread closes
// its own copy of a connection cut, a moment later). The first round
// only brings the voice to a failed service; tried again at every sentence.
struct FailureCase {
    const char* name;
    bool server;  // one listens at the address
    FakeSsip::Script script;
};

FakeSsip::Script Fated(FakeSsip::Fate fate) {
    FakeSsip::Script script;
    script.fates = {fate};
    return script;
}

const FailureCase kFailures[] = {
    {"no server at the address", false, {}},
    {"a server with only the dummy module", true, OnlyDummy()},
    {"a server that accepts and never answers", true, NeverAnswers()},
    {"the server killed in the middle of a sentence", true, Fated(FakeSsip::kKilled)},
    {"the server hung in the middle of a sentence", true, Fated(FakeSsip::kHangs)},
};

TEST(ServiceVoice, EachFailureOfTheServiceLeavesNoDescriptorOpen) {
    ServiceBounds bounds = kShort;
    bounds.hung_retry = milliseconds(0);
    for (const FailureCase& test : kFailures) {
        SCOPED_TRACE(test.name);
        const Log log = RunCase(bounds, test.script, [&](Voice& voice, FakeSsip& server) {
            for (int round = 0; round < 3; ++round) {
                const long before = OpenDescriptors();
                if (test.server)
                    server.Start(test.script);
                else
                    server.Kill();
                Say(voice, "Charging battery.");
                server.Kill();
                if (round > 0 && !Eventually([&] { return OpenDescriptors() <= before; }, seconds(5)))
                    Note("left open: " + std::to_string(OpenDescriptors() - before));
            }
        });
        EXPECT_FALSE(log.Has("left open")) << log.Text();
        EXPECT_EQ(log.Fallbacks(), 3) << log.Text();
    }
}

// A server that accepted and never answered costs each sentence that
// tries it the reply bound (2 s) before the fallback speaks it: it is
// tried at most once a minute.
TEST(ServiceVoice, AHungServerIsTriedAtMostOnceAMinute) {
    EXPECT_GE(kServiceBounds.hung_retry, std::chrono::minutes(1));
}

// Where no server answers, the voice starts the service as its clients do
// (`speech-dispatcher --spawn` at the address), bounded as a command is: a
// server started, or being started by another client (the screen reader
// won the race), speaks; a start refused (DisableAutoSpawn) is as no
// service, and one that hangs is killed at the reply bound, as a server
// that hung; either is made again only once `hung_retry` has passed.
struct StartCase {
    const char* name;
    const char* script;  // after it has noted its arguments
    std::optional<milliseconds> listens;
    ScreenReader screen_reader;
    int starts;   // the service started so many times, for three sentences, the last after `hung_retry`
    bool spoken;  // every sentence by the service (else every one by the fallback)
    double most;  // seconds the voice's start may take, at most
};

// kShort's reply bound is 0.5 s.
const StartCase kStartCases[] = {
    {"started", "sleep 0.3; exit 0", milliseconds(100), kNoScreenReader, 1, true, 0.5 + 0.5 + 0.3},
    {"another client starting it",
     "echo '[Sun Jan  3 01:07:28 2027 : 186697] speechd: Speech Dispatcher already running.' >&2; exit 1",
     milliseconds(300), kNoScreenReader, 1, true, 0.5 + 0.3},
    // Its own start would find ours under way and give up speaking: none.
    {"Orca running, its server not yet listening", "exit 0", milliseconds(300), kOrcaAsOrca, 0, true,
     0.5 + 0.3},
    {"Orca running as python3 .../orca, its server not yet listening", "exit 0", milliseconds(300),
     kOrcaAsPython, 0, true, 0.5 + 0.3},
    // Waited for as long as a start may take, then started as usual.
    {"Orca running and no server at all", "exit 1", std::nullopt, kOrcaAsOrca, 2, false, 0.5 + 0.5 + 0.3},
    // As a start that hung: not made again at the next sentence.
    {"another client starting it, its server never listening",
     "echo 'speechd: Speech Dispatcher already running.' >&2; exit 1", std::nullopt, kNoScreenReader, 2,
     false, 0.5 + 0.3},
    {"refused", "echo 'speechd: Autospawn requested but disabled in configuration' >&2; exit 1", std::nullopt,
     kNoScreenReader, 2, false, 0.25},
    {"hanging", "echo $$ >\"$CASE/pid\"; exec sleep 60", std::nullopt, kNoScreenReader, 2, false, 0.5 + 0.3},
};

TEST(ServiceVoice, WhereNoServerAnswersTheServiceIsStartedAsItsClientsStartIt) {
    for (const StartCase& test : kStartCases) {
        SCOPED_TRACE(test.name);
        Starting starting;
        starting.script = std::string("echo \"$*\" >>\"$CASE/runs\"\n") + test.script;
        starting.listens = test.listens;
        starting.screen_reader = test.screen_reader;
        const Log log = RunCase(
            kShort, {},
            [](Voice& voice, FakeSsip&) {
                Say(voice, "Charging battery.");
                Say(voice, "Battery capacity is high.");
                // A start killed is not left behind, not even as a zombie.
                const std::string pid = ReadFile(std::string(getenv("CASE")) + "/pid");
                if (!pid.empty())
                    Note(kill(std::stoi(pid), 0) != 0 && errno == ESRCH ? "start gone" : "start left");
                std::this_thread::sleep_for(kShort.hung_retry);
                Say(voice, "Battery capacity OK.");
            },
            starting);
        const double took = log.At("say Charging battery.") - log.At("start");
        EXPECT_LT(took, test.most) << log.Text();
        ASSERT_EQ(log.starts.size(), static_cast<std::size_t>(test.starts)) << log.Text();
        for (const std::string& start : log.starts) {
            EXPECT_EQ(start.rfind("--spawn --communication-method unix_socket --socket-path /", 0), 0u)
                << start;
            EXPECT_EQ(start.substr(start.size() - 5), "/ssip") << start;
        }
        for (const char* text : {"Charging battery.", "Battery capacity is high.", "Battery capacity OK."})
            EXPECT_EQ(log.Has(std::string("SPEAK ") + text), test.spoken) << text << "\n" << log.Text();
        EXPECT_EQ(log.Fallbacks(), test.spoken ? 0 : 3) << log.Text();
        EXPECT_FALSE(log.Has("start left")) << log.Text();
        if (std::string(test.name) == "hanging") {
            EXPECT_GE(took, 0.45) << log.Text();  // waited, to the bound
            EXPECT_TRUE(log.Has("start gone")) << log.Text();
        }
    }
}

// Whether a process has ended (and been reaped, or is a zombie).
bool Gone(const std::string& pid) {
    if (pid.empty()) return false;
    const std::string stat = ReadFile("/proc/" + std::to_string(std::stoi(pid)) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
}

// A stand-in start of the service as speech-dispatcher's is: a module
// started in the start's process group, and the server, which leaves it
// for a session of its own with the start's arguments; the start ends
// once the server listens.
constexpr const char* kStartsAServer =
    "if [ \"$1\" = --serve ]; then echo $$ >\"$CASE/server\"; sleep 60; exit 0; fi\n"
    "echo \"$*\" >>\"$CASE/runs\"\n"
    "sleep 60 & echo $! >\"$CASE/module\"\n"
    "setsid \"$0\" --serve \"$@\" &\n"
    "sleep 0.2; exit 0\n";

// A server the program started is used once it has begun and ended a
// blank of ours (so its very first sentence goes through it, with no
// word of the embedded voice, its set-up or the journal); one that does
// not within the reply bound (its audio output failed: begun, never
// ended) is ended at once with its module, every sentence goes to the
// embedded voice and none of them to the server, and it is started again
// only once `hung_retry` has passed.
struct PlayCase {
    const char* name;
    FakeSsip::Fate blank;
    bool plays;
};

const PlayCase kPlayCases[] = {
    {"plays its blank", FakeSsip::kSpoken, true},
    {"begins its blank and never ends it", FakeSsip::kBegunNeverEnded, false},
    {"never begins its blank", FakeSsip::kNeverBegun, false},
};

TEST(ServiceVoice, AServerItStartedIsUsedOnceItHasPlayedABlankOfOurs) {
    for (const PlayCase& test : kPlayCases) {
        SCOPED_TRACE(test.name);
        Starting starting;
        starting.script = kStartsAServer;
        starting.listens = milliseconds(100);
        FakeSsip::Script script;
        script.fates = {test.blank};
        const Log log = RunCase(
            kShort, script,
            [](Voice& voice, FakeSsip& server) {
                const std::string folder = getenv("CASE");
                // A kill takes a moment to show.
                const auto gone = [&](const char* file) {
                    return Eventually([&] { return Gone(ReadFile(folder + file)); }, milliseconds(500),
                                      milliseconds(10));
                };
                Note(gone("/module") ? "module gone" : "module runs");
                Note(gone("/server") ? "server gone" : "server runs");
                // The stand-in's socket goes with the process it stands for.
                if (Gone(ReadFile(folder + "/server"))) server.Kill();
                Say(voice, "Charging battery.");
                Say(voice, "Battery capacity is high.");
                std::this_thread::sleep_for(kShort.hung_retry);
                Say(voice, "Battery capacity OK.");
                // What is left of ours ends with the case.
                for (const char* file : {"/module", "/server"}) {
                    const std::string pid = ReadFile(folder + file);
                    if (!pid.empty()) kill(-std::stoi(pid), SIGKILL), kill(std::stoi(pid), SIGKILL);
                }
            },
            starting, true);
        const double took = log.At("say Charging battery.") - log.At("start");
        EXPECT_LT(took, 0.5 + 0.5 + 0.5) << log.Text();
        EXPECT_LT(log.Find("SPEAK  "), log.Find("SPEAK Charging battery.")) << "the blank first\n"
                                                                            << log.Text();
        if (test.plays) {
            EXPECT_TRUE(log.Has("service at start")) << log.Text();
            EXPECT_EQ(log.journal, std::vector<std::string>{"<6>speaking through the speech service at "
                                                            "unix_socket:SOCKET"});
            EXPECT_EQ(log.Fallbacks(), 0) << log.Text();
            EXPECT_TRUE(log.Has("module runs")) << log.Text();
            EXPECT_TRUE(log.Has("server runs")) << log.Text();
            EXPECT_EQ(log.starts.size(), 1u) << log.Text();
            continue;
        }
        EXPECT_FALSE(log.Has("service at start")) << log.Text();
        EXPECT_EQ(log.journal,
                  std::vector<std::string>{"<6>speaking with the embedded voice: the speech service "
                                           "it started played nothing at unix_socket:SOCKET"});
        EXPECT_EQ(log.Fallbacks(), 3) << log.Text();
        EXPECT_FALSE(log.Has("SPEAK Charging battery.")) << "heard twice\n" << log.Text();
        EXPECT_FALSE(log.Has("SPEAK Battery")) << log.Text();
        EXPECT_TRUE(log.Has("module gone")) << log.Text();
        EXPECT_TRUE(log.Has("server gone")) << log.Text();
        EXPECT_EQ(log.starts.size(), 2u) << log.Text();
    }
}

// The login's end cuts every wait short, within a fraction of a second:
// a sentence waiting behind others' speech (ours cancelled at the
// service, so that it is not said after we have gone), a start of the
// service that hangs, the wait for Orca's own server and a server of
// ours that has not yet played; and nothing more is said by either voice.
struct StopCase {
    const char* name;
    const char* script;
    std::optional<milliseconds> listens;
    ScreenReader screen_reader;
    FakeSsip::Fate first;  // of the first message
};

const StopCase kStopCases[] = {
    {"a sentence waiting behind others' speech", "exit 1", milliseconds(0), kNoScreenReader,
     FakeSsip::kNeverBegun},
    {"a start of the service that hangs", "exec sleep 60", std::nullopt, kNoScreenReader, FakeSsip::kSpoken},
    {"the wait for Orca's own server", "exit 1", std::nullopt, kOrcaAsOrca, FakeSsip::kSpoken},
    {"a server it started, not yet heard", kStartsAServer, milliseconds(100), kNoScreenReader,
     FakeSsip::kBegunNeverEnded},
};

TEST(ServiceVoice, TheLoginsEndCutsEveryWaitShort) {
    for (const StopCase& test : kStopCases) {
        SCOPED_TRACE(test.name);
        Starting starting;
        starting.script = test.script;
        starting.listens = test.listens;
        starting.screen_reader = test.screen_reader;
        starting.stop_after = milliseconds(400);
        FakeSsip::Script script;
        script.fates = {test.first};
        const Log log = RunCase(
            kServiceBounds, script,
            [](Voice& voice, FakeSsip&) {
                Say(voice, "Charging battery.");
                voice.Beep(440, 125);
                Say(voice, "Battery Is 15% full.");
                const std::string folder = getenv("CASE");
                Note(Eventually([&] { return Gone(ReadFile(folder + "/server")); }, milliseconds(500),
                                milliseconds(10))
                         ? "server gone"
                         : "server runs");
            },
            starting);
        ASSERT_TRUE(log.Has("login ended")) << log.Text();
        EXPECT_LT(log.At("said Battery Is 15% full.") - log.At("login ended"), 0.5) << log.Text();
        EXPECT_EQ(log.Fallbacks(), 0) << log.Text();
        EXPECT_EQ(log.Count("tone"), 0) << log.Text();
        EXPECT_FALSE(log.Has("SPEAK Battery Is 15% full.")) << log.Text();
        if (test.listens == milliseconds(0)) {
            EXPECT_LT(log.Find("SPEAK Charging battery."), log.lines.size()) << log.Text();
            EXPECT_LT(log.Find("CANCEL self", log.Find("SPEAK Charging battery.")), log.lines.size())
                << "ours left queued\n"
                << log.Text();
        }
        if (test.script == kStartsAServer) {
            EXPECT_TRUE(log.Has("server gone")) << log.Text();
        }
    }
}

// A server killed between sentences and started again by another client
// (the screen reader's library, say) speaks the next sentence: the cut
// connection is found before the sentence is sent, and the embedded
// voice never speaks.
TEST(ServiceVoice, AServerKilledAndStartedAgainByAnotherClientSpeaksTheNextSentence) {
    const Log log = RunCase(
        kServiceBounds, {},
        [](Voice& voice, FakeSsip& server) {
            Say(voice, "Charging battery.");
            server.Kill();
            server.Start({});
            Say(voice, "Battery capacity is high.");
        },
        {}, true);
    EXPECT_TRUE(log.Has("SPEAK Battery capacity is high.")) << log.Text();
    EXPECT_EQ(log.Fallbacks(), 0) << log.Text();
    EXPECT_EQ(log.journal,
              std::vector<std::string>{"<6>speaking through the speech service at unix_socket:SOCKET"});
}

// An address on the loopback (inet_socket:127.0.0.1:PORT) is this
// machine's: where none answers there, the service is started at that
// port.
TEST(ServiceVoice, WhereNoneAnswersOnTheLoopbackTheServiceIsStartedThere) {
    const int port = 20000 + getpid() % 20000;  // nothing listens there: the start is refused
    Starting starting;
    starting.script = "echo \"$*\" >>\"$CASE/runs\"\nexit 1";
    starting.address = "inet_socket:127.0.0.1:" + std::to_string(port);
    const Log log = RunCase(
        kShort, {}, [](Voice& voice, FakeSsip&) { Say(voice, "Charging battery."); }, starting);
    EXPECT_EQ(log.starts, std::vector<std::string>{"--spawn --communication-method inet_socket --port " +
                                                   std::to_string(port)});
    EXPECT_EQ(log.Fallbacks(), 1) << log.Text();
}

// The child's address space (VmSize), its mappings and its resident memory (VmRSS), noted.
void NoteMemory(int after) {
    std::istringstream status(ReadFile("/proc/self/status"));
    long size = 0, resident = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) size = std::stol(line.substr(7));
        if (line.rfind("VmRSS:", 0) == 0) resident = std::stol(line.substr(6));
    }
    const std::string maps = ReadFile("/proc/self/maps");
    Note("memory after " + std::to_string(after) + " " + std::to_string(size) + " " +
         std::to_string(std::count(maps.begin(), maps.end(), '\n')) + " " + std::to_string(resident));
}

// A service that comes and goes (a screen reader quitting, an idle
// timeout, a crash) costs nothing that lasts: after 1,000 reconnections
// the address space, the mappings and the resident memory are where they
// were after 10. Each round the server is killed between sentences, the
// next sentence finds it gone and goes to the fallback, and the server
// started again is connected to (by the tone, which connects and says
// nothing yet).
TEST(ServiceVoice, AThousandReconnectionsLeaveNothingBehind) {
    const Log log = RunCase(kServiceBounds, {}, [](Voice& voice, FakeSsip& server) {
        for (int round = 1; round <= 1000; ++round) {
            server.Kill();
            Say(voice, "Charging battery.");
            server.Start({});
            voice.Beep(440, 125);
            if (round == 10 || round == 1000) NoteMemory(round);
        }
    });
    EXPECT_EQ(log.Fallbacks(), 1000);
    EXPECT_EQ(log.Count("connected"), 2 * 1001) << "a probe and a connection each time";
    std::istringstream at10(log.lines[log.Find("memory after 10")].what.substr(16));
    std::istringstream at1000(log.lines[log.Find("memory after 1000")].what.substr(18));
    long size[2], maps[2], resident[2];
    at10 >> size[0] >> maps[0] >> resident[0];
    at1000 >> size[1] >> maps[1] >> resident[1];
    std::printf(
        "after 10 and 1000 reconnections: VmSize %ld and %ld kB, %ld and %ld mappings, VmRSS %ld and %ld "
        "kB\n",
        size[0], size[1], maps[0], maps[1], resident[0], resident[1]);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator keeps what is freed a while (its
    // quarantine) and maps more as it goes: growth of its own, most of all
    // in resident memory. A reader thread's stack kept would still show,
    // 8 MB and two mappings at a time.
    const long size_slack = 16 * 1024, maps_slack = 64;
#else
    const long size_slack = 0, maps_slack = 0;
    EXPECT_LE(resident[1], resident[0] + 256) << "kB";
#endif
    EXPECT_LE(size[1], size[0] + size_slack) << "kB";
    EXPECT_LE(maps[1], maps[0] + maps_slack);
}

// The program's sentence bound: long enough for others' speech ahead of
// ours (a paragraph or two, a minute even at the slowest rate), short
// enough that a stale sentence is not said minutes late.
TEST(ServiceVoice, TheProgramsSentenceBoundIsAFewMinutes) {
    EXPECT_GE(kServiceBounds.sentence, std::chrono::minutes(1));
    EXPECT_LE(kServiceBounds.sentence, std::chrono::minutes(3));
}

}  // namespace
}  // namespace voltiphon::test
