// The Linux backend of the platform seam: sysfs power supplies, espeak-ng.
#pragma once

#include "platform/platform.h"

namespace voltiphon {

// Builds the Linux backend; it lives for the whole process.
Platform& LinuxPlatform();

}  // namespace voltiphon
