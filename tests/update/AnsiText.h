// Test helpers: CP936 bytes of a UTF-16 literal (independently of the
// launcher's text table) and Windows-style paths into a temporary folder.
#pragma once

#include <string>

#include "platform/win32.h"

namespace testing_update {

inline std::string ansi(const std::u16string& text) {
    if (text.empty()) return std::string();
    int length = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                     0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            length, nullptr, nullptr);
    return out;
}

inline std::u16string wide(const std::string& ansiText) {
    if (ansiText.empty()) return std::u16string();
    int length = MultiByteToWideChar(CP_ACP, 0, ansiText.data(), static_cast<int>(ansiText.size()),
                                     nullptr, 0);
    std::u16string out(static_cast<std::size_t>(length > 0 ? length : 0), u'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, ansiText.data(), static_cast<int>(ansiText.size()),
                            out.data(), length);
    return out;
}

// The launcher names files with '\' separators; the temp folder gives '/'.
inline std::string windowsPath(std::string posixPath) {
    for (char& c : posixPath)
        if (c == '/') c = '\\';
    return posixPath;
}

}  // namespace testing_update
