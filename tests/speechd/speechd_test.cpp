// The native program on a simulated battery (a tmpfs over
// /sys/class/power_supply in a private mount namespace, so root only),
// speaking through a speech-dispatcher of the test's own. Both play into a
// PulseAudio of the test's own: the program's output is the left channel
// of one null sink, the server's the right, so that one recording of its
// monitor shows who spoke, and in which order, on one time line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/audio_output.h"
#include "platform/linux/speech_service.h"
#include "tests/linux/test_support.h"
#include "tests/speechd/speech_world.h"

namespace voltiphon::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A fresh simulated machine with these supplies.
void Supply(const Writes& writes) {
    ClearSupplies();
    WriteSupplies(writes);
}

// A table row's name as gtest takes it, so that each row is a test of its
// own ("no server at the address": .../no_server_at_the_address).
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}
// And printed by that name, in CTest's name of it and in failures.
template <typename Case>
auto operator<<(std::ostream& out, const Case& test) -> decltype(test.name, out) {
    return out << test.name;
}

// A small SSIP client on the server's socket: the stand-in screen reader,
// and the measure of how long the server takes to say a text alone.
struct Ssip {
    int fd = -1;
    std::string pending;
    std::deque<std::string> early;  // events read before a command's reply
    explicit Ssip(const std::string& socket) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        std::strncpy(name.sun_path, socket.c_str(), sizeof name.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&name), sizeof name) != 0) {
            close(fd);
            fd = -1;
            return;
        }
        for (const char* command : {"SET SELF CLIENT_NAME root:orca:test", "SET SELF PRIORITY MESSAGE",
                                    "SET SELF LANGUAGE en", "SET SELF NOTIFICATION ALL on"})
            Command(command);
    }
    ~Ssip() {
        if (fd >= 0) close(fd);
    }
    // One reply or event: its lines up to the one with a space after the code.
    std::string Reply() {
        std::string reply;
        for (;;) {
            const std::size_t line = pending.find("\r\n");
            if (line != std::string::npos) {
                reply += pending.substr(0, line + 2);
                const bool last = line >= 4 && pending[3] == ' ';
                pending.erase(0, line + 2);
                if (last) return reply;
                continue;
            }
            char buffer[512];
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return reply + "(closed)";
            pending.append(buffer, static_cast<std::size_t>(got));
        }
    }
    // A command's reply. An event may come before it (on a busy machine
    // the server can report a message begun before it has answered the
    // SPEAK that queued it): such events are kept for Event.
    std::string Command(const std::string& line) {
        const std::string text = line + "\r\n";
        send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        for (;;) {
            std::string reply = Reply();
            if (reply[0] != '7') return reply;
            early.push_back(std::move(reply));
        }
    }
    // Queues a text; returns its message id (as the server writes it).
    std::string Speak(const std::string& text) {
        Command("SPEAK");
        const std::string reply = Command(text + "\r\n.");
        return reply.substr(4, reply.find("\r\n") - 4);
    }
    // The next event about the message: "701" begun, "702" ended, "703" cancelled.
    std::string Event(const std::string& id) {
        for (;;) {
            std::string event;
            if (early.empty()) {
                event = Reply();
            } else {
                event = std::move(early.front());
                early.pop_front();
            }
            if (event.find("(closed)") != std::string::npos) return "closed";
            if (event.compare(4, id.size() + 2, id + "\r\n") == 0) return event.substr(0, 3);
        }
    }
};

// Seconds of sound the server makes for a text said alone, after a pause;
// and, when asked, how long after it was queued its sound began.
double AloneSound(World& world, const std::string& text, double* start = nullptr) {
    Ssip client(world.Socket());
    const double from = world.Position();
    const std::string id = client.Speak(text);
    while (client.Event(id) == "701") {
    }
    // The recording may be behind the server's events on a busy machine:
    // its sound first, then its end.
    Eventually([&] { return world.Sound(1, from) > 0 && world.Quiet(0.5); });
    if (start != nullptr) *start = world.FirstSound(1, from).first - from;
    return world.Sound(1, from);
}

// One change of the simulated battery and what the program says after it.
struct Step {
    Writes writes;
    std::vector<std::string> said;
};

const Step kDischarge[] = {
    {{}, {"Voltiphon started.\n", "Charging battery.", "Battery capacity is high."}},
    {{{"AC/online", "0"}, {"BAT0/status", "Discharging"}},
     {"Not charging battery.", "Battery capacity is high."}},
    {{{"BAT0/capacity", "75"}}, {"Battery Is 75% full."}},
    {{{"BAT0/capacity", "66"}}, {"Battery capacity OK."}},
    {{{"BAT0/capacity", "50"}}, {"Battery Is 50% full."}},
    {{{"BAT0/capacity", "32"}}, {"Battery capacity is low."}},
    {{{"BAT0/capacity", "25"}}, {"Battery Is 25% full."}},
    {{{"BAT0/capacity", "15"}}, {"Battery Is 15% full."}},  // after the tone
    {{{"AC/online", "1"}, {"BAT0/status", "Charging"}}, {"Charging battery.", "Battery capacity is low."}},
};

// What the program sends the service for a text, each at MESSAGE
// priority: its words (no line feed), and before the one after the tone
// the blank whose beginning gives the program the floor for the tone.
std::string Words(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}
std::vector<std::string> Sent(const std::string& text) {
    if (text == "Battery Is 15% full.") return {"  @2", text + " @2"};
    return {Words(text) + " @2"};
}

// The pause the voice makes between the tone and its text (60 ms), as the
// recording shows it: 40 ms at least, its 10 ms steps blurring each end. A
// busy machine only makes it longer.
constexpr double kAfterTone = 0.04;

TEST(SpeechService, SpeaksTheDischargeWholeAndInOrderWithTheToneOnTheProgramsOutput) {
    World world;
    world.StartPulse();
    world.StartServer(kEspeak);
    std::vector<std::string> expected;
    for (const Step& step : kDischarge)
        for (const std::string& text : step.said)
            for (const std::string& sent : Sent(text)) expected.push_back(sent);

    // How much sound each text makes said alone by the same server.
    std::vector<double> alone;
    for (const Step& step : kDischarge) {
        alone.push_back(0);
        for (const std::string& text : step.said) alone.back() += AloneSound(world, text);
    }
    const std::size_t before = world.Queued().size();

    Supply(kLaptop);
    std::size_t said = before;
    for (std::size_t i = 0; i < std::size(kDischarge); ++i) {
        const Step& step = kDischarge[i];
        SCOPED_TRACE(step.said.front());
        const double from = world.Position();
        WriteSupplies(step.writes);
        if (i == 0) world.StartProgram();
        said += step.said.size();
        ASSERT_TRUE(Eventually([&] {
            return world.Queued().size() >= said && world.Sound(1, from) > 0 && world.Quiet(1.0);
        })) << "still waiting; the server queued "
            << world.Queued().size() - before;
        // Heard whole: as much sound as the texts make alone.
        EXPECT_GT(world.Sound(1, from), 0.85 * alone[i]);
        EXPECT_LT(world.Sound(1, from), 1.15 * alone[i]);
        const double tone = world.Sound(0, from);
        if (step.said.front() != "Battery Is 15% full.") {
            EXPECT_EQ(tone, 0) << "the program's own output spoke";
            continue;
        }
        // The tone alone on the program's output, over before the text begins.
        const auto [tone_begin, tone_end] = world.FirstSound(0, from);
        const auto [text_begin, text_end] = world.FirstSound(1, from);
        EXPECT_GT(tone, 0.08);
        EXPECT_LT(tone, 0.2);
        EXPECT_GT(tone_begin, 0);
        EXPECT_GE(text_begin - tone_end, kAfterTone) << "no pause between the tone and its text";
    }
    const std::vector<std::string> queued = world.Queued();
    EXPECT_EQ(std::vector<std::string>(queued.begin() + static_cast<long>(before), queued.end()), expected);

    world.program.Stop();
    EXPECT_EQ(ReadFile(world.Path("program.out")), "");
    EXPECT_EQ(ReadFile(world.Path("program.err")), "");
}

// The texts of start-up on a laptop on line power.
const std::vector<std::string> kStartUp = {"Voltiphon started.\n", "Charging battery.",
                                           "Battery capacity is high."};

// A screen reader speaking (at MESSAGE priority, as Orca does) when the
// program starts: it is not cut off, and the program's texts follow it whole.
TEST(SpeechService, TheScreenReaderIsNotCutOffAndTheAnnouncementFollowsWhole) {
    World world;
    world.StartPulse();
    world.StartServer(kEspeak);
    double alone = 0;
    for (const std::string& text : kStartUp) alone += AloneSound(world, text);

    Ssip reader(world.Socket());
    const std::string id = reader.Speak(
        "This stands in for a screen reader that reads a long paragraph aloud, so that the battery "
        "announcement arrives while it is still speaking.");
    ASSERT_EQ(reader.Event(id), "701");
    const double from = world.Position();
    Supply(kLaptop);
    world.StartProgram();
    EXPECT_EQ(reader.Event(id), "702") << "the screen reader was cut off";
    const double after = world.Position();
    std::vector<std::string> queued = world.Queued();
    ASSERT_FALSE(queued.empty());
    EXPECT_EQ(queued.back(), "Voltiphon started. @2") << "the greeting came after the screen reader";

    ASSERT_TRUE(Eventually([&] { return world.Sound(1, after) > 0 && world.Quiet(1.5); }));
    EXPECT_EQ(world.Sound(0, from), 0) << "the embedded voice spoke over the screen reader";
    EXPECT_GT(world.Sound(1, after), 0.85 * alone);
    EXPECT_LT(world.Sound(1, after), 1.15 * alone);
    EXPECT_EQ(ReadFile(world.Path("program.err")), "");
}

// The user's language is German: the texts are English, and so must be
// the voice the service says them in.
TEST(SpeechService, SpeaksEnglishWhereTheUsersLanguageIsAnother) {
    World world;
    world.StartPulse();
    world.StartServer({kEspeak.modules, "DefaultLanguage \"de\"\n"});
    Supply(kLaptop);
    world.StartProgram();
    ASSERT_TRUE(Eventually([&] {
        return world.Queued().size() >= kStartUp.size() && world.Sound(1, 0) > 0 && world.Quiet(1.5);
    }));
    EXPECT_EQ(world.Queued(), (std::vector<std::string>{"Voltiphon started. @2", "Charging battery. @2",
                                                        "Battery capacity is high. @2"}));
    EXPECT_GT(world.Sound(1, 0), 2.0);
    EXPECT_EQ(world.Sound(0, 0), 0) << "the embedded voice spoke";
    // The server hands the module its settings with each message.
    const std::string log = ReadFile(world.Log());
    int english = 0;
    for (std::size_t at = log.find("\nlanguage=", log.find("Queueing message |")); at != std::string::npos;
         at = log.find("\nlanguage=", at + 1)) {
        EXPECT_EQ(log.compare(at, 13, "\nlanguage=en\n"), 0) << log.substr(at, 20);
        ++english;
    }
    EXPECT_GE(english, 3);
    world.program.Stop();
    EXPECT_EQ(ReadFile(world.Path("program.out")) + ReadFile(world.Path("program.err")), "");
}

// The voice itself, in a child process of its own: an empty text is not
// sent (libspeechd refuses it, and the connection is wedged after that),
// so the next text is said by the service, promptly.
TEST(SpeechService, TheVoiceSendsNoEmptyText) {
    World world;
    world.StartPulse();
    world.StartServer(kEspeak);
    Child run;
    run.Fork([&] {
        setenv("SPEECHD_ADDRESS", ("unix_socket:" + world.Socket()).c_str(), 1);
        AudioOutput output;
        Voice* voice = StartSpeechService(output, nullptr, kServiceBounds);
        if (voice == nullptr) return 3;
        voice->Speak(u"", SPF_PURGEBEFORESPEAK, nullptr);
        voice->Speak(u"Battery capacity OK.", SPF_PURGEBEFORESPEAK, nullptr);
        return 0;
    });
    const int status = run.Wait(seconds(15));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(world.Queued(), std::vector<std::string>{"Battery capacity OK. @2"});
    EXPECT_GT(world.Sound(1, 0), 0.5);
}

// Where the service cannot be had, or fails mid-sentence, the embedded
// voice says everything on the program's own output, and nothing is printed.
// When the server is made to fail.
enum When { kNever, kBeforeStart, kMidSentence, kBetweenSentences };

struct FallbackCase {
    const char* name;
    const char* modules;  // the server's; null: no server at the address
    int signal;           // sent to the server
    When when;
    double take_over;  // seconds from then until the embedded voice speaks, at most
};

// A waiting sentence asks every 3 s whether the service still answers, and
// waits 2 s for the answer; and a margin.
constexpr double kUnanswered = 3 + 2 + 1.5;

const FallbackCase kFallbacks[] = {
    {"no server at the address", nullptr, 0, kNever, 3},
    {"a server with only the dummy module",
     "AddModule \"dummy\" \"sd_dummy\" \"\"\nDefaultModule \"dummy\"\n", 0, kNever, 3},
    // Connecting is bounded (2 s): a server that accepts and never answers.
    {"a server stopped before the program starts", kEspeak.modules, SIGSTOP, kBeforeStart, 2 + 3},
    {"the server killed in the middle of a sentence", kEspeak.modules, SIGKILL, kMidSentence, 1.5},
    {"the server stopped in the middle of a sentence", kEspeak.modules, SIGSTOP, kMidSentence, kUnanswered},
    // The next text goes to a closed socket: no SIGPIPE.
    {"the server killed between sentences", kEspeak.modules, SIGKILL, kBetweenSentences, 3},
};

using Fallback = testing::TestWithParam<FallbackCase>;
TEST_P(Fallback, FallsBackToTheEmbeddedVoice) {
    const FallbackCase& test = GetParam();
    World world;
    world.StartPulse();
    if (test.modules != nullptr) world.StartServer({test.modules, ""});
    Supply(kLaptop);
    const double from = world.Position();
    if (test.when == kBeforeStart) kill(world.server.pid, test.signal);
    world.StartProgram();
    double failed = from;
    if (test.when == kMidSentence) {
        ASSERT_TRUE(Eventually([&] { return world.Sound(1, from) > 0.2; }));
        kill(world.server.pid, test.signal);
        failed = world.Position();
    }
    if (test.when == kBetweenSentences) {
        ASSERT_TRUE(Eventually([&] { return world.Sound(1, from) > 2.0 && world.Quiet(1.5); }));
        kill(world.server.pid, test.signal);
        failed = world.Position();
    } else {
        ASSERT_TRUE(Eventually([&] { return world.Sound(0, from) > 0 && world.Quiet(1.5); }));
        EXPECT_LT(world.FirstSound(0, from).first - failed, test.take_over);
        EXPECT_GT(world.Sound(0, from), 2.4) << "the start-up texts, whole";
        EXPECT_EQ(world.Sound(1, failed + 0.3), 0) << "the service spoke on";
    }

    // The rest of the run too, without waiting on the server again.
    const double unplugged = world.Position();
    WriteSupplies({{"AC/online", "0"}, {"BAT0/status", "Discharging"}});
    ASSERT_TRUE(Eventually([&] { return world.Sound(0, unplugged) > 0 && world.Quiet(1.5); }));
    EXPECT_LT(world.FirstSound(0, unplugged).first - unplugged, 3.0);
    EXPECT_GT(world.Sound(0, unplugged), 1.6);
    EXPECT_EQ(world.Sound(1, failed + 0.3), 0);

    int status = 0;
    EXPECT_EQ(waitpid(world.program.pid, &status, WNOHANG), 0) << "the program ended, status " << status;
    EXPECT_EQ(ReadFile(world.Path("program.out")), "");
    EXPECT_EQ(ReadFile(world.Path("program.err")), "");
    if (test.modules == nullptr) {
        EXPECT_FALSE(std::filesystem::exists(world.Socket())) << "a server was started";
    }
}
INSTANTIATE_TEST_SUITE_P(SpeechService, Fallback, testing::ValuesIn(kFallbacks), CaseName<FallbackCase>);

// Neither the service nor espeak-ng's data: the program says why and ends.
TEST(SpeechService, WithNeitherVoiceSaysSoAndEnds) {
    World world;
    world.StartPulse();
    std::filesystem::create_directory(world.Path("no-voice"));
    Supply(kLaptop);
    world.StartProgram({"ESPEAK_DATA_PATH=" + world.Path("no-voice")});
    const int status = world.program.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << "it did not end by itself";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile(world.Path("program.err")), "Error: No text-to-speech voice found!\n");
    EXPECT_EQ(ReadFile(world.Path("program.out")), "");
    EXPECT_EQ(world.Sound(0, 0) + world.Sound(1, 0), 0);
}

// Another client's doing while the program says its start-up texts: the
// greeting, in the middle of which another client speaks or cancels.
enum Other { kNothing, kImportant, kCancelAll, kCancelAllTwice, kBusy };

struct SentenceCase {
    const char* name;
    const char* extra;  // the server's configuration
    Other other;
    int greetings;  // how often the greeting is queued
    bool greeted;   // whether it is heard after the other client's doing
};

const SentenceCase kSentenceCases[] = {
    // The user's slowest rate: 6 s of sound for the start-up texts.
    {"the slowest rate", "DefaultRate -100\n", kNothing, 1, true},
    // It cuts ours off (the service's rule); ours follows it, whole.
    {"an important message 0.3 s into ours", "", kImportant, 2, true},
    {"another client's cancel of all 0.3 s into ours", "", kCancelAll, 2, true},
    // Someone wants silence: given up, and the next text goes on.
    {"cancelled again 0.3 s into it said again", "", kCancelAllTwice, 2, false},
    // Another client's long text ahead of ours, as a screen reader reading
    // a document: ours waits for it, however long it takes.
    {"45 s of another client's speech ahead of ours", "", kBusy, 1, true},
};

constexpr const char* kImportantText = "Incoming call from a number you know.";
// About 45 s at the server's default rate.
std::string BusyText() {
    std::string text;
    for (int i = 0; i < 9; ++i)
        text +=
            "This is a long paragraph of a document that a screen reader reads aloud, "
            "sentence after sentence, while the battery changes. ";
    return text;
}

// The greeting (1.3 s) has been queued and the recording holds 0.3 s of
// it: a cut now lands inside it however slow the machine (it is heard,
// not timed). That it did shows in the greeting being queued again.
void IntoTheGreeting(World& world, double from) {
    ASSERT_TRUE(Eventually([&] { return !world.Queued().empty() && world.Sound(1, from) >= 0.3; }));
}

// The program's sentences, each heard whole once and through the service
// only, whatever other clients do meanwhile, short of going away.
using Sentence = testing::TestWithParam<SentenceCase>;
TEST_P(Sentence, EachSentenceIsHeardWholeOnceThroughTheServiceWhateverOthersDo) {
    const SentenceCase& test = GetParam();
    World world;
    world.StartPulse();
    world.StartServer({kEspeak.modules, test.extra});
    std::vector<double> alone;
    for (const std::string& text : kStartUp) alone.push_back(AloneSound(world, text));
    const std::size_t before = world.Queued().size();
    Ssip other(world.Socket());
    ASSERT_GE(other.fd, 0);
    Supply(kLaptop);
    const double from = world.Position();
    std::string busy;
    if (test.other == kBusy) {
        busy = other.Speak(BusyText());
        ASSERT_EQ(other.Event(busy), "701");
    }
    world.StartProgram();
    double after = from;  // where what is left of ours is heard, alone
    switch (test.other) {
        case kNothing: break;
        case kImportant: {
            IntoTheGreeting(world, from);
            other.Command("SET SELF PRIORITY IMPORTANT");
            const std::string id = other.Speak(kImportantText);
            while (other.Event(id) == "701") {
            }
            after = world.Position();
            break;
        }
        case kCancelAll:
        case kCancelAllTwice:
            IntoTheGreeting(world, from);
            EXPECT_EQ(other.Command("CANCEL all").substr(0, 1), "2");
            after = world.Position();
            if (test.other == kCancelAll) break;
            IntoTheGreeting(world, after);
            EXPECT_EQ(other.Command("CANCEL all").substr(0, 1), "2");
            after = world.Position();
            break;
        case kBusy:
            EXPECT_EQ(other.Event(busy), "702") << "the other client was cut off";
            after = world.Position();
            EXPECT_GT(after - from, 40) << "not busy long enough to show anything";
            EXPECT_EQ(world.Sound(0, from), 0) << "the embedded voice spoke meanwhile";
            break;
    }
    double expected = 0;
    for (std::size_t i = test.greeted ? 0 : 1; i < kStartUp.size(); ++i) expected += alone[i];
    std::vector<std::string> said(static_cast<std::size_t>(test.greetings), Sent(kStartUp[0])[0]);
    said.push_back(Sent(kStartUp[1])[0]);
    said.push_back(Sent(kStartUp[2])[0]);
    const auto ours = [&] {
        const std::vector<std::string> all = world.Queued();
        std::vector<std::string> texts;
        for (auto text = all.begin() + static_cast<long>(before); text != all.end(); ++text)
            if (text->back() == '2' && text->rfind("This is a long", 0) != 0) texts.push_back(*text);
        return texts;
    };
    // Our last text queued, however slowly the program gets to it.
    ASSERT_TRUE(Eventually([&] { return ours().size() >= said.size() && world.Quiet(1.5); }, seconds(90)));
    EXPECT_GT(world.Sound(1, after), 0.85 * expected);
    EXPECT_LT(world.Sound(1, after), 1.15 * expected);
    EXPECT_EQ(ours(), said);

    // The next sentences go to the service too.
    const double unplugged = world.Position();
    WriteSupplies({{"AC/online", "0"}, {"BAT0/status", "Discharging"}});
    ASSERT_TRUE(Eventually([&] { return world.Sound(1, unplugged) > 0 && world.Quiet(1.5); }));
    EXPECT_GT(world.Sound(1, unplugged), 1.2);
    EXPECT_EQ(world.Sound(0, from), 0) << "the embedded voice spoke";
    EXPECT_EQ(ReadFile(world.Path("program.err")), "");
}
INSTANTIATE_TEST_SUITE_P(SpeechService, Sentence, testing::ValuesIn(kSentenceCases), CaseName<SentenceCase>);

// The tone before the 15 per cent text sounds alone, on the program's own
// output, and the text follows it through the service within a second;
// also while another client speaks, and where espeak-ng cannot start.
struct ToneCase {
    const char* name;
    const char* other;  // another client's text, begun when the charge lands on 15
    bool without_espeak;
};

const ToneCase kToneCases[] = {
    {"the service idle", nullptr, false},
    {"another client's 6 s sentence",
     "This sentence of another client takes about six seconds to say, slowly.", false},
    {"espeak-ng unable to start", nullptr, true},
};

using Tone = testing::TestWithParam<ToneCase>;
TEST_P(Tone, TheToneSoundsInTheClearAndTheTextFollowsIt) {
    const ToneCase& test = GetParam();
    World world;
    world.StartPulse();
    world.StartServer(kEspeak);
    Supply(kLaptop);
    WriteSupplies({{"BAT0/capacity", "16"}});
    std::filesystem::create_directory(world.Path("no-voice"));
    world.StartProgram(test.without_espeak
                           ? std::vector<std::string>{"ESPEAK_DATA_PATH=" + world.Path("no-voice")}
                           : std::vector<std::string>{});
    ASSERT_TRUE(Eventually([&] { return world.Queued().size() >= 3 && world.Quiet(1.5); }));
    const double from = world.Position();
    Ssip other(world.Socket());
    std::string id;
    if (test.other != nullptr) {
        id = other.Speak(test.other);
        ASSERT_EQ(other.Event(id), "701");
    }
    WriteSupplies({{"BAT0/capacity", "15"}});
    if (test.other != nullptr) {
        EXPECT_EQ(other.Event(id), "702") << "the other client was cut off";
    }
    ASSERT_TRUE(Eventually([&] { return world.Sound(0, from) > 0 && world.Quiet(1.5); }));
    const auto [tone_begin, tone_end] = world.FirstSound(0, from);
    EXPECT_GT(world.Sound(0, from), 0.08);
    EXPECT_LT(world.Sound(0, from), 0.2);
    EXPECT_EQ(world.Sound(1, tone_begin - 0.05, tone_end), 0) << "the tone overlapped speech";
    const auto [text_begin, text_end] = world.FirstSound(1, tone_end);
    std::printf("%s: tone %.2f s, the text %.2f s after it\n", test.name, tone_end - tone_begin,
                text_begin - tone_end);
    EXPECT_GE(text_begin - tone_end, kAfterTone) << "no pause between the tone and its text";
    EXPECT_LT(text_begin - tone_end, 1.0) << "the text came late after the tone";
    EXPECT_GT(text_end - text_begin, 0.8);
    EXPECT_EQ(ReadFile(world.Path("program.err")), "");
}
INSTANTIATE_TEST_SUITE_P(SpeechService, Tone, testing::ValuesIn(kToneCases), CaseName<ToneCase>);

// Each output module a user may choose, through the same steps: the
// greeting, a change, and the 15 per cent step with its tone. Whatever a
// module does with markup, each text is heard once and whole (as long as
// the module's own plain rendering of the same words), and the tone sounds
// alone on the program's output before its text, which begins within a
// second after it.
struct ModuleCase {
    const char* name;
    const char* module;  // its name, and <name>.conf
    const char* binary;
    const char* extra;  // the server's configuration
    bool pipewire;      // PipeWire and its PulseAudio server instead of PulseAudio
};

const ModuleCase kModuleCases[] = {
    {"espeak-ng", "espeak-ng", "sd_espeak-ng", "", false},
    {"espeak-ng under PipeWire", "espeak-ng", "sd_espeak-ng", "", true},
    {"espeak", "espeak", "sd_espeak", "", false},
    {"festival, voice kallpc16k", "festival", "sd_festival", "", false},
    {"festival, the HTS voice slt", "festival", "sd_festival", "DefaultVoiceType \"FEMALE1\"\n", false},
    {"flite", "flite", "sd_flite", "", false},
    // Named as Debian names its generic modules: the service lists none
    // named "generic" alone.
    {"the generic module", "flite-generic", "sd_generic", "", false},
};

const Step kModuleSteps[] = {
    {{}, {"Voltiphon started.\n", "Charging battery.", "Battery capacity is low."}},
    {{{"AC/online", "0"}, {"BAT0/status", "Discharging"}},
     {"Not charging battery.", "Battery capacity is low."}},
    {{{"BAT0/capacity", "15"}}, {"Battery Is 15% full."}},  // after the tone
};

// One case; a failed assertion ends it, not the table.
void RunModuleCase(const ModuleCase& test) {
    World world;
    if (test.pipewire)
        world.StartPipeWire();
    else
        world.StartPulse();
    const std::string name = test.module;
    const std::string modules = "AddModule \"" + name + "\" \"" + test.binary + "\" \"" + name +
                                ".conf\"\nDefaultModule \"" + name + "\"\n";
    world.StartServer({modules.c_str(), test.extra});
    std::vector<std::string> expected;
    std::vector<double> alone;  // each step's texts said plainly, alone
    double start = 0;           // how long the module takes to begin the last
    for (const Step& step : kModuleSteps) {
        alone.push_back(0);
        for (const std::string& text : step.said) {
            for (const std::string& sent : Sent(text)) expected.push_back(sent);
            alone.back() += AloneSound(world, Words(text), &start);
        }
    }
    const std::size_t before = world.Queued().size();

    Supply(kLaptop);
    WriteSupplies({{"BAT0/capacity", "16"}});
    std::size_t said = before;
    for (std::size_t i = 0; i < std::size(kModuleSteps); ++i) {
        const Step& step = kModuleSteps[i];
        SCOPED_TRACE(step.said.front());
        const double from = world.Position();
        WriteSupplies(step.writes);
        if (i == 0) world.StartProgram();
        said += step.said.size();  // the texts; the blank is not waited for
        ASSERT_TRUE(Eventually([&] {
            return world.Queued().size() >= said && world.Sound(1, from) > 0 && world.Quiet(1.5);
        })) << "still waiting; the server queued "
            << world.Queued().size() - before;
        const double sound = world.Sound(1, from);
        std::printf("%s, %s: %.2f s of speech, %.2f s said plainly\n", test.name,
                    Words(step.said.front()).c_str(), sound, alone[i]);
        EXPECT_GT(sound, 0.9 * alone[i]) << "not heard whole";
        EXPECT_LT(sound, 1.1 * alone[i]) << "heard more than once";
        if (step.said.front() != "Battery Is 15% full.") {
            EXPECT_EQ(world.Sound(0, from), 0) << "the program's own output spoke";
            continue;
        }
        const auto [tone_begin, tone_end] = world.FirstSound(0, from);
        EXPECT_GT(world.Sound(0, from), 0.08);
        EXPECT_LT(world.Sound(0, from), 0.2);
        EXPECT_EQ(world.Sound(1, tone_begin - 0.05, tone_end), 0) << "the tone overlapped speech";
        const auto [text_begin, text_end] = world.FirstSound(1, tone_end);
        std::printf(
            "%s: the tone %.2f s, its text %.2f s after it (the module begins it %.2f s after it is sent)\n",
            test.name, tone_end - tone_begin, text_begin - tone_end, start);
        EXPECT_GE(text_begin - tone_end, kAfterTone) << "no pause between the tone and its text";
        // Within a second; or, where the module alone takes longer than
        // that to begin (festival on a busy machine), little more than it.
        EXPECT_LT(text_begin - tone_end, std::max(1.0, start + 0.3)) << "the text came late after the tone";
    }
    const std::vector<std::string> queued = world.Queued();
    EXPECT_EQ(std::vector<std::string>(queued.begin() + static_cast<long>(before), queued.end()), expected);
    world.program.Stop();
    EXPECT_EQ(ReadFile(world.Path("program.out")) + ReadFile(world.Path("program.err")), "");
}

using Module = testing::TestWithParam<ModuleCase>;
TEST_P(Module, EveryModuleSaysEachTextWholeAndTheToneInTheClear) {
    const ModuleCase& test = GetParam();
    RunModuleCase(test);
}
INSTANTIATE_TEST_SUITE_P(SpeechService, Module, testing::ValuesIn(kModuleCases), CaseName<ModuleCase>);

// Where no speech service answers, the program starts the user's own, as
// its clients do, at the user's address: the start-up texts are heard
// once and whole through it, with the user's settings, and nothing on the
// program's own output. Where the user switched that off
// (DisableAutoSpawn), or the start hangs (an output module that never
// answers), the embedded voice speaks them, within the reply bound (2 s).
struct UserServerCase {
    const char* name;
    const char* extra;  // the user's settings, after the world's; $HANG: a module that never answers
    bool service;
    double embedded;  // seconds from the program's start to the embedded voice, at most
};

// How many processes of the world (its HOME in their environment) run
// `command`.
int Running(const World& world, const std::string& command) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string line = ReadFile(entry.path() / "cmdline");
        const std::string home = "HOME=" + world.dir.path + std::string(1, '\0');
        count += line.rfind(command + '\0', 0) == 0 &&
                 ReadFile(entry.path() / "environ").find(home) != std::string::npos;
    }
    return count;
}

// How many processes of the world are the service's: a server or an
// output module.
int ServiceProcesses(const World& world) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string line = ReadFile(entry.path() / "cmdline");
        const std::string home = "HOME=" + world.dir.path + std::string(1, '\0');
        count += line.substr(0, line.find('\0')).find("speech-dispatcher") != std::string::npos &&
                 ReadFile(entry.path() / "environ").find(home) != std::string::npos;
    }
    return count;
}

const UserServerCase kUserServerCases[] = {
    {"started", "", true, 0},
    {"switched off", "DisableAutoSpawn\n", false, 3},
    {"its start hanging", "AddModule \"hang\" \"$HANG\" \"\"\n", false, 2 + 3},
    // As on a machine without PulseAudio or PipeWire: the server starts,
    // and its module begins our blank and never ends it. Given up within
    // the reply bound once it listens, and ended.
    {"no sound server for it", "AudioPulseDevice \"nowhere\"\n", false, 2 + 2 + 3},
};

using UserStart = testing::TestWithParam<UserServerCase>;
TEST_P(UserStart, WhereNoServiceAnswersTheUsersIsStarted) {
    const UserServerCase& test = GetParam();
    World world;
    world.StartPulse();
    WriteFile(world.Path("hang"), "#!/bin/sh\nexec sleep 100\n");
    std::filesystem::permissions(world.Path("hang"), std::filesystem::perms::owner_all);
    std::string extra = test.extra;
    if (const std::size_t at = extra.find("$HANG"); at != std::string::npos)
        extra.replace(at, 5, world.Path("hang"));
    world.UserServer({kEspeak.modules, extra.c_str()});
    Supply(kLaptop);
    const double from = world.Position();
    world.StartProgram();
    ASSERT_TRUE(Eventually([&] { return world.Sound(test.service ? 1 : 0, from) > 2.0 && world.Quiet(1.5); }))
        << "heard " << world.Sound(0, from) << " s on the program's output and " << world.Sound(1, from)
        << " s on the service's\n"
        << ReadFile(world.Log()).substr(0, 3000);
    EXPECT_EQ(ReadFile(world.Path("program.err")), "");
    if (!test.service) {
        EXPECT_LT(world.FirstSound(0, from).first - from, test.embedded) << "the embedded voice came late";
        EXPECT_GT(world.Sound(0, from), 2.4) << "the start-up texts, whole";
        EXPECT_EQ(world.Sound(1, from), 0) << "a service spoke";
        EXPECT_EQ(Running(world, "sleep"), 0) << "the hanging start's module was left running";
        std::printf("%s: the first sentence heard %.2f s after the start\n", test.name,
                    world.FirstSound(0, from).first - from);
        world.program.Stop();
        EXPECT_TRUE(Eventually([&] { return ServiceProcesses(world) == 0; }, seconds(15)))
            << ServiceProcesses(world) << " of the service's processes left 15 s after the program ended";
        return;
    }
    EXPECT_EQ(world.Sound(0, from), 0) << "the embedded voice spoke";
    // The blank first: a server it started is used once it has played one.
    EXPECT_EQ(world.Texts(), (std::vector<std::string>{" ", "Voltiphon started.", "Charging battery.",
                                                       "Battery capacity is high."}));
    // Whole: as much sound as the same server makes for them alone.
    const double heard = world.Sound(1, from);
    double alone = 0;
    for (const std::string& text : kStartUp) alone += AloneSound(world, Words(text));
    EXPECT_GT(heard, 0.85 * alone);
    EXPECT_LT(heard, 1.15 * alone);
}
INSTANTIATE_TEST_SUITE_P(SpeechService, UserStart, testing::ValuesIn(kUserServerCases),
                         CaseName<UserServerCase>);

// The program and Orca starting together, as at login, in either order
// and with neither running before: Orca's start of the service and the
// program's end as one server, and everything is said through it, in
// turn. Nothing sounds on the program's own output; the greeting is
// queued once (so never cut off and said again) and heard whole; and
// Orca's own greeting is heard too.
struct Login {
    const char* name;
    double orca_after;  // seconds from the program's start to Orca's; negative: before it
};

class WithOrca : public testing::TestWithParam<Login> {};

TEST_P(WithOrca, OneServerAndOneVoiceFromTheFirstWord) {
    const Login& login = GetParam();
    World world;
    world.StartPulse();
    world.UserServer(kEspeak);
    world.StartDesktop();
    Supply(kLaptop);
    const double from = world.Position();
    const auto first = Clock::now();
    const auto second = first + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(std::abs(login.orca_after)));
    if (login.orca_after < 0) {
        world.StartOrca();
        std::this_thread::sleep_until(second);
        world.StartProgram();
    } else {
        world.StartProgram();
        std::this_thread::sleep_until(second);
        world.StartOrca();
    }
    // How often a text was queued, its markup (Orca's marks) aside.
    const auto count = [&](const std::string& text) {
        int found = 0;
        for (std::string queued : world.Texts()) {
            for (std::size_t tag; (tag = queued.find('<')) != std::string::npos;)
                queued.erase(tag, queued.find('>', tag) - tag + 1);
            found += queued.find(text) != std::string::npos;
        }
        return found;
    };
    ASSERT_TRUE(Eventually(
        [&] {
            return count("Battery capacity is high.") > 0 && count("Screen reader on") > 0 &&
                   world.Quiet(1.5);
        },
        seconds(60)))
        << "queued:\n"
        <<
        [&] {
            std::string all;
            for (const std::string& text : world.Texts()) all += "  " + text + "\n";
            return all;
        }()
        << ReadFile(world.Path("orca.out")) << ReadFile(world.Path("orca.err"));
    EXPECT_EQ(world.Sound(0, from), 0) << "the program's own output spoke";
    EXPECT_EQ(count("Voltiphon started."), 1);
    EXPECT_EQ(count("Charging battery."), 1);
    EXPECT_EQ(count("Screen reader on"), 1);
    EXPECT_EQ(Running(world, "/usr/bin/speech-dispatcher"), 1) << "not one server";
    const double heard = world.Sound(1, from);
    double ours = 0;
    for (const std::string& text : kStartUp) ours += AloneSound(world, Words(text));
    EXPECT_GT(heard, 0.85 * ours + 0.5) << "ours and Orca's, heard whole";
    EXPECT_EQ(ReadFile(world.Path("program.err")), "");
    std::printf("%s: %.2f s of speech through the service, %.2f s of it ours\n", login.name, heard, ours);
}

const Login kLogins[] = {
    {"OrcaFirstBy1500ms", -1.5}, {"OrcaFirstBy300ms", -0.3}, {"Together", 0},
    {"OrcaAfter300ms", 0.3},     {"OrcaAfter700ms", 0.7},    {"OrcaAfter1500ms", 1.5},
};

INSTANTIATE_TEST_SUITE_P(Login, WithOrca, testing::ValuesIn(kLogins),
                         [](const testing::TestParamInfo<Login>& info) {
                             return std::string(info.param.name);
                         });

// After a failure the program looks for the service again at each
// sentence: one started again, or started late, speaks the next.
struct ReturnCase {
    const char* name;
    bool at_start;  // the server runs when the program starts
    bool at_once;   // started again before the next sentence: the embedded voice never speaks
};

const ReturnCase kReturnCases[] = {
    {"the service killed and started again", true, false},
    {"the service started after the program", false, false},
    // Beside a screen reader whose library starts it again at once.
    {"the service killed and started again by another client", true, true},
};

using Return = testing::TestWithParam<ReturnCase>;
TEST_P(Return, AServiceThatAnswersAgainSpeaksTheNextSentence) {
    const ReturnCase& test = GetParam();
    World world;
    world.StartPulse();
    if (test.at_start) world.StartServer(kEspeak);
    Supply(kLaptop);
    world.StartProgram();
    ASSERT_TRUE(Eventually([&] { return world.Sound(test.at_start ? 1 : 0, 0) > 2.0 && world.Quiet(1.5); }));
    if (test.at_start) {
        kill(world.server.pid, SIGKILL);
        ASSERT_NE(world.server.Wait(), -1);
    }
    if (test.at_start && !test.at_once) {
        const double gone = world.Position();
        WriteSupplies({{"AC/online", "0"}, {"BAT0/status", "Discharging"}});
        ASSERT_TRUE(Eventually([&] { return world.Sound(0, gone) > 0 && world.Quiet(1.5); }));
        EXPECT_LT(world.FirstSound(0, gone).first - gone, 3.0) << "the embedded voice came late";
    }
    world.StartServer(kEspeak);
    const double back = world.Position();
    const bool online = test.at_start && !test.at_once;  // the opposite of what it is now
    WriteSupplies({{"AC/online", online ? "1" : "0"}, {"BAT0/status", online ? "Charging" : "Discharging"}});
    ASSERT_TRUE(Eventually([&] { return world.Sound(1, back) > 0 && world.Quiet(1.5); }));
    EXPECT_EQ(world.Sound(0, back), 0) << "the embedded voice spoke, not the service";
    if (test.at_once) {
        EXPECT_EQ(world.Sound(0, 0), 0) << "the embedded voice spoke";
    }
    EXPECT_GT(world.Sound(1, back), 1.5);
    const std::vector<std::string> queued = world.Queued();
    ASSERT_GE(queued.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(queued.end() - 2, queued.end()),
              (std::vector<std::string>{online ? "Charging battery. @2" : "Not charging battery. @2",
                                        "Battery capacity is high. @2"}));
    EXPECT_EQ(ReadFile(world.Path("program.err")), "");
}
INSTANTIATE_TEST_SUITE_P(SpeechService, Return, testing::ValuesIn(kReturnCases), CaseName<ReturnCase>);

// logind's files on a tmpfs over /run, as sd-login reads them: the
// user's display session and the program's own (where the test runs in
// a login session), active; gone with the case.
struct LoginFiles {
    LoginFiles() {
        ok = mount("voltiphon-test", "/run", "tmpfs", 0, "mode=0755") == 0 &&
             mkdir("/run/systemd", 0755) == 0 && mkdir("/run/systemd/sessions", 0755) == 0 &&
             mkdir("/run/systemd/users", 0755) == 0;
        if (!ok) return;
        const std::string cgroup = ReadFile("/proc/self/cgroup");
        const std::size_t at = cgroup.find("/session-");
        if (at != std::string::npos)
            sessions.push_back(cgroup.substr(at + 9, cgroup.find(".scope", at) - at - 9));
        WriteFile("/run/systemd/users/" + std::to_string(getuid()), "DISPLAY=" + sessions.front() + "\n");
        State("active");
    }
    ~LoginFiles() {
        if (ok) umount2("/run", MNT_DETACH);
    }
    // Each session's state as logind writes it: in full, then renamed over the old.
    void State(const char* state) {
        for (const std::string& session : sessions) {
            const std::string path = "/run/systemd/sessions/" + session;
            WriteFile(path + ".new", std::string("STATE=") + state + "\n");
            EXPECT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0) << path;
        }
    }
    bool ok = false;
    std::vector<std::string> sessions = {"c7"};
};

// The login ends while the program's greeting waits behind another
// client's long speech: the program ends within 2 s, and its sentence is
// cancelled at the service, not said after it has gone.
TEST(SpeechService, ALogoutInTheMiddleOfAWaitingSentenceEndsTheProgramAtOnce) {
    LoginFiles login;
    ASSERT_TRUE(login.ok) << "cannot make logind's folders on a tmpfs over /run";
    World world;
    world.StartPulse();
    world.StartServer(kEspeak);
    Ssip other(world.Socket());
    ASSERT_GE(other.fd, 0);
    const std::string busy = other.Speak(BusyText());
    ASSERT_EQ(other.Event(busy), "701");
    Supply(kLaptop);
    world.StartProgram();
    ASSERT_TRUE(Eventually([&] {
        const std::vector<std::string> queued = world.Queued();
        return std::find(queued.begin(), queued.end(), "Voltiphon started. @2") != queued.end();
    }));
    std::this_thread::sleep_for(milliseconds(500));  // well into its wait
    const auto closing = Clock::now();
    login.State("closing");
    const int status = world.program.Wait(seconds(2));
    const double took = std::chrono::duration<double>(Clock::now() - closing).count();
    ASSERT_NE(status, -1) << "still running 2 s after its login ended";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::printf("ended %.2f s after its login\n", took);
    // What is left is the other client's; once it is cancelled, nothing.
    EXPECT_EQ(other.Command("CANCEL self").substr(0, 1), "2");
    const double after = world.Position() + 0.3;
    std::this_thread::sleep_for(seconds(3));
    EXPECT_EQ(world.Sound(1, after), 0) << "our sentence was said after we had gone";
    EXPECT_EQ(world.Sound(0, 0), 0) << "the embedded voice spoke";
}

}  // namespace
}  // namespace voltiphon::test

int main(int argc, char** argv) {
    // The cases this program runs: the Orca ones are a program of their own.
    testing::GTEST_FLAG(filter) = VOLTIPHON_CASES;
    return voltiphon::test::RunAsRoot(argc, argv, "speech-service tests", voltiphon::test::Network::kNone);
}
