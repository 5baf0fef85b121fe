// The native program as a user runs it, on a simulated battery: a tmpfs
// over /sys/class/power_supply in a private mount namespace (so root only),
// the kernel's uevents sent as its drivers would in a network namespace of
// the test's own, and ALSA's file plugin as the sound card.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/linux/audio_capture.h"
#include "tests/linux/test_support.h"
#include "tests/linux/uevent_sender.h"

namespace voltiphon::test {
namespace {

constexpr const char* kTone = "(tone)";
constexpr auto kPatience = std::chrono::seconds(30);  // only for a program that went wrong

// A change of the simulated supplies, announced as the driver would.
void Set(const Writes& writes) {
    WriteSupplies(writes);
    if (!writes.empty()) {
        EXPECT_TRUE(SendPowerSupplyUevent("AC")) << "the kernel refused the uevent";
    }
}

// A running copy of the program, with where its output goes.
struct Program : Child {
    std::string out, err;
};

// Without netlink it cannot hear the kernel's events and paces itself by
// its poll interval.
void Start(Program& run, const std::string& dir, std::vector<std::string> environment, bool netlink = true) {
    run.out = dir + "/out";
    run.err = dir + "/err";
    Launch launch({}, std::move(environment), run.out, run.err);
    if (!netlink) launch.before_exec = RefuseNetlink;
    StartProgram(run, std::move(launch));
}

// The wait status once the program ended, or -1 after a long wait.
int WaitForExit(Program& run) { return run.Wait(kPatience); }

// Returns once `count` sounds have been recorded, the last one whole (or a
// later one begun); false after a long wait.
bool WaitForSounds(const std::string& capture, std::size_t count, std::size_t last_size) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        const std::vector<Samples> heard = ReadCaptures(capture);
        if (heard.size() > count ||
            (heard.size() == count && (count == 0 || heard.back().size() >= last_size)))
            return true;
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// One change of the simulated battery and what must be heard after it.
// Within a step the line status changes before the status before the
// charge, as a real laptop reports them.
struct Step {
    Writes writes;
    std::vector<const char*> heard;
};

const Step kDischarge[] = {
    {{}, {"Voltiphon started.\n", "Charging battery.", "Battery capacity is high."}},
    {{{"AC/online", "0"}, {"BAT0/status", "Discharging"}},
     {"Not charging battery.", "Battery capacity is high."}},
    {{{"BAT0/capacity", "80"}, {"BAT0/capacity", "76"}}, {}},
    {{{"BAT0/capacity", "75"}}, {"Battery Is 75% full."}},
    {{{"BAT0/capacity", "74"}, {"BAT0/capacity", "67"}}, {}},
    {{{"BAT0/capacity", "66"}}, {"Battery capacity OK."}},
    {{{"BAT0/capacity", "51"}}, {}},
    {{{"BAT0/capacity", "50"}}, {"Battery Is 50% full."}},
    {{{"BAT0/capacity", "33"}}, {}},
    {{{"BAT0/capacity", "32"}}, {"Battery capacity is low."}},
    {{{"BAT0/capacity", "26"}}, {}},
    {{{"BAT0/capacity", "25"}}, {"Battery Is 25% full."}},
    {{{"BAT0/capacity", "16"}}, {}},
    {{{"BAT0/capacity", "15"}}, {kTone, "Battery Is 15% full."}},
    // Down to 14 and, once that has surely been read, back to 15: no tone
    // and no text, since 15 was the last said. Line power comes and goes
    // meanwhile, and marks where the program has got to.
    {{{"AC/online", "1"}, {"BAT0/capacity", "14"}}, {"Charging battery."}},
    {{{"AC/online", "0"}}, {"Not charging battery."}},
    {{{"AC/online", "1"}, {"BAT0/capacity", "15"}}, {"Charging battery."}},
    {{{"BAT0/status", "Charging"}}, {"Battery capacity is low."}},
    {{{"BAT0/capacity", "100"}}, {"Battery capacity is high.", "Battery Is 100% full."}},
};

// A machine as it starts, then its steps.
struct Machine {
    const char* name;
    Writes supplies;
    std::vector<Step> steps;
};

void PrintTo(const Machine& machine, std::ostream* out) { *out << machine.name; }

// No adapter listed, two batteries that report only their capacity: the
// mean of the two, line power told by their status, 101 counted as 100.
const Writes kTwoCapacitiesNoAdapter = {{"BAT0/type", "Battery"},        {"BAT0/status", "Discharging"},
                                        {"BAT0/capacity", "70"},         {"BAT1/type", "Battery"},
                                        {"BAT1/status", "Not charging"}, {"BAT1/capacity", "60"}};

const Step kTwoCapacitiesSteps[] = {
    {{}, {"Voltiphon started.\n", "Not charging battery.", "Battery capacity OK."}},
    {{{"BAT0/capacity", "40"}}, {"Battery Is 50% full."}},
    {{{"BAT0/status", "Charging"}}, {"Charging battery.", "Battery is charging."}},
    {{{"BAT0/capacity", "101"}}, {"Battery capacity is high."}},
    {{{"BAT1/capacity", "100"}}, {"Battery Is 100% full."}},
};

// A dock's worth of USB ports, more than the reader keeps, with a battery
// made before them and one after, so that one of the two is listed after
// every port whatever the folder order: the two must make 60 per cent
// (either alone is high or low).
Writes ManyPortsTwoBatteries() {
    static std::vector<std::string> paths;  // the writes point into it
    for (int i = 0; i < 70; ++i)
        for (const char* file : {"/type", "/online"}) paths.push_back("port" + std::to_string(i) + file);
    Writes writes = {{"BAT0/type", "Battery"}, {"BAT0/status", "Discharging"}, {"BAT0/capacity", "90"}};
    for (std::size_t i = 0; i < paths.size(); i += 2) {
        writes.push_back({paths[i].c_str(), "USB"});
        writes.push_back({paths[i + 1].c_str(), "0"});
    }
    writes.insert(writes.end(),
                  {{"BAT1/type", "Battery"}, {"BAT1/status", "Discharging"}, {"BAT1/capacity", "30"}});
    return writes;
}

// A charging pad (a supply of type Wireless) beside an adapter that stays
// offline: line power while the pad is online, also once the battery is
// full and no longer charging.
const Writes kWirelessCharger = {
    {"AC/type", "Mains"},     {"AC/online", "0"},    {"wireless/type", "Wireless"},  {"wireless/online", "0"},
    {"BAT0/type", "Battery"}, {"BAT0/present", "1"}, {"BAT0/status", "Discharging"}, {"BAT0/capacity", "90"}};

const Step kWirelessSteps[] = {
    {{}, {"Voltiphon started.\n", "Not charging battery.", "Battery capacity is high."}},
    {{{"wireless/online", "1"}, {"BAT0/status", "Charging"}},
     {"Charging battery.", "Battery capacity is high."}},
    {{{"BAT0/status", "Full"}, {"BAT0/capacity", "100"}},
     {"Battery capacity is high.", "Battery Is 100% full."}},
    {{{"wireless/online", "0"}, {"BAT0/status", "Discharging"}}, {"Not charging battery."}},
};

const Machine kMachines[] = {
    {"laptop_discharges_and_charges", kLaptop,
     std::vector<Step>(std::begin(kDischarge), std::end(kDischarge))},
    {"two_capacities_no_adapter", kTwoCapacitiesNoAdapter,
     std::vector<Step>(std::begin(kTwoCapacitiesSteps), std::end(kTwoCapacitiesSteps))},
    {"seventy_ports_two_batteries",
     ManyPortsTwoBatteries(),
     {{{}, {"Voltiphon started.\n", "Not charging battery.", "Battery capacity OK."}}}},
    {"wireless_charger", kWirelessCharger,
     std::vector<Step>(std::begin(kWirelessSteps), std::end(kWirelessSteps))},
};

class Announced : public testing::TestWithParam<Machine> {};

TEST_P(Announced, InOrder) {
    const Machine& machine = GetParam();
    std::vector<std::string> texts;
    for (const Step& step : machine.steps)
        for (const char* heard : step.heard)
            if (heard != kTone) texts.push_back(heard);
    const std::vector<Samples> reference = Synthesise(texts);

    TempDir home;
    const std::string capture = home.path + "/capture.raw";
    WriteAlsaCapture(home.path, capture);
    ClearSupplies();
    Set(machine.supplies);
    Program run;
    Start(run, home.path, CaptureEnvironment(home.path));

    std::size_t count = 0, text = 0;
    for (const Step& step : machine.steps) {
        Set(step.writes);
        for (const char* heard : step.heard) {
            ++count;
            ASSERT_TRUE(WaitForSounds(capture, count, heard == kTone ? 2756 : reference[text].size()))
                << "still waiting for \"" << heard << "\"";
            if (heard != kTone) ++text;
        }
    }

    // It ends only from outside, and on the way it printed nothing.
    kill(run.pid, SIGTERM);
    const int status = WaitForExit(run);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(ReadFile(run.out), "");
    EXPECT_EQ(ReadFile(run.err), "");

    const std::vector<Samples> heard = ReadCaptures(capture);
    ASSERT_EQ(heard.size(), count);
    std::size_t next = 0;
    text = 0;
    for (const Step& step : machine.steps) {
        for (const char* expected : step.heard) {
            if (expected == kTone) {
                EXPECT_TRUE(IsLowChargeTone(heard[next])) << "sound " << next;
            } else {
                EXPECT_TRUE(heard[next] == reference[text])
                    << "sound " << next << " is not \"" << expected << "\"";
                ++text;
            }
            ++next;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Announced, testing::ValuesIn(kMachines),
                         [](const testing::TestParamInfo<Machine>& info) { return info.param.name; });

// The pace of the program on a steady battery where it cannot hear the
// kernel's events, at one place: a sample every 5 ms that reads kLaptop's
// three files (online, status, capacity), and a scan a second that reads
// three more (the scope of AC, the scope and present of BAT0). Its pace
// with the events is the uevent tests' to show.
constexpr double kSamplesPerSecond = 1000.0 / 5;
constexpr double kExpectedReadsPerSecond = kSamplesPerSecond * 3 + 3;
// A wait may run long on a busy machine, never short: a pace above this
// share of the expected one is too fast, below the lower one too slow.
constexpr double kFastest = 1.1, kSlowest = 0.4;

// Read calls per second of the process, over about `seconds`.
double ReadsPerSecond(pid_t pid, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    const double before = static_cast<double>(ReadCalls(pid));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double after = static_cast<double>(ReadCalls(pid));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return before < 0 || after < 0 ? -1 : (after - before) / took.count();
}

// Passes when the pace is the expected one, within the margins.
testing::AssertionResult HasItsPace(pid_t pid) {
    const double pace = ReadsPerSecond(pid, 3);
    std::printf("pace on a steady battery: %.0f reads per second (expected %.0f)\n", pace,
                kExpectedReadsPerSecond);
    if (pace >= kSlowest * kExpectedReadsPerSecond && pace <= kFastest * kExpectedReadsPerSecond)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << pace << " reads per second, expected " << kExpectedReadsPerSecond;
}

// Once the greeting and the first announcements are over, nothing changes:
// the program reads at the pace of its poll interval, neither faster nor
// slower.
TEST(EndToEnd, OnASteadyBatteryItReadsAtThePaceOfItsWait) {
    const std::vector<Samples> reference = Synthesise({"Battery capacity is high."});
    TempDir home;
    const std::string capture = home.path + "/capture.raw";
    WriteAlsaCapture(home.path, capture);
    ClearSupplies();
    Set(kLaptop);
    Program run;
    Start(run, home.path, CaptureEnvironment(home.path), false);
    ASSERT_TRUE(WaitForSounds(capture, 3, reference[0].size()));
    EXPECT_TRUE(HasItsPace(run.pid));
}

// The number of lines in a file, 0 while there is none.
std::size_t CountLines(const std::string& path) {
    std::ifstream in(path);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

// ALSA's file plugin writes every sound into a pipe to a command that reads
// a few bytes and ends, as a sound server that goes away would: the rest of
// the sound meets a pipe without a reader. The program lives on, opens the
// output afresh for each sound, and keeps its pace.
TEST(EndToEnd, AnAudioOutputWhoseOtherEndGoesAwayIsSurvived) {
    TempDir home;
    const std::string opens = home.path + "/opens";
    WriteFile(
        home.path + "/.asoundrc",
        "pcm.pipe { type file; slave.pcm \"null\"; format \"raw\"; truncate false; file \"|sh -c 'echo >>" +
            opens +
            "; head -c 64 >/dev/null'\" }\n"
            "pcm.!default { type plug; slave { pcm \"pipe\"; format S16_LE; rate 22050; channels 1 } }\n");
    ClearSupplies();
    Set(kLaptop);
    // Held at a charge limit, so that only the line status changes when the
    // adapter goes: a battery still charging would mean another charger.
    Set({{"BAT0/status", "Not charging"}});
    Program run;
    Start(run, home.path, CaptureEnvironment(home.path), false);
    // The greeting, "Charging battery.", "Battery capacity is high.", then
    // "Not charging battery."
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    for (std::size_t sounds = 3; sounds <= 4; ++sounds) {
        if (sounds == 4) Set({{"AC/online", "0"}});
        while (CountLines(opens) < sounds && std::chrono::steady_clock::now() < give_up &&
               waitpid(run.pid, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(waitpid(run.pid, nullptr, WNOHANG), 0) << "the program ended";
        ASSERT_EQ(CountLines(opens), sounds);
    }
    EXPECT_TRUE(HasItsPace(run.pid)) << "after the failed sounds";
    ASSERT_EQ(waitpid(run.pid, nullptr, WNOHANG), 0) << "the program ended";
    EXPECT_EQ(CountLines(opens), 4u);
    EXPECT_EQ(ReadFile(run.out), "");
    EXPECT_EQ(ReadFile(run.err), "");
}

// A test process that dies without ending the program takes it along.
TEST(EndToEnd, TheProgramDiesWithTheProcessThatStartedIt) {
    TempDir home;
    WriteAlsaCapture(home.path, home.path + "/capture.raw");
    ClearSupplies();
    Set(kLaptop);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t starter = fork();
    if (starter == 0) {
        Program run;
        Start(run, home.path, CaptureEnvironment(home.path));
        const pid_t pid = run.pid;
        _exit(write(pipe_fds[1], &pid, sizeof pid) == sizeof pid ? 0 : 1);  // ~Program does not run
    }
    close(pipe_fds[1]);
    pid_t pid = -1;
    ASSERT_EQ(read(pipe_fds[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    close(pipe_fds[0]);
    ASSERT_EQ(waitpid(starter, nullptr, 0), starter);
    // Gone, or a zombie that whoever inherited it has not reaped yet.
    auto alive = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string number, name, state;
        return stat >> number >> name >> state && state != "Z" && state != "X";
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (alive() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool survived = alive();
    if (survived) kill(pid, SIGKILL);
    EXPECT_FALSE(survived) << "the program outlived the process that started it";
}

struct StartCase {
    const char* name;
    Writes supplies;
    bool without_voice_data;
    const char* lang;  // null: unset
    int exit_code;
    const char* error;
};

const StartCase kStartCases[] = {
    {"no power supply at all", {}, false, nullptr, 0, "Error: No system battery found!\n"},
    {"an adapter and a mouse's battery",
     {{"AC/type", "Mains"},
      {"AC/online", "1"},
      {"hid-mouse-battery/type", "Battery"},
      {"hid-mouse-battery/scope", "Device"},
      {"hid-mouse-battery/capacity", "40"}},
     false,
     nullptr,
     0,
     "Error: No system battery found!\n"},
    // espeak-ng looks for its data where ESPEAK_DATA_PATH says.
    {"a battery, but no espeak-ng data", kLaptop, true, nullptr, 1,
     "Error: No text-to-speech voice found!\n"},
    // In the user's language, in UTF-8.
    {"no battery, in Russian", {}, false, "ru_RU.UTF-8", 0, "Ошибка: Системная батарея не найдена!\n"},
};

TEST(EndToEnd, StartUpThatEndsSaysWhyAndNothingIsHeard) {
    for (const StartCase& test : kStartCases) {
        SCOPED_TRACE(test.name);
        TempDir home;
        const std::string capture = home.path + "/capture.raw";
        WriteAlsaCapture(home.path, capture);
        std::vector<std::string> environment = CaptureEnvironment(home.path);
        if (test.without_voice_data) {
            std::filesystem::create_directory(home.path + "/no-voice");
            environment.push_back("ESPEAK_DATA_PATH=" + home.path + "/no-voice");
        }
        if (test.lang != nullptr) environment.push_back(std::string("LANG=") + test.lang);
        ClearSupplies();
        Set(test.supplies);
        Program run;
        Start(run, home.path, environment);
        const int status = WaitForExit(run);
        ASSERT_TRUE(WIFEXITED(status)) << "it did not end by itself";
        EXPECT_EQ(WEXITSTATUS(status), test.exit_code);
        EXPECT_EQ(ReadFile(run.err), test.error);
        EXPECT_EQ(ReadFile(run.out), "");
        EXPECT_TRUE(ReadCaptures(capture).empty());
    }
}

#if defined(VOLTIPHON_LEAKING_PROGRAM)
// Built with the sanitizers, the program looks for leaks when SIGTERM ends
// it, and a run in which it finds one fails: a copy that loses a block on
// purpose fails as it is stopped, with the leak check's report.
TEST(EndToEnd, ALeakFoundAtSigtermFailsTheRun) {
    TempDir home;
    const std::string capture = home.path + "/capture.raw";
    WriteAlsaCapture(home.path, capture);
    ClearSupplies();
    Set(kLaptop);
    Program run;
    run.out = home.path + "/out";
    run.err = home.path + "/err";
    StartProgram(run, Launch({}, CaptureEnvironment(home.path), run.out, run.err), VOLTIPHON_LEAKING_PROGRAM);
    ASSERT_TRUE(WaitForSounds(capture, 1, 1)) << "it never spoke";
    EXPECT_NONFATAL_FAILURE(run.Stop(), "ERROR: LeakSanitizer: detected memory leaks");
}
#endif

}  // namespace
}  // namespace voltiphon::test

int main(int argc, char** argv) {
    return voltiphon::test::RunAsRoot(argc, argv, "end-to-end tests", voltiphon::test::Network::kRequired);
}
