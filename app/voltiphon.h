// Start-up and the monitor loop, written once against the platform seam.
#pragma once

#include <cstdint>

#include "announcer/texts.h"
#include "platform/platform.h"

namespace voltiphon {

// English, as the platform is given them; it shows them in the user's language.
constexpr const char* kNoBatteryMessage = TextId("No system battery found!");
constexpr const char* kNoVoiceMessage = TextId("No text-to-speech voice found!");
constexpr int kExitNoBattery = 0;
constexpr int kExitNoVoice = 1;

// Runs the program. Returns only on the no-battery path (0) and the
// no-voice path (1); otherwise it monitors until the process is ended.
int RunVoltiphon(Platform& platform);

}  // namespace voltiphon
