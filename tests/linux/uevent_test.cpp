// The wait's decisions, with made-up times, and what a uevent's text is to
// it.
#include "platform/linux/uevent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace voltiphon {
namespace {

// Times given to UeventPace are in nanoseconds; the tables count in milliseconds and multiply by
// this.
constexpr std::uint64_t kMs = 1000000;
constexpr std::uint64_t kNone = ~std::uint64_t{0};
constexpr std::uint64_t kStart = 1000000 * kMs;  // a wait begins here

// How long a wait lasts, given what came how long before it began.
struct PaceCase {
    // `earlier` is used only when `ago` is not kNone. `length` is already in nanoseconds, unlike
    // `ago`.
    const char* name;
    bool listening;
    UeventPace::Wake earlier;
    std::uint64_t ago;  // ms before the wait, or kNone
    std::uint64_t length;
};

// The rows at 1499 and 1500 ms pin the edge of the quick period: the first still gives a 5 ms
// wait, the second the full 1000 ms.
const PaceCase kPaceCases[] = {
    {"without the socket, the poll interval", false, UeventPace::kNothing, kNone, 5 * kMs},
    {"without the socket, after an event too", false, UeventPace::kPowerSupplyChanged, 10, 5 * kMs},
    {"nothing heard yet, the fallback", true, UeventPace::kNothing, kNone, 1000 * kMs},
    {"just after a change", true, UeventPace::kPowerSupplyChanged, 0, 5 * kMs},
    {"a change almost 1.5 s ago", true, UeventPace::kPowerSupplyChanged, 1499, 5 * kMs},
    {"a change 1.5 s ago, the fallback", true, UeventPace::kPowerSupplyChanged, 1500, 1000 * kMs},
    {"a change long ago", true, UeventPace::kPowerSupplyChanged, 3600000, 1000 * kMs},
    {"a supply came or went", true, UeventPace::kSupplyCameOrWent, 700, 5 * kMs},
    {"events were lost", true, UeventPace::kEventsLost, 700, 5 * kMs},
    {"other subsystems do not quicken it", true, UeventPace::kOtherSubsystem, 10, 1000 * kMs},
};

// GoogleTest finds this by the argument's type, so it must stay in the namespace of PaceCase; a
// failure then shows the row's name.
void PrintTo(const PaceCase& test, std::ostream* out) { *out << test.name; }

class Pace : public testing::TestWithParam<PaceCase> {};

TEST_P(Pace, WaitLasts) {
    const PaceCase& test = GetParam();
    UeventPace pace(test.listening);
    if (test.ago != kNone) {
        const std::uint64_t at = kStart - test.ago * kMs;
        // The wake falls 100 ms into an earlier wait. For `ago` 700 that wait starts 800 ms before
        // kStart and is woken 700 ms before it. What Woken returns does not matter here, only its
        // effect on the next wait.
        pace.Start(at - 100 * kMs);
        pace.Woken(test.earlier, at);
    }
    pace.Start(kStart);
    EXPECT_EQ(pace.Left(kStart), test.length);
    // Nothing is left exactly at the end, not just after it.
    EXPECT_EQ(pace.Left(kStart + test.length), 0u);
}

// Makes one test of each row, so a new case needs only a new row.
INSTANTIATE_TEST_SUITE_P(Uevent, Pace, testing::ValuesIn(kPaceCases));

// What a wake-up 300 ms into a 1 s wait (or at its end) does.
struct WakeCase {
    // `left` is compared only when `next` is kWaitOn; the 0 in the other rows is not checked.
    const char* name;
    UeventPace::Wake wake;
    std::uint64_t at;  // ms into the wait
    UeventPace::Next next;
    std::uint64_t left;  // ms, when it waits on
};

// The two rows at 1000 ms show that a wait that has run out reads, even if what woke it would
// otherwise be passed over.
const WakeCase kWakeCases[] = {
    {"another subsystem's event waits on", UeventPace::kOtherSubsystem, 300, UeventPace::kWaitOn, 700},
    {"an interrupted wait goes on", UeventPace::kNothing, 300, UeventPace::kWaitOn, 700},
    {"the end of the wait reads", UeventPace::kNothing, 1000, UeventPace::kRead, 0},
    {"another subsystem at the end reads", UeventPace::kOtherSubsystem, 1000, UeventPace::kRead, 0},
    {"a power supply's change reads at once", UeventPace::kPowerSupplyChanged, 300, UeventPace::kRead, 0},
    {"a supply that came or went scans", UeventPace::kSupplyCameOrWent, 300, UeventPace::kScanAndRead, 0},
    {"lost events scan, as one may have been a supply's coming", UeventPace::kEventsLost, 300,
     UeventPace::kScanAndRead, 0},
};

void PrintTo(const WakeCase& test, std::ostream* out) { *out << test.name; }

class Wake : public testing::TestWithParam<WakeCase> {};

TEST_P(Wake, Does) {
    const WakeCase& test = GetParam();
    // Listening with nothing heard yet, so the wait that starts is the 1000 ms fallback.
    UeventPace pace(true);
    pace.Start(kStart);
    const std::uint64_t now = kStart + test.at * kMs;
    EXPECT_EQ(pace.Woken(test.wake, now), test.next);
    if (test.next == UeventPace::kWaitOn) {
        // Waiting on keeps the first deadline: 300 ms into 1000 ms leaves 700, where a restarted
        // wait would give 1000 again.
        EXPECT_EQ(pace.Left(now), test.left * kMs);
    }
}

INSTANTIATE_TEST_SUITE_P(Uevent, Wake, testing::ValuesIn(kWakeCases));

// Events keep the poll interval going for 1.5 s after the last one.
TEST(Uevent, EachEventRestartsThePollIntervalsPeriod) {
    UeventPace pace(true);
    std::uint64_t now = kStart;
    for (int i = 0; i < 3; ++i, now += 1000 * kMs) {
        // Events come at 0, 1000 and 2000 ms after kStart, and the loop leaves `now` at 3000. The
        // wait below starts at 3400: 1400 ms after the last event but 2400 after the second, so
        // only the last can keep it quick.
        pace.Start(now);
        pace.Woken(UeventPace::kPowerSupplyChanged, now);
    }
    pace.Start(now + 400 * kMs);  // 1.4 s after the last event
    EXPECT_EQ(pace.Left(now + 400 * kMs), 5 * kMs);
}

struct TextCase {
    const char* name;
    // A std::string, as the fields are separated by NULs, at which a plain literal would be cut
    // when converted.
    std::string text;
    UeventPace::Wake wake;
};

// Begins with the @ that follows the action in the header; substr(1) drops it for DEVPATH. It must
// stay above kTextCases, which is built from it at start-up.
const std::string kAc = "@/devices/LNXSYSTM:00/LNXSYBUS:00/ACPI0003:00/power_supply/AC";

// The subsystem decides, as a whole field: the USB row has a POWER_SUPPLY_NAME and still counts as
// another subsystem's, and a longer or shorter name does not match. The end of the text ends a
// field as a NUL does, as the removed supply shows.
const TextCase kTextCases[] = {
    {"an adapter's change",
     std::string("change") + kAc + '\0' + "ACTION=change" + '\0' + "DEVPATH=" + kAc.substr(1) + '\0' +
         "SUBSYSTEM=power_supply" + '\0' + "POWER_SUPPLY_NAME=AC" + '\0' + "POWER_SUPPLY_ONLINE=1" + '\0' +
         "SEQNUM=4711" + '\0',
     UeventPace::kPowerSupplyChanged},
    {"a supply added",
     std::string("add") + kAc + '\0' + "ACTION=add" + '\0' + "SUBSYSTEM=power_supply" + '\0',
     UeventPace::kSupplyCameOrWent},
    {"a supply removed, the last field unended",
     std::string("remove") + kAc + '\0' + "ACTION=remove" + '\0' + "SUBSYSTEM=power_supply",
     UeventPace::kSupplyCameOrWent},
    {"a network device",
     std::string("change@/devices/virtual/net/lo") + '\0' + "ACTION=change" + '\0' + "SUBSYSTEM=net" + '\0' +
         "INTERFACE=lo" + '\0',
     UeventPace::kOtherSubsystem},
    {"a USB device added",
     std::string("add@/devices/pci0000:00/usb1/1-1") + '\0' + "ACTION=add" + '\0' + "SUBSYSTEM=usb" + '\0' +
         "POWER_SUPPLY_NAME=x" + '\0',
     UeventPace::kOtherSubsystem},
    {"a longer subsystem name", std::string("change@/x") + '\0' + "SUBSYSTEM=power_supply_x" + '\0',
     UeventPace::kOtherSubsystem},
    {"a cut-off subsystem name", std::string("change@/x") + '\0' + "SUBSYSTEM=power_sup",
     UeventPace::kOtherSubsystem},
    {"the name only in the header", std::string("change@/SUBSYSTEM=power_supply") + '\0',
     UeventPace::kOtherSubsystem},
    {"empty", std::string(), UeventPace::kOtherSubsystem},
};

void PrintTo(const TextCase& test, std::ostream* out) { *out << test.name; }

class Text : public testing::TestWithParam<TextCase> {};

TEST_P(Text, Is) {
    const TextCase& test = GetParam();
    // The size is passed along because the text has NULs inside and may lack one after its last
    // field.
    EXPECT_EQ(ClassifyUevent(test.text.data(), test.text.size()), test.wake);
}

INSTANTIATE_TEST_SUITE_P(Uevent, Text, testing::ValuesIn(kTextCases));

}  // namespace
}  // namespace voltiphon
