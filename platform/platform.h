// The narrow seam between the program and its operating system.
//
// app/ is written once against this; each platform/<os>/ backend fills it
// in with its own calls. Nothing here includes an OS header.
#pragma once

#include "announcer/power_status.h"
#include "announcer/voice.h"

namespace voltiphon {

class Platform {
public:
    // Fills the three fields from the OS. The record is not cleared first:
    // a field the OS could not report keeps what the last read left there.
    virtual void ReadPowerStatus(SYSTEM_POWER_STATUS& sample) = 0;
    // Starts the speech service and creates the voice. Null when there is
    // no usable voice; whatever was started for it has been undone then.
    virtual Voice* CreateVoice() = 0;
    // The language the voice speaks, as announcer/texts.h names languages:
    // every spoken text is given in it. Asked once the voice is created.
    virtual const char* VoiceLanguage() = 0;
    // Returns when the next sample is due. How long that is is the
    // backend's to decide (Windows: the 5 ms poll interval).
    virtual void WaitForNextSample() = 0;
    // The one way the program reports an error; returns when the user has
    // seen it (Windows: once the message box is dismissed). The message is
    // English; the platform shows it in the user's language.
    virtual void ReportError(const char* message) = 0;

protected:
    ~Platform() = default;
};

}  // namespace voltiphon
