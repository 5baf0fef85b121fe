// The monitor loop runs every 5 ms for as long as the laptop is on: it must
// not allocate. Every operator new of this test program, plain, array and
// nothrow, is replaced and counted (the sanitizers replace those left out),
// and the test first shows the count seeing each, and the containers'.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "app/voltiphon.h"

namespace {
std::atomic<long> allocations{0};

void* Allocate(std::size_t size) noexcept {
    ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
    if (void* memory = Allocate(size)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* memory = Allocate(size)) return memory;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
// The replacement new takes its memory from malloc, so free is the match;
// GCC cannot see that once the sanitizers' build inlines the two.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace voltiphon {
namespace {

struct StopLoop {};

// Walks the battery down through every milestone and back up, with line
// and flag changes, counting the allocations made from the first wait on.
class CountingPlatform final : public Platform, public Voice {
public:
    int samples_left = 2 * 101;
    long calls = 0;
    long allocations_in_loop = -1;

    void ReadPowerStatus(SYSTEM_POWER_STATUS& sample) override {
        const int step = 2 * 101 - samples_left;
        const int percent = step <= 100 ? 100 - step : step - 101;
        sample = SYSTEM_POWER_STATUS{static_cast<std::uint8_t>(step <= 100 ? 0 : 1),
                                     static_cast<std::uint8_t>(percent > 66   ? 1
                                                               : percent < 33 ? 2
                                                                              : 0),
                                     static_cast<std::uint8_t>(percent)};
    }
    Voice* CreateVoice() override { return this; }
    const char* VoiceLanguage() override { return kEnglish; }
    void WaitForNextSample() override {
        if (loop_start_ < 0) loop_start_ = allocations;
        if (samples_left-- == 0) {
            allocations_in_loop = allocations - loop_start_;
            throw StopLoop{};
        }
    }
    void ReportError(const char*) override {}
    void Speak(const char16_t*, std::uint32_t, std::uint32_t*) override { ++calls; }
    void Beep(std::uint32_t, std::uint32_t) override { ++calls; }

private:
    long loop_start_ = -1;
};

// Keeps what the calls below make, so that the compiler cannot drop them.
void* volatile kept;

// Calls that allocate, each by another route.
const std::pair<const char*, void (*)()> kAllocatingCalls[] = {
    {"new",
     [] {
         kept = new int(1);
         delete static_cast<int*>(kept);
     }},
    {"new[]",
     [] {
         kept = new int[4];
         delete[] static_cast<int*>(kept);
     }},
    {"nothrow new",
     [] {
         kept = new (std::nothrow) int(1);
         delete static_cast<int*>(kept);
     }},
    {"std::string", [] { kept = std::string(100, 'x').data(); }},
    {"std::vector", [] { kept = std::vector<int>(100).data(); }},
};

TEST(MonitorLoop, AllocatesNothing) {
    for (const auto& [name, call] : kAllocatingCalls) {
        const long before = allocations;
        call();
        EXPECT_GT(allocations - before, 0) << name << " is not counted";
    }
    CountingPlatform platform;
    try {
        RunVoltiphon(platform);
    } catch (StopLoop) {
    }
    EXPECT_GT(platform.calls, 10);  // it did announce along the way
    EXPECT_EQ(platform.allocations_in_loop, 0);
}

}  // namespace
}  // namespace voltiphon
