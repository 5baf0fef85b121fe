#include "platform/linux/uevent.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace voltiphon {
namespace {

std::uint64_t Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000 + static_cast<std::uint64_t>(now.tv_nsec);
}

// The kernel broadcasts its uevents to group 1; udev's own, rewritten ones
// go to group 2 and are not wanted.
int OpenUeventSocket() {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
}

bool IsField(const char* field, std::size_t length, const char* expected) {
    return length == std::strlen(expected) && std::memcmp(field, expected, length) == 0;
}

// Messages read off the socket per wake-up: a flood of other subsystems'
// events cannot hold the wait past its end.
constexpr int kDrainLimit = 64;

}  // namespace

void UeventPace::Start(std::uint64_t now) {
    const bool settling = heard_ && now - last_event_ < kSettle;
    due_ = now + (!listening_ || settling ? kPollInterval : kFallback);
}

UeventPace::Next UeventPace::Woken(Wake wake, std::uint64_t now) {
    if (wake <= kOtherSubsystem) return Left(now) == 0 ? kRead : kWaitOn;
    heard_ = true;
    last_event_ = now;
    // Lost events may have been a supply that came or went.
    return wake == kPowerSupplyChanged ? kRead : kScanAndRead;
}

UeventPace::Wake ClassifyUevent(const char* text, std::size_t length) {
    bool power_supply = false, came_or_went = false;
    for (std::size_t at = 0; at < length;) {
        const char* field = text + at;
        const std::size_t n = strnlen(field, length - at);
        power_supply |= IsField(field, n, "SUBSYSTEM=power_supply");
        came_or_went |= IsField(field, n, "ACTION=add") || IsField(field, n, "ACTION=remove");
        at += n + 1;
    }
    if (!power_supply) return UeventPace::kOtherSubsystem;
    return came_or_went ? UeventPace::kSupplyCameOrWent : UeventPace::kPowerSupplyChanged;
}

UeventWait::UeventWait() : fd_(OpenUeventSocket()), pace_(fd_ >= 0) {}

UeventWait::~UeventWait() {
    if (fd_ >= 0) close(fd_);
}

bool UeventWait::Wait() {
    also_woken_ = false;
    pace_.Start(Now());
    for (;;) {
        const std::uint64_t left = pace_.Left(Now());
        UeventPace::Wake wake = UeventPace::kNothing;
        if (left > 0) {
            // Without the socket (fd -1) this only sleeps; a signal only
            // shortens it.
            pollfd ready[2] = {{fd_, POLLIN, 0}, {also_, POLLIN, 0}};
            const timespec timeout{static_cast<time_t>(left / 1000000000),
                                   static_cast<long>(left % 1000000000)};
            if (ppoll(ready, 2, &timeout, nullptr) > 0) {
                if (ready[1].revents != 0) {
                    also_woken_ = true;
                    return false;
                }
                wake = Drain();
            }
        }
        switch (pace_.Woken(wake, Now())) {
            case UeventPace::kWaitOn: break;
            case UeventPace::kRead: return false;
            case UeventPace::kScanAndRead: return true;
        }
    }
}

UeventPace::Wake UeventWait::Drain() {
    UeventPace::Wake strongest = UeventPace::kNothing;
    for (int i = 0; i < kDrainLimit; ++i) {
        const ssize_t n = recv(fd_, message_, sizeof message_, MSG_DONTWAIT);
        UeventPace::Wake wake = UeventPace::kEventsLost;  // the receive queue overran
        if (n >= 0) {
            wake = ClassifyUevent(message_, static_cast<std::size_t>(n));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != ENOBUFS) {
            // A socket that keeps failing would make every wait a busy
            // loop: the poll interval is the safe pace without it.
            close(fd_);
            fd_ = -1;
            pace_ = UeventPace(false);
            return UeventPace::kEventsLost;
        }
        if (wake > strongest) strongest = wake;
    }
    return strongest;
}

}  // namespace voltiphon
