// File handles as CreateFileA hands them out, for CloseHandle.
#pragma once

#include "platform/kernel.h"

namespace platform {

// Closes `handle` when it is an open file handle; false otherwise.
bool closeFileHandle(HANDLE handle);

}  // namespace platform
