// The native program in the user's language, on a simulated battery (root
// only): through a speech-dispatcher of the test's own, which is told the
// language and given the texts in it; and through the embedded espeak-ng,
// which speaks them with that language's voice. The locale needs no
// generating: the program takes its language from the variables alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/linux/audio_capture.h"
#include "tests/linux/simulated_supplies.h"
#include "tests/linux/test_support.h"

namespace voltiphon::test {
namespace {

// A PulseAudio, a speech-dispatcher speaking into it, and the program.
struct World {
    TempDir dir;
    Child pulse, server, program;

    std::string Path(const char* name) const { return dir.path + "/" + name; }
    std::string Socket() const { return Path("conf/speechd.sock"); }
    std::string Log() const { return Path("log/speech-dispatcher.log"); }

    std::vector<std::string> Environment() const {
        return {"HOME=" + dir.path, "XDG_RUNTIME_DIR=" + Path("run"), "PULSE_SERVER=unix:" + Path("pulse"),
                "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    }

    void Start(const std::vector<std::string>& locale) {
        std::filesystem::create_directories(Path("run"));
        pulse.Start({{"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
                      "--realtime=no", "--high-priority=no", "--disable-shm=yes", "--log-target=stderr", "-L",
                      "module-native-protocol-unix auth-anonymous=1 socket=" + Path("pulse"), "-L",
                      "module-null-sink sink_name=mix rate=22050"},
                     Environment(),
                     Path("pulse.out"),
                     Path("pulse.err")});
        ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Path("pulse")); }))
            << ReadFile(Path("pulse.err"));
        std::filesystem::create_directories(Path("conf/modules"));
        std::filesystem::create_directories(Path("log"));
        std::filesystem::copy_file("/etc/speech-dispatcher/modules/espeak-ng.conf",
                                   Path("conf/modules/espeak-ng.conf"));
        WriteFile(
            Path("conf/speechd.conf"),
            "CommunicationMethod \"unix_socket\"\nSocketPath \"" + Socket() + "\"\nLogLevel 5\nLogDir \"" +
                Path("log") + "\"\nAudioOutputMethod \"pulse\"\nTimeout 60\n" +
                "AddModule \"espeak-ng\" \"sd_espeak-ng\" \"espeak-ng.conf\"\nDefaultModule \"espeak-ng\"\n");
        server.Start({{"speech-dispatcher", "-s", "-t", "60", "-C", Path("conf")},
                      Environment(),
                      Path("server.out"),
                      Path("server.err")});
        ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Socket()); }))
            << ReadFile(Path("server.err"));
        std::vector<std::string> env = Environment();
        env.push_back("SPEECHD_ADDRESS=unix_socket:" + Socket());
        env.insert(env.end(), locale.begin(), locale.end());
        StartProgram(program, {{}, env, Path("program.out"), Path("program.err")});
    }

    // What the server's log says of each message: its text as queued, and
    // the language the module was handed with it.
    std::vector<std::string> Between(const std::string& start, const std::string& end) const {
        const std::string log = ReadFile(Log());
        std::vector<std::string> found;
        for (std::size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1)) {
            const std::size_t from = at + start.size(), stop = log.find(end, from);
            if (stop == std::string::npos) break;
            found.push_back(log.substr(from, stop - from));
        }
        return found;
    }
    std::vector<std::string> Queued() const { return Between("Queueing message |", "| with priority "); }
    std::vector<std::string> Languages() const {
        const std::string log = ReadFile(Log());
        const std::size_t first = log.find("Queueing message |");
        if (first == std::string::npos) return {};
        std::vector<std::string> found;
        for (std::size_t at = log.find("\nlanguage=", first); at != std::string::npos;
             at = log.find("\nlanguage=", at + 1))
            found.push_back(log.substr(at + 10, log.find('\n', at + 10) - at - 10));
        return found;
    }
};

struct ServiceCase {
    const char* name;
    std::vector<std::string> locale;
    std::vector<std::string> said;
    const char* told;
};

void PrintTo(const ServiceCase& c, std::ostream* out) { *out << c.name; }

// The service is given the words alone: the greeting without its line feed.
const ServiceCase kServiceCases[] = {
    {"german", {"LANG=de_DE.UTF-8"}, {"Voltiphon gestartet.", "Akku wird geladen.", "Akkustand hoch."}, "de"},
    // C: the exact English, whatever LANGUAGE asks for.
    {"c",
     {"LANG=C", "LANGUAGE=de"},
     {"Voltiphon started.", "Charging battery.", "Battery capacity is high."},
     "en"},
    {"language_beside_english",
     {"LANG=en_US.UTF-8", "LANGUAGE=fr"},
     {"Voltiphon démarré.", "Batterie en charge.", "Niveau de batterie élevé."},
     "fr"},
};

class ServiceLanguage : public testing::TestWithParam<ServiceCase> {};

TEST_P(ServiceLanguage, HearsTheTextsInItAndIsToldIt) {
    const ServiceCase& test = GetParam();
    World world;
    ClearSupplies();
    WriteSupplies(kLaptop);
    world.Start(test.locale);
    ASSERT_TRUE(Eventually([&] { return world.Languages().size() >= test.said.size(); }))
        << ReadFile(world.Log()).substr(0, 4000);
    EXPECT_EQ(world.Queued(), test.said);
    for (const std::string& language : world.Languages()) EXPECT_EQ(language, test.told);
    world.program.Stop();
    EXPECT_EQ(ReadFile(world.Path("program.out")) + ReadFile(world.Path("program.err")), "");
}

INSTANTIATE_TEST_SUITE_P(Linux, ServiceLanguage, testing::ValuesIn(kServiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a service: espeak-ng's German voice says the German texts, the
// same samples as a fresh engine with that voice makes.
TEST(EmbeddedLanguage, SpeaksWithTheVoiceOfTheLanguage) {
    const std::vector<std::string> texts = {"Voltiphon gestartet.\n", "Akku wird geladen.",
                                            "Akkustand hoch."};
    const std::vector<Samples> reference = Synthesise(texts, "de");
    TempDir home;
    const std::string capture = home.path + "/capture.raw";
    WriteAlsaCapture(home.path, capture);
    ClearSupplies();
    WriteSupplies(kLaptop);
    std::vector<std::string> env = CaptureEnvironment(home.path);
    env.push_back("LANG=de_DE.UTF-8");
    Child program;
    StartProgram(program, {{}, env, home.path + "/out", home.path + "/err"});
    ASSERT_TRUE(Eventually([&] {
        const std::vector<Samples> heard = ReadCaptures(capture);
        return heard.size() == texts.size() && heard.back().size() >= reference.back().size();
    }));
    const std::vector<Samples> heard = ReadCaptures(capture);
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_TRUE(heard[i] == reference[i]) << texts[i];
    program.Stop();
    EXPECT_EQ(ReadFile(home.path + "/out") + ReadFile(home.path + "/err"), "");
}

}  // namespace
}  // namespace voltiphon::test

int main(int argc, char** argv) {
    return voltiphon::test::RunAsRoot(argc, argv, "language tests", voltiphon::test::Network::kNone);
}
