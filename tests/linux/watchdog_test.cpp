// The watchdog on one end of a socket pair: it cuts the socket once the
// deadline has passed or the other end has gone, and never while disarmed.
#include "platform/linux/watchdog.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace voltiphon {
namespace {

using Clock = Watchdog::Clock;
using std::chrono::milliseconds;

// How often an armed watchdog looks at the socket: a tenth of a second, so
// that a server that dies is left within about that.
constexpr milliseconds kCheckEvery{100};

// How late this machine wakes a thread that sleeps until `due`, measured by
// a thread of the test's own beside the watchdog's: what load adds to the
// watchdog's own wake-ups at the same moment (a machine whose CPU time is
// rationed stalls both alike).
class Lateness {
public:
    explicit Lateness(Clock::time_point due)
        : thread_([this, due] {
              std::this_thread::sleep_until(due);
              late_ = Clock::now() - due;
          }) {}
    ~Lateness() {
        if (thread_.joinable()) thread_.join();
    }
    Lateness(const Lateness&) = delete;
    Lateness& operator=(const Lateness&) = delete;
    Clock::duration Get() {
        thread_.join();
        return late_;
    }

private:
    Clock::duration late_{};
    std::thread thread_;
};

// A socket pair: ours is watched, theirs is the server's end.
struct Pair {
    int ours = -1, theirs = -1;
    Pair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            ours = fds[0];
            theirs = fds[1];
        }
    }
    ~Pair() {
        close(ours);
        if (theirs >= 0) close(theirs);
    }
    // Whether our end has been cut: a read then sees the end at once.
    bool Cut() const {
        char byte;
        return recv(ours, &byte, 1, MSG_DONTWAIT) == 0;
    }
};

bool Never() { return false; }

// The watchdog started on our end.
class Watched : public testing::Test {
protected:
    void SetUp() override { watchdog.Start(pair.ours); }
    Pair pair;
    Watchdog watchdog;
};

// The cut comes at the deadline, never before; after it, a check period
// at most, and whatever the machine's load added to waking the reference.
TEST_F(Watched, CutsTheSocketOnceTheDeadlineHasPassed) {
    const auto start = Clock::now();
    watchdog.Arm(milliseconds(300));
    Lateness reference(start + milliseconds(300));
    EXPECT_EQ(watchdog.WaitFor(Never, std::chrono::seconds(5)), Watchdog::kBroken);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, milliseconds(300));
    EXPECT_LT(took, milliseconds(300) + kCheckEvery + reference.Get());
    EXPECT_TRUE(watchdog.Broken());
    EXPECT_FALSE(watchdog.PeerGone());
    EXPECT_TRUE(pair.Cut());
}

// Noticed at the next check: within one check period, a second one for
// margin, and what load added to waking the reference after the first.
TEST_F(Watched, CutsTheSocketSoonAfterThePeerHasGoneLongBeforeTheDeadline) {
    watchdog.Arm(std::chrono::seconds(60));
    close(pair.theirs);
    pair.theirs = -1;
    const auto start = Clock::now();
    Lateness reference(start + kCheckEvery);
    EXPECT_EQ(watchdog.WaitFor(Never, std::chrono::seconds(5)), Watchdog::kBroken);
    EXPECT_LT(Clock::now() - start, 2 * kCheckEvery + reference.Get());
    EXPECT_TRUE(watchdog.PeerGone());
}

TEST_F(Watched, DisarmedItLeavesTheSocketAloneWhateverHappens) {
    watchdog.Arm(milliseconds(100));
    watchdog.Disarm();
    EXPECT_EQ(watchdog.WaitFor(Never, milliseconds(400)), Watchdog::kTimedOut);
    // Past the deadline, the socket still carries what the peer sends.
    char byte = 'x';
    ASSERT_EQ(send(pair.theirs, &byte, 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(recv(pair.ours, &byte, 1, MSG_DONTWAIT), 1) << "our end was cut";
    close(pair.theirs);
    pair.theirs = -1;
    std::this_thread::sleep_for(3 * Watchdog::kCheck);
    EXPECT_FALSE(watchdog.Broken());
}

// What the waiters are told: news from the other end, before any deadline.
TEST_F(Watched, AWaiterHearsOfAnUpdateAtOnce) {
    watchdog.Arm(std::chrono::seconds(60));
    bool news = false;
    std::thread reader([&] {
        std::this_thread::sleep_for(milliseconds(50));
        watchdog.Update([&] { news = true; });
    });
    const auto start = Clock::now();
    EXPECT_EQ(watchdog.WaitFor([&] { return news; }, std::chrono::seconds(5)), Watchdog::kDone);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    reader.join();
    EXPECT_FALSE(watchdog.Broken());
}

}  // namespace
}  // namespace voltiphon
