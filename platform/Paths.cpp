/*
 * Converts between ANSI Windows-style paths and OS paths, and implements GetFullPathNameA on top
 * of them. osPath decodes to UTF-8, turns backslashes into slashes and drops a drive prefix;
 * ansiPath turns slashes back and encodes, without restoring any drive. GetFullPathNameA joins a
 * relative name to the working directory, normalizes it lexically, then converts it back to ANSI.
 */
#include "platform/internal/Paths.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/internal/CodePage.h"
#include "platform/internal/Errors.h"
#include "platform/kernel.h"

namespace platform {

std::string osPath(const char* ansiPath) {
    if (ansiPath == nullptr) return {};
    // Decode first: a CP936 trail byte may be 0x5C, which is not a separator.
    std::string path = ansiToUtf8(ansiPath);
    for (char& c : path)
        if (c == '\\') c = '/';
    // Any drive letter, in either case, maps to the root: "C:\x" and "d:/x" both become "/x".
    // "C:x" has no separator after the colon and is kept as it is.
    const bool driveLetter =
        path.size() >= 3 &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
        path[1] == ':' && path[2] == '/';
    if (driveLetter) path.erase(0, 2);
    return path;
}

std::string ansiPath(std::string_view osPath) {
    std::string path(osPath);
    for (char& c : path)
        if (c == '/') c = '\\';
    return utf8ToAnsi(path);
}

}  // namespace platform

namespace {

std::string currentDirectory() {
    char* cwd = ::getcwd(nullptr, 0);
    // A working directory that cannot be read counts as the root.
    if (cwd == nullptr) return "/";
    std::string result = cwd;
    std::free(cwd);
    return result;
}

// Resolves "." and ".." and repeated separators lexically, as Windows does:
// the file system is not consulted, so a missing path has a full name too.
std::string normalize(const std::string& absolute) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound is <= so the part after the last separator is still handled. Example:
    // "/a/./b/../c/" gives parts a, c and the result "/a/c/"; a ".." at the root is simply
    // dropped.
    while (start <= absolute.size()) {
        std::size_t end = absolute.find('/', start);
        if (end == std::string::npos) end = absolute.size();
        const std::string part = absolute.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    // A trailing separator in the input is kept, and a path that resolves to nothing becomes "/".
    if (result.empty() || absolute.back() == '/') result += '/';
    return result;
}

}  // namespace

DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
    if (fileName == nullptr || *fileName == '\0' || (bufferLength > 0 && buffer == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path = platform::osPath(fileName);
    if (path.front() != '/') path = currentDirectory() + "/" + path;
    const std::string full = platform::ansiPath(normalize(path));
    // Too small a buffer is left untouched and the size needed, zero included, is returned. A zero
    // length with a null buffer therefore works as a size query.
    if (full.size() + 1 > bufferLength) return static_cast<DWORD>(full.size() + 1);
    std::memcpy(buffer, full.c_str(), full.size() + 1);
    if (filePart != nullptr) {
        // A name that ends in a separator has no file part.
        if (full.back() == '\\') {
            *filePart = nullptr;
        } else {
            std::size_t last = 0;
            // Walks whole characters, so a trail byte equal to 0x5C is never taken for a
            // backslash.
            for (std::size_t i = 0; i < full.size(); i += platform::ansiCharLength(full, i))
                if (full[i] == '\\') last = i + 1;
            *filePart = buffer + last;
        }
    }
    return static_cast<DWORD>(full.size());
}
