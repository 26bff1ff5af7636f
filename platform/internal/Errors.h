// errno -> Windows error codes, for the functions that set the last error.
#pragma once

#include <string>

#include "platform/kernel.h"

namespace platform {

// The Windows error code closest to an errno value. ENOENT gives
// ERROR_FILE_NOT_FOUND; use missingPathError when the path is known.
DWORD errorFromErrno(int error);

// For a path the OS reported as missing (ENOENT/ENOTDIR): ERROR_PATH_NOT_FOUND
// when a directory on the way is missing, ERROR_FILE_NOT_FOUND when only the
// last component is, as Windows tells the two apart.
DWORD missingPathError(const std::string& osPath);

// SetLastError(errorFromErrno(error)), with missingPathError for ENOENT and
// ENOTDIR, worked out when GetLastError is next called (most failed looks
// are never asked why). Leaves errno unchanged.
void setLastErrorFromErrno(int error, const std::string& osPath);

}  // namespace platform
