#include "platform/linux/linux_platform.h"

#include <signal.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "announcer/texts.h"

#include "platform/linux/audio_output.h"
#include "platform/linux/espeak_voice.h"
#include "platform/linux/journal.h"
#include "platform/linux/locale_language.h"
#include "platform/linux/power_supply.h"
#include "platform/linux/session.h"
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
    Linux() {
        signal(SIGPIPE, SIG_IGN);
        uevents_.AlsoWakeOn(session_.Fd());
    }

    void ReadPowerStatus(SYSTEM_POWER_STATUS& sample) override { reader_.Read(sample, NowMs()); }

    // The user's speech service, so that the user's own voice speaks and
    // the screen reader is not talked over; the embedded voice speaks
    // where the service cannot, and the tone is the audio output's. Where
    // no service answers, the embedded voice says the greeting: it is set
    // up now, so that a machine with neither voice is told so at start
    // rather than left silent. The login's end cuts every wait of the
    // service short, the server's start too.
    Voice* CreateVoice() override {
        StopCue login_ended = {session_.Fd(), [this] { return ended_ = ended_ || session_.Ended(); }};
        Voice* voice = StartSpeechService(audio_, &embedded_, kServiceBounds, LanguageTag(language_),
                                          kSpeechServer, std::move(login_ended));
        if (ended_) End();
        if (!SpeechServiceConnected() && !embedded_.Ready()) return nullptr;
        return voice;
    }

    // A copy whose login has ended has no one left to tell: it ends, as
    // the session's other processes do; also when the end was seen in the
    // middle of a sentence.
    void WaitForNextSample() override {
        if (ended_) End();
        if (uevents_.Wait()) reader_.RequestScan();
        if (uevents_.AlsoWoken() && session_.Ended()) End();
    }

    // The user's language, from the locale as gettext would take it.
    const char* VoiceLanguage() override { return language_; }

    void ReportError(const char* message) override {
        const std::string_view caption = Translate(language_, TextId("Error"));
        const std::string_view text = Translate(language_, message);
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
    }

private:
    [[noreturn]] void End() {
        JournalLine(kJournalInfo, "login session %s ended: ending", session_.Id());
        std::_Exit(0);
    }

    // Listening before the first sample is read, so that no change between
    // that read and the first wait goes unheard.
    UeventWait uevents_;
    SessionWatch session_;
    PowerSupplyReader reader_;
    AudioOutput audio_;
    const char* language_ = LocaleLanguage(std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                                           std::getenv("LC_MESSAGES"), std::getenv("LANG"));
    LazyEspeakVoice embedded_{audio_, LanguageTag(language_)};
    bool ended_ = false;  // the login's end, once seen
};

}  // namespace

Platform& LinuxPlatform() {
    static Linux platform;
    return platform;
}

}  // namespace voltiphon
