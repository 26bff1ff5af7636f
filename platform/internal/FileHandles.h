// File handles as CreateFileA hands them out, for CloseHandle.
#pragma once

#include "platform/kernel.h"

namespace platform {

// Closes `handle` when it is an open file handle; false otherwise.
bool closeFileHandle(HANDLE handle);
// Takes the descriptor out of an open file handle, which is then gone
// (the descriptor stays open); -1 when `handle` is no open file handle.
int releaseFileHandle(HANDLE handle);

}  // namespace platform
