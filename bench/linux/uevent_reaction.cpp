// How soon the program reads the files after a power supply's uevent: it
// runs in a network namespace of this tool's own, where the kernel
// broadcasts the adapter's events the tool asks for, and inotify sees its
// next read of the adapter's files. The figure includes this tool's own
// wake-up on that read, so it is a little worse than the truth.
//   uevent_reaction PROGRAM CHANGES
// The simulated battery at /sys/class/power_supply is already in place.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/linux/uevent_sender.h"

namespace {

double NowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

void Pause(int ms) {
    timespec wait{ms / 1000, (ms % 1000) * 1000000L};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, nullptr);
}

void SetOnline(bool online) {
    const int fd = open("/sys/class/power_supply/AC/online", O_WRONLY | O_CLOEXEC);
    if (fd < 0 || pwrite(fd, online ? "1\n" : "0\n", 2, 0) != 2) std::perror("AC/online");
    if (fd >= 0) close(fd);
}

void Drain(int watch) {
    char buffer[4096];
    while (read(watch, buffer, sizeof buffer) > 0) {
    }
}

void Report(const char* what, std::vector<double> us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[static_cast<std::size_t>(q * (us.size() - 1))] / 1000; };
    std::printf("  %-34s %4zu changes: median %6.3f ms, p95 %6.3f ms, max %6.3f ms\n", what, us.size(),
                at(0.5), at(0.95), us.back() / 1000);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: uevent_reaction PROGRAM CHANGES\n");
        return 2;
    }
    const int changes = std::atoi(argv[2]);
    std::string why;
    if (!voltiphon::test::EnterPrivateNetwork(why)) {
        std::fprintf(stderr, "uevent_reaction: %s\n", why.c_str());
        return 1;
    }
    const pid_t program = fork();
    if (program == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execl(argv[1], "voltiphon", static_cast<char*>(nullptr));
        _exit(121);
    }
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(watch, "/sys/class/power_supply/AC", IN_ACCESS);
    Pause(3000);  // past the greeting

    // Most changes come 50 ms apart, while the program keeps its quick
    // pace after an event; every tenth after 1.6 s without one, when it
    // sleeps in its 1 s wait.
    std::vector<double> all, quiet;
    int lost = 0;
    for (int i = 0; i < changes; ++i) {
        const bool after_quiet = i % 10 == 0;
        Pause(after_quiet ? 1600 : 50);
        SetOnline(i % 2 == 0);
        Drain(watch);
        const double event = NowUs();
        if (!voltiphon::test::SendPowerSupplyUevent("AC")) {
            std::fprintf(stderr, "uevent_reaction: the kernel refused the event\n");
            return 1;
        }
        pollfd read_seen{watch, POLLIN, 0};
        if (poll(&read_seen, 1, 3000) != 1) {
            ++lost;
            continue;
        }
        const double us = NowUs() - event;
        all.push_back(us);
        if (after_quiet) quiet.push_back(us);
    }
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);

    std::printf("from a line-power change's event to the program's next read of the files:\n");
    Report("all", all);
    Report("after 1.6 s without an event", quiet);
    std::printf("  targets: median at most 1 ms, p95 at most 3 ms; %d changes not read within 3 s\n", lost);
    return lost == 0 ? 0 : 1;
}
