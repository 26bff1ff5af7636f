// Test data in the ANSI code page. Sources are UTF-8; the launcher's files
// and names are CP936, so tests convert their texts here, in one place.
#pragma once

#include <string>
#include <string_view>

#include "platform/kernel.h"

namespace platform_test {

// UTF-8 -> CP936 through the layer's own conversions (the code-page tests
// check those against fixed bytes).
inline std::string ansi(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int length = static_cast<int>(utf8.size());
    std::u16string wide(
        static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0)),
        u'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(),
                        static_cast<int>(wide.size()));
    std::string bytes(
        static_cast<std::size_t>(WideCharToMultiByte(
            CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr)),
        '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(),
                        static_cast<int>(bytes.size()), nullptr, nullptr);
    return bytes;
}

// A POSIX path (UTF-8, '/') as the launcher would spell it: CP936 with '\'.
inline std::string windowsPath(std::string_view posixPath) {
    std::string path = ansi(posixPath);
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

}  // namespace platform_test
