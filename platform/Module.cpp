/*
 * Answers GetModuleHandleA and GetModuleFileNameA as if the executable were the process's only
 * module. Its handle is the address of a static char, and only a null name yields it. The file
 * name is read from /proc/self/exe, then turned into an ANSI path with backslashes.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/internal/Errors.h"
#include "platform/internal/Paths.h"
#include "platform/kernel.h"

namespace {

// The one module there is: the executable. Its handle only has to be
// distinct and stable.
char executableModule;

HMODULE executableHandle() { return reinterpret_cast<HMODULE>(&executableModule); }

// readlink writes no terminator and cuts silently, so a result that fills the buffer may be cut;
// the buffer then doubles (256, 512, 1024, ...) until the link fits.
std::string executablePath() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        // Empty on failure, with errno still set for GetModuleFileNameA to report.
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

HMODULE GetModuleHandleA(LPCSTR moduleName) {
    if (moduleName == nullptr) return executableHandle();
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    if (module != nullptr && module != executableHandle()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    const std::string os = executablePath();
    if (os.empty()) {
        platform::setLastErrorFromErrno(errno, "/proc/self/exe");
        return 0;
    }
    if (fileName == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::string ansi = platform::ansiPath(os);
    // Example with size 10: a 9-byte path is copied with its zero and 9 is returned; a 10-byte
    // path gives 9 bytes plus a zero and returns 10.
    if (ansi.size() < size) {
        std::memcpy(fileName, ansi.c_str(), ansi.size() + 1);
        return static_cast<DWORD>(ansi.size());
    }
    // Too small: cut and terminated, the full size returned, as Windows does.
    std::memcpy(fileName, ansi.data(), size - 1);
    fileName[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}
