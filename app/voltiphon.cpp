#include "app/voltiphon.h"

#include "announcer/announcer.h"

namespace voltiphon {

int RunVoltiphon(Platform& platform) {
    SYSTEM_POWER_STATUS sample{};
    platform.ReadPowerStatus(sample);
    // Bit 7 also covers 255, the platform's "cannot tell".
    if (sample.BatteryFlag & kNoSystemBattery) {
        platform.ReportError(kNoBatteryMessage);
        return kExitNoBattery;
    }

    Voice* voice = platform.CreateVoice();
    if (voice == nullptr) {
        // Nothing to speak through: say so rather than call a dead voice.
        platform.ReportError(kNoVoiceMessage);
        return kExitNoVoice;
    }

    const char* language = platform.VoiceLanguage();
    AnnouncementText text;
    AnnounceStart(text, *voice, language);

    MonitorState state;  // all 255
    for (;;) {
        platform.WaitForNextSample();
        platform.ReadPowerStatus(sample);
        AnnouncementStep(sample, state, text, *voice, language);
    }
}

}  // namespace voltiphon
