// Every CTest test runs under this: it runs the test's command and, once
// that has ended, fails the test if any process it started is still
// running (a sound server, a speech service, a Wine server, an Xvfb, a
// D-Bus daemon...). It names each one, ends it, and exits 1, whatever the
// test's own result; otherwise it ends as the test did (its exit code, or
// its signal).
//
// It makes itself a child subreaper, so that whatever the test starts,
// however it detaches (a double fork, a new session), stays its descendant
// and is found in /proc.
//
// usage: voltiphon_test_launcher COMMAND [ARGUMENT...]
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A process the test has already told to end may take a moment to go on a
// busy machine; one still there after this was left running.
constexpr int kEndingMilliseconds = 2000;
constexpr int kStepMilliseconds = 20;

pid_t test_pid = 0;

// Signals meant for the test (CTest's, or the contributor's Ctrl-C) go to it.
void Forward(int signal) {
    if (test_pid > 0) kill(test_pid, signal);
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every process of this PID namespace whose chain of parents reaches this
// one, with its parent.
std::map<pid_t, pid_t> Descendants() {
    std::map<pid_t, pid_t> parent;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0') continue;
            // "PID (COMM) STATE PPID ...": COMM may hold spaces and parentheses.
            const std::string stat = ReadFile(std::string("/proc/") + entry->d_name + "/stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            long ppid = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2) parent[pid] = ppid;
        }
        closedir(proc);
    }
    std::map<pid_t, pid_t> found;
    const pid_t self = getpid();
    for (const auto& [pid, ppid] : parent) {
        // Bounded: a chain read while processes come and go may loop.
        pid_t up = ppid;
        for (std::size_t hops = 0; up > 1 && up != self && hops < parent.size(); ++hops) {
            const auto next = parent.find(up);
            up = next == parent.end() ? 0 : next->second;
        }
        if (up == self && pid != self) found[pid] = ppid;
    }
    return found;
}

// Collects the exit of every process handed to this one.
void ReapOrphans() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

std::string Describe(pid_t pid) {
    std::string command = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : command) c = c == '\0' ? ' ' : c;
    while (!command.empty() && command.back() == ' ') command.pop_back();
    if (command.empty()) {
        command = ReadFile("/proc/" + std::to_string(pid) + "/comm");
        if (!command.empty() && command.back() == '\n') command.pop_back();
        command = "[" + command + "]";
    }
    return command;
}

// The processes still running once the test has ended, after the moment
// given to those already ending; each named, then killed.
int EndLeftovers() {
    std::map<pid_t, pid_t> left;
    for (int waited = 0;; waited += kStepMilliseconds) {
        ReapOrphans();
        left = Descendants();
        if (left.empty()) return 0;
        if (waited >= kEndingMilliseconds) break;
        usleep(kStepMilliseconds * 1000);
    }
    std::fprintf(stderr, "FAIL: the test left %zu process%s running; each test ends what it starts:\n",
                 left.size(), left.size() == 1 ? "" : "es");
    for (const auto& [pid, ppid] : left)
        std::fprintf(stderr, "  left running: pid %d (parent %d): %s\n", pid, ppid, Describe(pid).c_str());
    // Killed until none is left: one may have started another meanwhile.
    for (int round = 0; round < 50 && !left.empty(); ++round) {
        for (const auto& [pid, ppid] : left) kill(pid, SIGKILL);
        usleep(kStepMilliseconds * 1000);
        ReapOrphans();
        left = Descendants();
    }
    if (!left.empty()) std::fprintf(stderr, "  and %zu of them could not be ended\n", left.size());
    return static_cast<int>(left.size()) + 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("voltiphon_test_launcher: PR_SET_CHILD_SUBREAPER");
        return 2;
    }
    test_pid = fork();
    if (test_pid < 0) {
        std::perror("voltiphon_test_launcher: fork");
        return 2;
    }
    if (test_pid == 0) {
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "voltiphon_test_launcher: cannot run %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    struct sigaction forward = {};
    forward.sa_handler = Forward;
    sigemptyset(&forward.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaction(signal, &forward, nullptr);

    // The test's end; the orphans handed here meanwhile are collected too.
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(-1, &status, 0);
        if (ended == test_pid) break;
        if (ended < 0 && errno != EINTR) {
            std::perror("voltiphon_test_launcher: waitpid");
            return 2;
        }
    }
    if (EndLeftovers() != 0) return 1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Ended by a signal: so is this, for CTest to report it as such.
    const int signal = WTERMSIG(status);
    std::signal(signal, SIG_DFL);
    std::fflush(nullptr);
    raise(signal);
    return 128 + signal;
}
