// Paces the samples by the kernel's power-supply events.
//
// Every power supply's driver broadcasts a uevent when its values change
// (action "change"), and when the supply comes or goes ("add", "remove").
// The wait sleeps on the kernel's uevent socket, so the program wakes about
// once a second while nothing changes and reads at once when something
// does. An event is only a hint to read the files again: no value is ever
// taken from its text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace voltiphon {

// What the wait does with what woke it. No system call, so that it can be
// tried with made-up times: nanoseconds of a monotonic clock.
class UeventPace {
public:
    static constexpr std::uint64_t kPollInterval = 5000000;  // without the socket, and in an event's burst
    // A change that no event announces is read this late at most.
    static constexpr std::uint64_t kFallback = 1000000000;
    // After an event the old poll interval is kept this long: values that
    // settle later (the battery driver's cache, firmware that announces
    // before its state has changed) are still read at once.
    static constexpr std::uint64_t kSettle = 1500000000;

    // What woke the wait, weakest first: of several, the strongest counts.
    enum Wake { kNothing, kOtherSubsystem, kPowerSupplyChanged, kSupplyCameOrWent, kEventsLost };
    enum Next { kWaitOn, kRead, kScanAndRead };

    // Without the socket every wait is the poll interval.
    explicit UeventPace(bool listening) : listening_(listening) {}

    void Start(std::uint64_t now);
    // What is left of the wait; 0 once it is over.
    std::uint64_t Left(std::uint64_t now) const { return due_ > now ? due_ - now : 0; }
    Next Woken(Wake wake, std::uint64_t now);

private:
    bool listening_;
    bool heard_ = false;  // an event has come since the start
    std::uint64_t last_event_ = 0;
    std::uint64_t due_ = 0;
};

// What a kernel-format uevent ("action@devpath", then KEY=value fields,
// each ended by a zero byte) is to the wait.
UeventPace::Wake ClassifyUevent(const char* text, std::size_t length);

// The kernel's uevent socket and the wait on it.
class UeventWait {
public:
    // Opens the socket; where netlink is refused, waits keep the poll
    // interval, silently.
    UeventWait();
    ~UeventWait();
    UeventWait(const UeventWait&) = delete;
    UeventWait& operator=(const UeventWait&) = delete;

    // Returns when the next sample is due: true when a supply came or went
    // (or events were lost), so the folder must be scanned again.
    bool Wait();

    // Also ends the wait when `fd` becomes readable (-1: no such fd); the
    // caller then reads it, when AlsoWoken() says so.
    void AlsoWakeOn(int fd) { also_ = fd; }
    bool AlsoWoken() const { return also_woken_; }

private:
    UeventPace::Wake Drain();

    int fd_;
    int also_ = -1;
    bool also_woken_ = false;
    UeventPace pace_;
    char message_[8192];  // a uevent is at most a few kilobytes
};

}  // namespace voltiphon
