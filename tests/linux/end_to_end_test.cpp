// The native program as a user runs it, on a simulated battery: a tmpfs
// over /sys/class/power_supply in a private mount namespace (so root only),
// and ALSA's file plugin as the sound card.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/linux/audio_capture.h"
#include "tests/linux/uevent_sender.h"

namespace voltiphon::test {
namespace {

constexpr const char* kSupplies = "/sys/class/power_supply";
constexpr const char* kTone = "(tone)";
constexpr int kSkipped = 77;
constexpr auto kPatience = std::chrono::seconds(30);  // only for a program that went wrong

using Writes = std::vector<std::pair<const char*, const char*>>;

// The program keeps each attribute file open and reads it again from the
// start, as sysfs files are never replaced, only regenerated: so a new
// value is written over the old one in place, in one write, and the file is
// then cut to its length. It is never emptied first, so a read between the
// two sees the new value or a damaged one (which the program ignores).
void Set(const Writes& writes) {
    for (const auto& [file, value] : writes) {
        const std::string path = std::string(kSupplies) + "/" + file;
        const std::string text = std::string(value) + "\n";
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path;
        EXPECT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(text.size())), 0);
        close(fd);
    }
    // As the driver would; without a network namespace of our own the
    // change is read within the program's fallback second.
    if (!writes.empty()) SendPowerSupplyUevent("AC");
}

void ClearSupplies() {
    for (const auto& entry : std::filesystem::directory_iterator(kSupplies))
        std::filesystem::remove_all(entry);
}

const Writes kLaptop = {{"AC/type", "Mains"},  {"AC/online", "1"},          {"BAT0/type", "Battery"},
                        {"BAT0/present", "1"}, {"BAT0/status", "Charging"}, {"BAT0/capacity", "87"}};

// A running copy of the program; one left running by a failed check is
// killed when the test ends.
struct Program {
    pid_t pid = -1;
    std::string out, err;
    ~Program() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

void Start(Program& run, const std::string& dir, std::vector<std::string> environment) {
    run.out = dir + "/out";
    run.err = dir + "/err";
    run.pid = fork();
    if (run.pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(120);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> env;
        for (std::string& variable : environment) env.push_back(variable.data());
        env.push_back(nullptr);
        char name[] = "voltiphon";
        char* argv[] = {name, nullptr};
        execve(VOLTIPHON_PROGRAM, argv, env.data());
        _exit(121);
    }
}

// The wait status once the program ended, or -1 after a long wait.
int WaitForExit(Program& run) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    while (waitpid(run.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) return -1;  // ~Program kills it
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.pid = -1;
    return status;
}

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

TEST(EndToEnd, DischargeAndLinePowerAreAnnouncedInOrder) {
    std::vector<std::string> texts;
    for (const Step& step : kDischarge)
        for (const char* heard : step.heard)
            if (heard != kTone) texts.push_back(heard);
    const std::vector<Samples> reference = Synthesise(texts);

    TempDir home;
    const std::string capture = home.path + "/capture.raw";
    WriteAlsaCapture(home.path, capture);
    ClearSupplies();
    Set(kLaptop);
    Program run;
    Start(run, home.path, CaptureEnvironment(home.path));

    std::size_t count = 0, text = 0;
    for (const Step& step : kDischarge) {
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
    for (const Step& step : kDischarge) {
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

struct StartCase {
    const char* name;
    Writes supplies;
    bool without_voice_data;
    int exit_code;
    const char* error;
};

const StartCase kStartCases[] = {
    {"no power supply at all", {}, false, 0, "Error: No system battery found!\n"},
    {"an adapter and a mouse's battery",
     {{"AC/type", "Mains"},
      {"AC/online", "1"},
      {"hid-mouse-battery/type", "Battery"},
      {"hid-mouse-battery/scope", "Device"},
      {"hid-mouse-battery/capacity", "40"}},
     false,
     0,
     "Error: No system battery found!\n"},
    // espeak-ng looks for its data where ESPEAK_DATA_PATH says.
    {"a battery, but no espeak-ng data", kLaptop, true, 1, "Error: No text-to-speech voice found!\n"},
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

// The simulated battery needs a mount namespace of our own: root, and a
// kernel or container that allows it.
bool MountSimulatedSupplies(std::string& why) {
    if (geteuid() != 0)
        why = "not root";
    else if (unshare(CLONE_NEWNS) != 0)
        why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        why = std::string("making / private: ") + std::strerror(errno);
    else if (mkdir(kSupplies, 0755) != 0 && errno != EEXIST)
        why = std::string("mkdir /sys/class/power_supply: ") + std::strerror(errno);
    else if (mount("voltiphon-test", kSupplies, "tmpfs", 0, "mode=0755") != 0)
        why = std::string("tmpfs over /sys/class/power_supply: ") + std::strerror(errno);
    else
        return true;
    return false;
}

}  // namespace
}  // namespace voltiphon::test

int main(int argc, char** argv) {
    std::string why;
    if (geteuid() == 0) voltiphon::test::EnterPrivateNetwork(why);
    if (!voltiphon::test::MountSimulatedSupplies(why)) {
        std::printf("Skipped: the end-to-end tests need root and a private mount namespace (%s)\n",
                    why.c_str());
        return voltiphon::test::kSkipped;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
