/*
 * Runs the thread that cuts a hung or abandoned socket. One mutex guards the flags and the
 * deadline; Arm and Stop wake the thread through the condition variable that WaitFor also sleeps
 * on. A cut disarms the watch, and broken_ then stays set until the next Start.
 */
#include "platform/linux/watchdog.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

namespace voltiphon {

void Watchdog::Start(int socket) {
    // Assigning to a std::thread that is still joinable would terminate the program.
    Stop();
    {
        std::lock_guard<std::mutex> hold(lock_);
        socket_ = socket;
        armed_ = broken_ = gone_ = quit_ = false;
    }
    thread_ = std::thread(&Watchdog::Watch, this);
}

void Watchdog::Stop() {
    if (!thread_.joinable()) return;
    // The lock is free again before the join: Watch needs it to see quit_ and return.
    Update([&] { quit_ = true; });
    thread_.join();
}

void Watchdog::Arm(Clock::duration limit) {
    Update([&] {
        deadline_ = Clock::now() + limit;
        armed_ = true;
    });
}

void Watchdog::Disarm() {
    std::lock_guard<std::mutex> hold(lock_);
    armed_ = false;
}

bool Watchdog::Broken() {
    std::lock_guard<std::mutex> hold(lock_);
    return broken_;
}

bool Watchdog::PeerGone() {
    std::lock_guard<std::mutex> hold(lock_);
    return gone_;
}

// Sleeps until armed; while armed, wakes every kCheck, and a dead peer is
// left at once rather than at the deadline.
void Watchdog::Watch() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!quit_) {
        if (!armed_) {
            changed_.wait(hold);
            continue;
        }
        changed_.wait_until(hold, std::min(deadline_, Clock::now() + kCheck));
        pollfd socket{socket_, POLLRDHUP, 0};
        const bool gone = poll(&socket, 1, 0) == 1 && socket.revents != 0;
        // The wait released the lock, so Disarm or Stop may have run meanwhile.
        if (armed_ && !quit_ && (gone || Clock::now() >= deadline_)) {
            broken_ = true;
            gone_ = gone;
            armed_ = false;
            shutdown(socket_, SHUT_RDWR);
            changed_.notify_all();
        }
    }
}

}  // namespace voltiphon
