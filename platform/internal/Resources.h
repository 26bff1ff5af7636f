// What the rest of platform/ reads from the compiled-in resource table.
#pragma once

#include <string_view>

#include "platform/kernel.h"

namespace platform {

// The image of an icon from LoadIconA (PNG data that lives as long as the
// process); empty for a null icon.
std::string_view iconImage(HICON icon);

}  // namespace platform
