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
    // no usable voice; the service may still need StopSpeech then.
    virtual Voice* CreateVoice() = 0;
    // Undoes the start of the speech service after CreateVoice gave no voice.
    virtual void StopSpeech() = 0;
    virtual void Wait(std::uint32_t milliseconds) = 0;
    // The one way the program reports an error; returns when the user has
    // seen it (Windows: once the message box is dismissed).
    virtual void ReportError(const char* message) = 0;

protected:
    ~Platform() = default;
};

}  // namespace voltiphon
