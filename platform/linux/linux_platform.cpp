#include "platform/linux/linux_platform.h"

#include <signal.h>
#include <time.h>

#include <cstdint>
#include <cstdio>

#include "platform/linux/audio_output.h"
#include "platform/linux/espeak_voice.h"
#include "platform/linux/power_supply.h"
#include "platform/linux/speech_service.h"
#include "platform/linux/uevent.h"

namespace voltiphon {
namespace {

// Monotonic, so a change of the wall clock cannot stall the re-scans; the
// coarse clock (a few ms) is plenty to pace them and costs less to read on
// every sample.
std::uint64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

class Linux final : public Platform {
public:
    // The audio output may be a pipe or a socket whose other end goes away
    // in the middle of a sound (a sound server that restarts), and
    // libspeechd writes to its socket without MSG_NOSIGNAL: the write then
    // fails, and that sound is lost, rather than the program.
    Linux() { signal(SIGPIPE, SIG_IGN); }

    void ReadPowerStatus(SYSTEM_POWER_STATUS& sample) override { reader_.Read(sample, NowMs()); }

    // The user's speech service, so that the user's own voice speaks and
    // the screen reader is not talked over; the embedded voice speaks
    // where the service cannot, and the tone is the audio output's.
    Voice* CreateVoice() override {
        Voice* embedded = StartEspeakVoice(audio_);
        Voice* voice = StartSpeechService(audio_, embedded, kServiceBounds);
        if (embedded == nullptr) StopEspeak();
        return voice;
    }

    void WaitForNextSample() override {
        if (uevents_.Wait()) reader_.RequestScan();
    }

    void ReportError(const char* message) override { std::fprintf(stderr, "Error: %s\n", message); }

private:
    // Listening before the first sample is read, so that no change between
    // that read and the first wait goes unheard.
    UeventWait uevents_;
    PowerSupplyReader reader_;
    AudioOutput audio_;
};

}  // namespace

Platform& LinuxPlatform() {
    static Linux platform;
    return platform;
}

}  // namespace voltiphon
