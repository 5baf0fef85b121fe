// The Win32, COM and SAPI backend of the platform seam.
#pragma once

#include "platform/platform.h"

namespace voltiphon {

// Builds the Windows backend; it lives for the whole process.
Platform& WindowsPlatform();

}  // namespace voltiphon
