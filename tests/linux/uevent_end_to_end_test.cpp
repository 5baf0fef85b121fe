// How the native program paces its samples by the kernel's uevents, seen
// from outside: a simulated battery (a tmpfs over /sys/class/power_supply
// in a private mount namespace), uevents the kernel broadcasts in a network
// namespace of the test's own, and the program's reads of the files
// (inotify, and the read calls in /proc/PID/io) as what it has heard.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/linux/test_support.h"
#include "tests/linux/uevent_sender.h"

namespace voltiphon::test {
namespace {

using std::chrono::milliseconds;

// A read the program makes at once (an event heard, or a change at its
// quick pace) comes within milliseconds; one left to its fallback comes a
// wait of 1 s later. Halfway between tells the two apart however busy the
// machine is, as load delays both alike.
constexpr milliseconds kAtOnce{500};

// The program's pace without events, and so how long a sleep of the test
// of the same length takes on this machine as it is now.
constexpr milliseconds kPollInterval{5};

// Only for a program that went wrong.
constexpr milliseconds kPatience{30000};

// The laptop on battery.
const Writes kUnplugged = {{"AC/online", "0"}, {"BAT0/status", "Discharging"}, {"BAT0/capacity", "60"}};

// Another subsystem's event, as a network device's.
bool SendOtherUevent() {
    static const char kText[] =
        "change@/devices/virtual/net/lo\0ACTION=change\0DEVPATH=/devices/virtual/net/lo\0"
        "SUBSYSTEM=net\0INTERFACE=lo\0IFINDEX=1\0";
    return SendUevent(kText, sizeof kText - 1);
}

// A running copy of the program on the simulated laptop, sound to ALSA's
// null device, and no speech service started; it dies with the test.
struct Program {
    TempDir home;
    Child child;
    pid_t pid = -1;
    // `sandbox` runs in the child just before the program starts.
    explicit Program(std::function<bool()> sandbox = nullptr) {
        WriteSupplies(kLaptop);
        WriteSupplies(kUnplugged);
        WriteFile(home.path + "/.asoundrc", "pcm.!default { type null }\n");
        SwitchOffSpeechService(home.path);
        Launch launch({},
                      {"HOME=" + home.path, "XDG_RUNTIME_DIR=" + home.path,
                       "PULSE_SERVER=unix:" + home.path + "/no-pulse"},
                      "/dev/null", home.path + "/err");
        launch.before_exec = std::move(sandbox);
        StartProgram(child, std::move(launch));
        pid = child.pid;
    }
    ~Program() {
        child.Stop();
        ClearSupplies();
    }
    bool Running() const { return child.Running(); }
    std::string Errors() const { return ReadFile(home.path + "/err"); }

    // Its read calls so far: three each sample here, and one more at each
    // scan of the folder.
    long ReadCalls() const { return test::ReadCalls(pid); }

    // Nanoseconds on a CPU, all threads.
    long long CpuTime() const {
        long long total = 0;
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
            long long ns = 0;
            std::ifstream(task.path() / "schedstat") >> ns;
            total += ns;
        }
        return total;
    }

    // Whether it holds a file open whose path has `part` in it.
    bool HoldsOpen(const std::string& part) const {
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        for (const auto& fd : std::filesystem::directory_iterator(fds)) {
            std::error_code error;
            if (std::filesystem::read_symlink(fd.path(), error).string().find(part) != std::string::npos)
                return true;
        }
        return false;
    }
};

// The program's reads of the adapter's files (a read of AC/online is part
// of every sample) and its scans of the folder, as inotify reports them.
class Watch {
public:
    enum Kind { kRead, kScan };
    Watch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        reads_ = inotify_add_watch(fd_, (std::string(kSupplies) + "/AC").c_str(), IN_ACCESS);
        scans_ = inotify_add_watch(fd_, kSupplies, IN_OPEN);
    }
    ~Watch() { close(fd_); }

    // Whether one came before `deadline`, and when (as first seen).
    bool Next(Kind kind, Clock::time_point deadline, Clock::time_point* when = nullptr) {
        for (;;) {
            if (Take(kind)) {
                if (when != nullptr) *when = Clock::now();
                return true;
            }
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            if (left < 0) return false;
            pollfd watch{fd_, POLLIN, 0};
            poll(&watch, 1, static_cast<int>(left) + 1);
        }
    }
    bool Within(Kind kind, milliseconds limit) { return Next(kind, Clock::now() + limit); }
    void Forget() { Take(kRead, true); }
    // Whether one has come, without waiting.
    bool Take(Kind kind, bool all = false) {
        alignas(inotify_event) char buffer[4096];
        bool seen = false;
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) return seen;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // The folder itself opened is a scan; a supply's folder opened is not.
                const bool scan = event->wd == scans_ && (event->mask & IN_OPEN) && event->len == 0;
                const bool read = event->wd == reads_ && (event->mask & IN_ACCESS);
                seen |= all || (kind == kScan ? scan : read);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            if (seen && !all) return true;
        }
    }

private:
    int fd_, reads_ = -1, scans_ = -1;
};

// Line power comes or goes, and the adapter's driver says so, or not; the
// watch then looks for reads after the change.
void TogglePower(Watch& watch, bool announced) {
    static bool online = false;
    online = !online;
    WriteSupplies({{"AC/online", online ? "1" : "0"}});
    watch.Forget();
    if (announced) {
        ASSERT_TRUE(SendPowerSupplyUevent("AC"));
    }
}

// The program is running, past its greeting and at its slow pace: this
// returns just after a read that came a whole wait after the one before, so
// that the next wait has just begun.
void StartAndSettle(Program& program, Watch& watch) {
    Clock::time_point last{}, read{};
    const auto give_up = Clock::now() + kPatience;
    ASSERT_TRUE(watch.Next(Watch::kRead, give_up, &last)) << "the program does not read";
    for (; watch.Next(Watch::kRead, give_up, &read); last = read) {
        if (read - last > kAtOnce) {
            ASSERT_TRUE(program.Running());
            return;
        }
    }
    FAIL() << "not at its slow pace within " << kPatience.count() << " ms";
}

// The samples the program makes while the test sleeps `count` times for the
// poll interval: as many on an idle machine when it keeps that pace, and
// about as many on a busy one, which stretches both.
long SamplesOverPollIntervals(const Program& program, int count) {
    const long before = program.ReadCalls();
    for (int i = 0; i < count; ++i) std::this_thread::sleep_for(kPollInterval);
    return (program.ReadCalls() - before) / 3;
}

TEST(Uevent, AnnouncedChangeIsReadAtOnce) {
    Program program;
    Watch watch;
    for (int trial = 0; trial < 2; ++trial) {
        SCOPED_TRACE(trial);
        StartAndSettle(program, watch);
        // 100 ms into a wait of 1 s.
        std::this_thread::sleep_for(milliseconds(100));
        TogglePower(watch, true);
        EXPECT_TRUE(watch.Within(Watch::kRead, kAtOnce));
    }
    EXPECT_EQ(program.Errors(), "");
}

TEST(Uevent, UnannouncedChangeIsReadWithinASecondAndTheProgramWakesRarely) {
    Program program;
    Watch watch;
    StartAndSettle(program, watch);
    std::this_thread::sleep_for(milliseconds(100));
    TogglePower(watch, false);
    EXPECT_TRUE(watch.Within(Watch::kRead, milliseconds(1000 + 1000)));

    const long before = program.ReadCalls();
    const long long cpu = program.CpuTime();
    std::this_thread::sleep_for(milliseconds(4000));
    const long long spent = program.CpuTime() - cpu;
    const long samples = (program.ReadCalls() - before) / 3;
    EXPECT_GE(samples, 2) << "the fallback period is far too long";
    // Four or five, and a scan or two (a read call each).
    EXPECT_LE(samples, 10) << "it reads more often than about once a second";
    // A wait that returns at once without reading burns a core and reads
    // no more: only the CPU shows it.
    EXPECT_LT(spent, 40000000LL) << "ns of CPU over 4 s on a steady battery";
    std::printf("on a steady battery over 4 s: %ld samples, %.2f ms of the program's CPU\n", samples,
                spent / 1e6);
}

TEST(Uevent, BurstAfterOneEventIsEachReadThenThePaceSlowsAgain) {
    Program program;
    Watch watch;
    StartAndSettle(program, watch);
    TogglePower(watch, true);
    const auto event = Clock::now();
    // The driver said nothing more; values that settle later are read anyway.
    for (int change = 1; change <= 5; ++change) {
        std::this_thread::sleep_for(event + milliseconds(200 * change) - Clock::now());
        TogglePower(watch, false);
        EXPECT_TRUE(watch.Within(Watch::kRead, kAtOnce)) << "change " << change << " not read";
    }
    std::this_thread::sleep_for(event + milliseconds(2000) - Clock::now());
    const long before = program.ReadCalls();
    std::this_thread::sleep_for(milliseconds(2000));
    EXPECT_LE((program.ReadCalls() - before) / 3, 6) << "still at the quick pace 2 s after the event";
}

// The program's uevent socket in /proc/net/netlink, in this network
// namespace: its inode, and the events it dropped as its receive queue
// overran (0 and -1 while there is none).
struct UeventSocket {
    long inode = 0, drops = -1;
};

UeventSocket FindUeventSocket() {
    std::ifstream table("/proc/net/netlink");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string sk, groups, rmem, wmem, dump, locks;
        int protocol = -1;
        long port = -1;
        UeventSocket found;
        fields >> sk >> protocol >> port >> groups >> rmem >> wmem >> dump >> locks >> found.drops >>
            found.inode;
        if (protocol == NETLINK_KOBJECT_UEVENT && groups == "00000001") return found;
    }
    return {};
}

long UeventDrops() { return FindUeventSocket().drops; }

bool Listening() { return FindUeventSocket().drops >= 0; }

// Gives the program's uevent socket a receive buffer of `bytes` (the kernel
// doubles it for its bookkeeping), as a setsockopt of its own would: how
// many events fill the queue is then the test's to say, not the host's
// net.core.rmem_default.
bool SetReceiveBuffer(pid_t pid, int bytes) {
    const std::string socket = "socket:[" + std::to_string(FindUeventSocket().inode) + "]";
    // System calls: glibc 2.36 declares their wrappers without C linkage.
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool set = false;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        if (process < 0 || std::filesystem::read_symlink(fd.path(), error).string() != socket) continue;
        const int copy =
            static_cast<int>(syscall(SYS_pidfd_getfd, process, std::stoi(fd.path().filename()), 0));
        set = copy >= 0 && setsockopt(copy, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
        if (copy >= 0) close(copy);
    }
    if (process >= 0) close(process);
    return set;
}

TEST(Uevent, FloodOfOtherSubsystemsNeitherWakesNorDelaysNorCosts) {
    Program program;
    Watch watch;
    StartAndSettle(program, watch);
    ASSERT_TRUE(Listening());
    const long calls = program.ReadCalls();
    const long long cpu = program.CpuTime();
    const auto start = Clock::now();
    Clock::time_point event{}, read{};
    bool seen = false;
    constexpr int kFlood = 4000;
    for (int i = 0; i < kFlood; ++i) {
        ASSERT_TRUE(SendOtherUevent());
        if (i == kFlood / 2) {
            // Halfway, among the others: the adapter's driver speaks.
            TogglePower(watch, true);
            event = Clock::now();
        }
        if (i > kFlood / 2 && !seen && watch.Take(Watch::kRead)) {
            seen = true;
            read = Clock::now();
        }
    }
    const auto took = Clock::now() - start;
    if (!seen) seen = watch.Next(Watch::kRead, event + kAtOnce, &read);
    const long long spent = program.CpuTime() - cpu;
    ASSERT_TRUE(seen);
    EXPECT_LT(read - event, kAtOnce);
    // The first half woke no sample; the event then 1.5 s of 5 ms pace.
    const long samples = (program.ReadCalls() - calls) / 3;
    const long ms = std::chrono::duration_cast<milliseconds>(took).count();
    EXPECT_LE(samples, ms / 5 + 10) << "other subsystems' events cut the waits short";
    // About 5 us a message here; 25 us a message is still little.
    EXPECT_LT(spent, kFlood * 25000LL) << "CPU for " << kFlood << " other events, ns";
    std::printf("%d other events over %ld ms: %ld samples, %.1f ms of the program's CPU\n", kFlood, ms,
                samples, spent / 1e6);
}

// The program is stopped while other events queue up on its socket, then
// an adapter's change and its event, then more others; resumed, it must
// read at once, then keep the quick pace that follows an event: had its
// wait merely run out meanwhile, it would read once and wait a second.
struct QueueCase {
    const char* name;
    int before, after;  // other events; -1: until the queue overruns
    bool overruns;      // and the adapter's event is lost
};

const QueueCase kQueueCases[] = {
    {"an event among others read in one go", 40, 40, false},
    {"lost events (the queue overran)", -1, 0, true},
};

// Room for the first case's 81 events; about 160 fill it here.
constexpr int kReceiveBuffer = 64 * 1024;

TEST(Uevent, QueuedOrLostEventsLeadToAFreshRead) {
    Program program;
    Watch watch;
    StartAndSettle(program, watch);
    ASSERT_TRUE(SetReceiveBuffer(program.pid, kReceiveBuffer));
    for (const QueueCase& test : kQueueCases) {
        SCOPED_TRACE(test.name);
        StartAndSettle(program, watch);
        kill(program.pid, SIGSTOP);
        const long drops = UeventDrops();
        int sent = 0;
        for (; test.before < 0 ? UeventDrops() == drops && sent < 100000 : sent < test.before; ++sent)
            ASSERT_TRUE(SendOtherUevent());
        const long full = UeventDrops();
        TogglePower(watch, true);
        for (int i = 0; i < test.after; ++i) ASSERT_TRUE(SendOtherUevent());
        ASSERT_EQ(UeventDrops() > full, test.overruns)
            << "whether the adapter's event was lost, after " << sent << " others";
        if (test.overruns) std::printf("the queue overran after %d events\n", sent);
        watch.Forget();
        kill(program.pid, SIGCONT);
        Clock::time_point read{}, next{};
        EXPECT_TRUE(watch.Next(Watch::kRead, Clock::now() + kAtOnce, &read))
            << "it slept on, its sample stale";
        EXPECT_TRUE(watch.Next(Watch::kRead, read + kAtOnce, &next))
            << "no quick pace: the event went unheard";
    }
    // An overrun loses events, not the socket: the program still listens,
    // at its slow pace, and hears the next event at once.
    EXPECT_TRUE(Listening()) << "the overrun closed the socket";
    StartAndSettle(program, watch);
    const long before = program.ReadCalls();
    std::this_thread::sleep_for(milliseconds(2000));
    EXPECT_LE((program.ReadCalls() - before) / 3, 6) << "at the quick pace for good after the overrun";
    TogglePower(watch, true);
    EXPECT_TRUE(watch.Within(Watch::kRead, kAtOnce));
}

TEST(Uevent, SupplyAddedOrRemovedIsScannedAtOnce) {
    Program program;
    Watch watch;
    StartAndSettle(program, watch);
    const char* kCharger = "ucsi-source-psy-USBC000:001";
    const std::string online = std::string(kSupplies) + "/" + kCharger + "/online";
    for (const char* action : {"add", "remove"}) {
        SCOPED_TRACE(action);
        // Just after a scan: the next periodic one is a second away.
        watch.Forget();
        ASSERT_TRUE(watch.Within(Watch::kScan, milliseconds(3000)));
        std::this_thread::sleep_for(milliseconds(100));
        if (std::strcmp(action, "add") == 0)
            WriteSupplies(
                {{"ucsi-source-psy-USBC000:001/type", "USB"}, {"ucsi-source-psy-USBC000:001/online", "1"}});
        else
            std::filesystem::remove_all(std::filesystem::path(online).parent_path());
        watch.Forget();
        ASSERT_TRUE(SendPowerSupplyUevent(kCharger, action));
        EXPECT_TRUE(watch.Within(Watch::kScan, kAtOnce));
        const bool added = std::strcmp(action, "add") == 0;
        EXPECT_TRUE(Eventually([&] { return program.HoldsOpen(online) == added; }, milliseconds(1000),
                               milliseconds(2)));
    }
}

// A socket that fails with anything but an overrun is given up: from the
// first event that meets the failure on, the waits keep the poll interval,
// as nothing can be heard any more.
TEST(Uevent, AfterASocketErrorThePollIntervalIsThePace) {
    Program program(FailReceives);
    Watch watch;
    StartAndSettle(program, watch);
    ASSERT_TRUE(Listening()) << "the program did not open its socket";
    long before = program.ReadCalls();
    std::this_thread::sleep_for(milliseconds(2000));
    EXPECT_LE((program.ReadCalls() - before) / 3, 6) << "at the quick pace before any event";
    ASSERT_TRUE(SendOtherUevent());
    EXPECT_TRUE(Eventually([] { return !Listening(); }, kPatience, milliseconds(5)))
        << "the failing socket is kept";
    std::this_thread::sleep_for(milliseconds(1700));  // past the quick pace that follows any event
    EXPECT_GE(SamplesOverPollIntervals(program, 400), 400 * 4 / 10) << "not at the poll interval's pace";
    for (int change = 0; change < 3; ++change) {
        TogglePower(watch, false);
        EXPECT_TRUE(watch.Within(Watch::kRead, kAtOnce));
    }
    ASSERT_TRUE(program.Running());
    EXPECT_EQ(program.Errors(), "");
}

TEST(Uevent, WithoutNetlinkTheOldPollIntervalStays) {
    Program program(RefuseNetlink);
    Watch watch;
    ASSERT_TRUE(watch.Within(Watch::kRead, kPatience));
    EXPECT_FALSE(Listening()) << "the program has its socket after all";
    std::this_thread::sleep_for(milliseconds(2000));  // past start-up's reads of the voice's data
    EXPECT_GE(SamplesOverPollIntervals(program, 400), 400 * 4 / 10);
    for (int change = 0; change < 3; ++change) {
        TogglePower(watch, false);
        EXPECT_TRUE(watch.Within(Watch::kRead, kAtOnce));
    }
    ASSERT_TRUE(program.Running());
    EXPECT_EQ(program.Errors(), "");
}

}  // namespace
}  // namespace voltiphon::test

int main(int argc, char** argv) {
    return voltiphon::test::RunAsRoot(argc, argv, "uevent tests", voltiphon::test::Network::kRequired);
}
