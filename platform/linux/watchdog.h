// Bounds the calls on a socket whose other end may hang or go: a server
// that accepts and never answers blocks a blocking call on it for ever.
// While armed, a thread of its own looks at the socket every kCheck and
// cuts it (shutdown) once the deadline has passed or the peer has gone, so
// that the call blocked on it returns with an error; disarmed, it sleeps
// and costs nothing. Its lock and condition also serve whoever waits for
// news from the other end (see Update and WaitFor).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace voltiphon {

class Watchdog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kCheck{100};

    Watchdog() = default;
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog() { Stop(); }

    // Starts watching `socket` (not owned), disarmed and not broken.
    void Start(int socket);
    // Ends the thread; the socket is left as it is.
    void Stop();

    void Arm(Clock::duration limit);
    void Disarm();
    // Whether the socket has been cut, and whether for a peer that had gone
    // (rather than for a deadline).
    bool Broken();
    bool PeerGone();

    // Runs `change` under the lock and wakes the waiters.
    template <typename Change>
    void Update(Change change) {
        std::lock_guard<std::mutex> hold(lock_);
        change();
        changed_.notify_all();
    }

    enum Outcome { kDone, kBroken, kTimedOut };
    // Waits until `done()` (run under the lock) holds, the socket has been
    // cut, or `limit` has passed, whichever comes first.
    template <typename Done>
    Outcome WaitFor(Done done, Clock::duration limit) {
        std::unique_lock<std::mutex> hold(lock_);
        const bool ended = changed_.wait_for(hold, limit, [&] { return broken_ || done(); });
        return broken_ ? kBroken : ended ? kDone : kTimedOut;
    }

private:
    void Watch();

    int socket_ = -1;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    Clock::time_point deadline_;
    bool armed_ = false, broken_ = false, gone_ = false, quit_ = false;
};

}  // namespace voltiphon
