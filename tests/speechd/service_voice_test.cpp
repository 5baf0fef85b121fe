// The speech-service voice against a stand-in server (fake_ssip.h) that is
// busy, stuck, hung or killed on cue, with the bounds a case needs: each
// case runs in a child process of its own (the voice is one per process),
// where its fallback voice and the tone (pcaudiolib's device, wrapped at
// link time) are recorded, and so is the library's own close. What the child saw comes back as timed lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libspeechd.h>
#include <pcaudiolib/audio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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
// The library's own close, which the voice must never call on a connection
// it gives up: it cancels the reader thread and closes the stream unless
// that thread has closed it already, with no lock between the two, and
// destroys locks that thread may still be waiting on. What that does
// depends on a race, so the call itself is what is seen.
void __real_spd_close(SPDConnection* connection);
void __wrap_spd_close(SPDConnection* connection) {
    voltiphon::test::Note("library close");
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

// Starts the voice on a stand-in server with `script`, then runs `body`,
// in a child; returns what it saw once it has ended. With `journal`, the
// child's standard error is the journal's stream, a file, and its lines
// come back with the server's address written "SOCKET".
Log RunCase(const ServiceBounds& bounds, const FakeSsip::Script& script,
            const std::function<void(Voice&, FakeSsip&)>& body, bool journal = false) {
    TempDir dir;
    const std::string socket = dir.path + "/ssip", record = dir.path + "/record",
                      journal_file = dir.path + "/journal";
    Child child;
    child.Fork([&] {
        report = open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        struct stat stream {};
        const int err = journal ? open(journal_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600) : -1;
        if (err >= 0 && dup2(err, 2) == 2 && fstat(2, &stream) == 0)
            setenv("JOURNAL_STREAM",
                   (std::to_string(stream.st_dev) + ":" + std::to_string(stream.st_ino)).c_str(), 1);
        setenv("SPEECHD_ADDRESS", ("unix_socket:" + socket).c_str(), 1);
        FakeSsip server(socket, Note);
        server.Start(script);
        AudioOutput output;
        RecordingFallback fallback;
        Voice* voice = StartSpeechService(output, &fallback, bounds);
        if (voice == nullptr) return 3;
        body(*voice, server);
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
    EXPECT_FALSE(log.Has("library close")) << log.Text();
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
        true);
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

// The program's sentence bound: long enough for others' speech ahead of
// ours (a paragraph or two, a minute even at the slowest rate), short
// enough that a stale sentence is not said minutes late.
TEST(ServiceVoice, TheProgramsSentenceBoundIsAFewMinutes) {
    EXPECT_GE(kServiceBounds.sentence, std::chrono::minutes(1));
    EXPECT_LE(kServiceBounds.sentence, std::chrono::minutes(3));
}

}  // namespace
}  // namespace voltiphon::test
