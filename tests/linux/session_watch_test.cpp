// The login-session watch against the files sd-login reads, logind's own:
// a tmpfs over /run in a private mount namespace (so root only) holds the
// user's display session and the sessions' states, each change written as
// logind writes it (a file renamed into place, or removed), so that it
// wakes the watch as logind's do, every time.
#include "platform/linux/session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/linux/test_support.h"

namespace voltiphon::test {
namespace {

// The user's display session, in logind's files.
constexpr const char* kDisplay = "c7";

// logind's folder of the moment, with the user's display session active,
// gone with the case.
struct LoginFiles {
    LoginFiles() {
        ok = mount("voltiphon-test", "/run", "tmpfs", 0, "mode=0755") == 0 &&
             mkdir("/run/systemd", 0755) == 0 && mkdir("/run/systemd/sessions", 0755) == 0 &&
             mkdir("/run/systemd/users", 0755) == 0;
        if (!ok) return;
        WriteFile("/run/systemd/users/" + std::to_string(getuid()),
                  std::string("DISPLAY=") + kDisplay + "\n");
        State(kDisplay, "active");
    }
    ~LoginFiles() { umount2("/run", MNT_DETACH); }

    // A session's state as logind writes it: in full under another name,
    // then renamed over the old; null: the session removed.
    static void State(const std::string& session, const char* state) {
        const std::string path = "/run/systemd/sessions/" + session;
        if (state == nullptr) {
            EXPECT_EQ(unlink(path.c_str()), 0) << path;
            return;
        }
        WriteFile(path + ".new", std::string("STATE=") + state + "\n");
        EXPECT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0) << path;
    }

    bool ok = false;
};

// One change in logind's files, and whether the watched session has ended
// after it.
struct Change {
    bool ours;          // the watched session's, else another's
    const char* state;  // null: removed
    bool ended;
};

struct WatchCase {
    const char* name;
    std::vector<Change> changes;
};

const WatchCase kCases[] = {
    // Its login ended, a process left behind keeps it closing: ended then.
    {"another session comes and goes, ours goes online, then closing",
     {{false, "active", false}, {false, nullptr, false}, {true, "online", false}, {true, "closing", true}}},
    // Gone before the watch looked: no closing state seen.
    {"ours removed at once", {{true, nullptr, true}}},
};

TEST(SessionWatch, EndsWithItsSessionClosingOrGoneAndOnlyThen) {
    for (const WatchCase& test : kCases) {
        SCOPED_TRACE(test.name);
        LoginFiles files;
        ASSERT_TRUE(files.ok) << "cannot make logind's folders on a tmpfs over /run";
        // A process in a login session watches it; others the user's display session.
        char* own = nullptr;
        const std::string ours = sd_pid_get_session(0, &own) >= 0 ? own : kDisplay;
        std::free(own);
        if (ours != kDisplay) LoginFiles::State(ours, "active");
        SessionWatch watch;
        EXPECT_EQ(watch.Id(), ours);
        ASSERT_GE(watch.Fd(), 0);
        pollfd woken{watch.Fd(), POLLIN, 0};
        for (const Change& change : test.changes) {
            LoginFiles::State(change.ours ? ours : "c8", change.state);
            woken.revents = 0;
            ASSERT_EQ(poll(&woken, 1, 5000), 1) << "the change did not wake the watch";
            EXPECT_EQ(watch.Ended(), change.ended) << (change.ours ? "ours " : "another ")
                                                   << (change.state != nullptr ? change.state : "removed");
            EXPECT_EQ(poll(&woken, 1, 0), 0) << "still readable: the program would wake again at once";
        }
    }
}

}  // namespace
}  // namespace voltiphon::test

int main(int argc, char** argv) {
    return voltiphon::test::RunAsRoot(argc, argv, "session-watch tests", voltiphon::test::Network::kNone);
}
