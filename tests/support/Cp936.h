// Test texts in the ANSI code page, in one place for every test. Sources are
// UTF-8 (or UTF-16 literals); the launcher's files and names are CP936. The
// conversions are the platform layer's own (the code-page tests check those
// against fixed bytes).
#pragma once

#include <string>
#include <string_view>

#include "platform/win32.h"

namespace cp936test {

namespace detail {

inline std::u16string toWide(std::string_view text, UINT codePage) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    std::u16string wide(
        static_cast<std::size_t>(MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0)),
        u'\0');
    MultiByteToWideChar(codePage, 0, text.data(), length, reinterpret_cast<WCHAR*>(wide.data()),
                        static_cast<int>(wide.size()));
    return wide;
}

inline std::string fromWide(std::u16string_view wide, UINT codePage) {
    if (wide.empty()) return {};
    const auto* units = reinterpret_cast<const WCHAR*>(wide.data());
    const int length = static_cast<int>(wide.size());
    std::string bytes(static_cast<std::size_t>(WideCharToMultiByte(codePage, 0, units, length,
                                                                   nullptr, 0, nullptr, nullptr)),
                      '\0');
    WideCharToMultiByte(codePage, 0, units, length, bytes.data(), static_cast<int>(bytes.size()),
                        nullptr, nullptr);
    return bytes;
}

}  // namespace detail

// CP936 bytes of a UTF-8 text.
inline std::string ansi(std::string_view utf8Text) {
    return detail::fromWide(detail::toWide(utf8Text, CP_UTF8), CP_ACP);
}
// CP936 bytes of a UTF-16 text.
inline std::string ansi(std::u16string_view text) { return detail::fromWide(text, CP_ACP); }
// UTF-8 of CP936 bytes.
inline std::string utf8(std::string_view ansiText) {
    return detail::fromWide(detail::toWide(ansiText, CP_ACP), CP_UTF8);
}
// UTF-16 of CP936 bytes.
inline std::u16string wide(std::string_view ansiText) { return detail::toWide(ansiText, CP_ACP); }

// A POSIX path (UTF-8, '/') as the launcher would spell it: CP936 with '\'.
inline std::string windowsPath(std::string_view posixPath) {
    std::string path = ansi(posixPath);
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

}  // namespace cp936test
