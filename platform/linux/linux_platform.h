// The Linux backend of the platform seam: the power supplies in sysfs,
// read again when the kernel's uevents say they changed; the desktop's
// speech service as the voice, the embedded espeak-ng where it cannot
// speak, and an audio output of the program's own for the tone.
#pragma once

#include "platform/platform.h"

namespace voltiphon {

// Builds the Linux backend; it lives for the whole process.
Platform& LinuxPlatform();

}  // namespace voltiphon
