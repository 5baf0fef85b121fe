// What the tests of the built native program share: a scratch folder, its
// files, waiting for something to come true, the child processes they
// start (the program among them), and the simulated laptop they run on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/linux/simulated_supplies.h"

namespace voltiphon::test {

using Clock = std::chrono::steady_clock;

// CTest's SKIP_RETURN_CODE: a test that cannot run here.
constexpr int kSkipped = 77;

// A laptop on line power, charging: what most tests start from. Inline,
// so that it is made before the tables of any file that includes this.
inline const Writes kLaptop = {{"AC/type", "Mains"},  {"AC/online", "1"},          {"BAT0/type", "Battery"},
                               {"BAT0/present", "1"}, {"BAT0/status", "Charging"}, {"BAT0/capacity", "87"}};

// A fresh folder under /tmp, removed with everything in it.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

// The user's speech-dispatcher settings in `home` say DisableAutoSpawn, so
// that the program starts no speech service for a test of the embedded voice.
void SwitchOffSpeechService(const std::string& home);

// Looks at `holds` every `step` until it is true; false once `patience`
// has passed. The long default is only for a program that went wrong.
bool Eventually(const std::function<bool()>& holds, Clock::duration patience = std::chrono::seconds(40),
                Clock::duration step = std::chrono::milliseconds(50));

// The read calls the process has made so far (syscr in /proc/PID/io); -1
// once it is gone.
long ReadCalls(pid_t pid);

// How a child starts: its arguments (the first is looked up in PATH), its
// whole environment, where its output goes, and what it does to itself
// just before it executes (false ends it with 122).
struct Launch {
    Launch(std::vector<std::string> argv_, std::vector<std::string> environment_,
           std::string out_ = "/dev/null", std::string err_ = "/dev/null",
           std::function<bool()> before_exec_ = nullptr)
        : argv(std::move(argv_)),
          environment(std::move(environment_)),
          out(std::move(out_)),
          err(std::move(err_)),
          before_exec(std::move(before_exec_)) {}
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    std::string out, err;
    std::function<bool()> before_exec;
};

// A child process that dies with the test: with the test's thread that
// started it (PR_SET_PDEATHSIG), so that a test killed half-way leaves no
// sound server, speech service or program running, and by its own pid
// when the test is done with it.
class Child {
public:
    Child() = default;
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void Start(Launch launch);
    // Runs `body` in a fork of the test instead, ending with what it returns.
    void Fork(const std::function<int()>& body);
    // Whether it has not ended yet.
    bool Running() const;
    // The wait status once it ended, or -1 after `patience`.
    int Wait(Clock::duration patience = std::chrono::seconds(40));
    // SIGTERM (and SIGCONT, should it be stopped), then SIGKILL for one
    // that has not ended within 3 s (the program: 15 s, and a failure when
    // it ends with an exit code, as a sanitized one that found a fault does).
    void Stop();

    pid_t pid = -1;
    bool program = false;  // the program under test, and where its standard error goes
    std::string errors;
};

// A user of the test's own: a number no account has (none is made for it,
// so nothing reads its name or home from /etc/passwd), unique to the
// test's process, so that what runs as it (a screen reader, which
// refuses to start beside another of its user) shares nothing with
// another test or the machine's own users.
uid_t OwnUser();

// For Launch::before_exec: the rest of the child runs as `uid`, in the
// group of the same number and no other.
bool BecomeUser(uid_t uid);

// The processes running as `uid` (by real or saved uid), zombies aside.
std::vector<pid_t> ProcessesOf(uid_t uid);

// Ends every process of `uid`: SIGTERM, then SIGKILL for those left
// after 3 s; false if any is still there after that.
bool EndUser(uid_t uid);

// The program under test (the native build's voltiphon, or another build
// of it at `program`) as a child, given the sanitizers' settings of the
// test's own environment too.
void StartProgram(Child& child, Launch launch, const char* program = nullptr);

// Whether the tests get user and network namespaces of their own, in which
// the kernel's uevents can be sent (see uevent_sender.h), as a condition of
// running.
enum class Network { kNone, kRequired };

// The body of a test program's main: runs its tests as root, in a private
// mount namespace with a simulated /sys/class/power_supply, after the
// network namespace asked for; otherwise prints why the `suite` is skipped
// and returns kSkipped.
int RunAsRoot(int argc, char** argv, const char* suite, Network network);

}  // namespace voltiphon::test
