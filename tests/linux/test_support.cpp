/*
 * Starts, watches and ends the processes that the tests depend on, and sets up the namespaces they
 * run in. StartProgram completes a Launch and hands it to Child::Start, which runs its redirection
 * and exec as the body of a Fork. Child's pid is the state they share: positive while a child is
 * still to be reaped, -1 once Wait or Stop has collected it. EndUser deals with processes that no
 * Child holds, finding them through /proc instead. RunAsRoot prepares the namespaces before any
 * test runs.
 */
#include "tests/linux/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/linux/uevent_sender.h"

namespace voltiphon::test {

TempDir::TempDir() {
    // An array and not a pointer to the literal, since mkdtemp writes the chosen name over the
    // X's.
    char name[] = "/tmp/voltiphon-test.XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = name;
}

TempDir::~TempDir() {
    // The overload with an error code reports a failed removal without throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// A file that cannot be opened reads as empty, with no error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushed here because the stream's destructor would swallow a failed write.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

void SwitchOffSpeechService(const std::string& home) {
    std::filesystem::create_directories(home + "/.config/speech-dispatcher");
    WriteFile(home + "/.config/speech-dispatcher/speechd.conf", "DisableAutoSpawn\n");
}

bool Eventually(const std::function<bool()>& holds, Clock::duration patience, Clock::duration step) {
    const auto give_up = Clock::now() + patience;
    while (!holds()) {
        // The time is checked only after a failed look, so `holds` runs at least once, even with
        // no patience, and once more after the last sleep.
        if (Clock::now() > give_up) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

long ReadCalls(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long value = -1;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return -1;
}

void Child::Fork(const std::function<int()>& body) {
    Stop();
    const pid_t parent = getpid();
    pid = fork();
    if (pid != 0) return;
    // Had the parent died before the request, no signal would come.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(119);
    // _exit, so that the fork runs none of the test's exit handlers and does not flush its copied
    // output buffers a second time.
    _exit(body());
}

void Child::Start(Launch launch) {
    Fork([&] {
        const pid_t parent = getppid();
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(launch.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(launch.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The exit codes tell the steps apart: 119 no parent-death signal, 120 a file not opened,
        // 121 exec failed, 122 before_exec refused.
        if (in < 0 || out < 0 || err < 0) return 120;
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // After the output files are opened, so that they are opened with the test's rights even
        // when this step changes the user.
        if (launch.before_exec && !launch.before_exec()) return 122;
        // A change of user clears the parent-death signal: asked again.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) return 119;
        // These point into the strings of `launch`, which must stay unchanged until the exec.
        std::vector<char*> args, vars;
        for (std::string& arg : launch.argv) args.push_back(arg.data());
        for (std::string& var : launch.environment) vars.push_back(var.data());
        args.push_back(nullptr);
        vars.push_back(nullptr);
        execvpe(args[0], args.data(), vars.data());
        return 121;
    });
}

// Looks without reaping: an ended child stays for Wait and Stop, its
// status kept and its pid not yet free for another process.
bool Child::Running() const {
    // Zeroed first: with WNOHANG, waitid also returns 0 when nothing has ended, and si_pid still 0
    // then means running.
    siginfo_t ended{};
    return pid > 0 && waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           ended.si_pid == 0;
}

int Child::Wait(Clock::duration patience) {
    int status = -1;
    if (pid <= 0) return -1;
    if (!Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, patience)) return -1;
    // Forgotten once reaped, as the kernel may give the number to another process, which Stop
    // would then signal. After a timeout the pid is kept.
    pid = -1;
    return status;
}

void Child::Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // A stopped process acts on the pending SIGTERM only once continued.
    kill(pid, SIGCONT);
    // The program, built with the sanitizers, looks for leaks at SIGTERM
    // first, and ends with an exit code when it finds one (or any other fault).
    const int status = Wait(std::chrono::seconds(program ? 15 : 3));
    if (program && status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "the program ended with exit code " << WEXITSTATUS(status) << " at SIGTERM:\n"
                      << ReadFile(errors);
    if (status != -1) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// For example, pid 4321 gives 2000004321; the kernel's highest pid limit, 4194304, gives
// 2004194304.
uid_t OwnUser() {
    // Above the ranges that Debian, systemd and systemd-nspawn hand out
    // (up to 1879048191), below 2^31; one per test process.
    return static_cast<uid_t>(2000000000 + getpid());
}

bool BecomeUser(uid_t uid) {
    // The user goes last: without root's rights the groups could no longer be changed.
    return setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0;
}

std::vector<pid_t> ProcessesOf(uid_t uid) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "Uid:\treal\teffective\tsaved\tfs", and "State:\tZ (zombie)".
        std::istringstream status(ReadFile(entry.path() / "status"));
        bool mine = false, zombie = false;
        for (std::string line; std::getline(status, line);) {
            std::istringstream fields(line);
            std::string key;
            fields >> key;
            if (key == "State:") zombie = line.find('Z') != std::string::npos;
            if (key != "Uid:") continue;
            unsigned long real = 0, effective = 0, saved = 0;
            fields >> real >> effective >> saved;
            // The same two ids that the kernel compares with a sender's when it decides whether an
            // unprivileged kill may reach a process.
            mine = real == uid || saved == uid;
        }
        if (mine && !zombie) found.push_back(std::stoi(name));
    }
    return found;
}

bool EndUser(uid_t uid) {
    // Signalled as that user, kill(-1) reaches its processes and no other.
    const auto signal_all = [uid](int signal) {
        Child killer;
        killer.Fork([&] { return BecomeUser(uid) && (kill(-1, signal) == 0 || errno == ESRCH) ? 0 : 1; });
        // Reaped before returning, so the killer is not itself counted among the user's processes.
        killer.Wait();
    };
    if (ProcessesOf(uid).empty()) return true;
    signal_all(SIGTERM);
    signal_all(SIGCONT);
    if (Eventually([&] { return ProcessesOf(uid).empty(); }, std::chrono::seconds(3))) return true;
    signal_all(SIGKILL);
    return Eventually([&] { return ProcessesOf(uid).empty(); }, std::chrono::seconds(5));
}

void StartProgram(Child& child, Launch launch, const char* program) {
    launch.argv.insert(launch.argv.begin(), program != nullptr ? program : VOLTIPHON_PROGRAM);
    // The sanitizers' settings, which the test's own list would leave out.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            launch.environment.push_back(std::string(name) + "=" + value);
    child.program = true;
    // Copied before `launch` is moved away; Stop prints this file when the program ends with a
    // failing exit code.
    child.errors = launch.err;
    child.Start(std::move(launch));
}

int RunAsRoot(int argc, char** argv, const char* suite, Network network) {
    // Listing the tests (CTest's discovery at build time) needs neither.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    std::string why;
    if (geteuid() != 0)
        why = "not root";
    else if (network == Network::kRequired)
        EnterPrivateNetwork(why);
    // An empty `why` means that the steps so far succeeded; the first failure skips the rest and
    // becomes the reason printed.
    if (why.empty()) MountSimulatedSupplies(why);
    if (!why.empty()) {
        std::printf("Skipped: the %s need root and a private %smount namespace (%s)\n", suite,
                    network == Network::kRequired ? "user, network and " : "", why.c_str());
        return kSkipped;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace voltiphon::test
