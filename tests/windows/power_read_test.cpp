// The Windows backend's read with GetSystemPowerStatus answering as each
// step says, a failed call leaving the record zeroed: a failed read is never
// a sample. Cross-built, run under Wine (run_under_wine.py); exits 1 on a
// wrong sample.
#include <windows.h>

#include <cstdio>

#include "platform/windows/windows_platform.h"

namespace {

struct Step {
    BOOL succeeds;
    BYTE line, flag, percent;  // what the call puts in the record
    BYTE want[3];              // the sample after the read
};

// One process, one platform: the steps run in this order.
constexpr Step kSteps[] = {
    {FALSE, 0, 0, 0, {255, 255, 255}},                                // the first read fails: cannot tell
    {TRUE, 0, 1, 80, {0, 1, 80}},      {FALSE, 0, 0, 0, {0, 1, 80}},  // a later one: the last values stand
    {TRUE, 1, 8, 81, {1, 8, 81}},      {FALSE, 0, 0, 0, {1, 8, 81}},
};

const Step* step = nullptr;

BOOL WINAPI AnswerAsTheStepSays(LPSYSTEM_POWER_STATUS record) {
    *record = {};
    record->ACLineStatus = step->line;
    record->BatteryFlag = step->flag;
    record->BatteryLifePercent = step->percent;
    return step->succeeds;
}

}  // namespace

// The import table's entry, defined here: the linker takes it before
// kernel32's, so every call of the backend comes to the step.
extern "C" {
decltype(&AnswerAsTheStepSays) __imp_GetSystemPowerStatus = AnswerAsTheStepSays;
}

int main() {
    voltiphon::Platform& platform = voltiphon::WindowsPlatform();
    voltiphon::SYSTEM_POWER_STATUS sample{};  // as start-up passes it
    int failed = 0;
    for (const Step& s : kSteps) {
        step = &s;
        platform.ReadPowerStatus(sample);
        const bool right = sample.ACLineStatus == s.want[0] && sample.BatteryFlag == s.want[1] &&
                           sample.BatteryLifePercent == s.want[2];
        std::printf("%s: call %s (%u %u %u): sample %u %u %u, want %u %u %u\n", right ? "ok" : "FAIL",
                    s.succeeds ? "succeeds" : "fails", s.line, s.flag, s.percent, sample.ACLineStatus,
                    sample.BatteryFlag, sample.BatteryLifePercent, s.want[0], s.want[1], s.want[2]);
        failed += right ? 0 : 1;
    }
    return failed == 0 ? 0 : 1;
}
