/*
 * Converts text between UTF-8 and the system ANSI code page by way of UTF-16, using the platform's
 * measure-then-convert calls. Each public function delegates to one converter, which accepts a
 * result only when converting it back reproduces the input exactly.
 */
#include "tools/AnsiText.h"

#include "platform/win32.h"

namespace tools {

namespace {

bool toWide(UINT codePage, const std::string& text, std::u16string& wide) {
    wide.clear();
    if (text.empty()) return true;
    const int length = static_cast<int>(text.size());
    // A null buffer makes this call only measure. Empty text has already returned, so zero here
    // means the input could not be converted.
    const int needed = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) return false;
    wide.resize(static_cast<std::size_t>(needed));
    // Succeeds only if the second call writes exactly the measured count.
    return MultiByteToWideChar(codePage, 0, text.data(), length, wide.data(), needed) == needed;
}

bool fromWide(UINT codePage, const std::u16string& wide, std::string& text) {
    text.clear();
    if (wide.empty()) return true;
    const int length = static_cast<int>(wide.size());
    const int needed =
        WideCharToMultiByte(codePage, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return false;
    text.resize(static_cast<std::size_t>(needed));
    return WideCharToMultiByte(codePage, 0, wide.data(), length, text.data(), needed, nullptr,
                               nullptr) == needed;
}

// Conversions may substitute a default character instead of failing; a
// text that does not come back unchanged had no faithful form.
bool convert(UINT fromPage, UINT toPage, const std::string& in, std::string& out) {
    std::u16string wide;
    if (!toWide(fromPage, in, wide) || !fromWide(toPage, wide, out)) return false;
    std::u16string back;
    std::string again;
    // Both the wide form and the original bytes must match again.
    return toWide(toPage, out, back) && back == wide && fromWide(fromPage, back, again) &&
           again == in;
}

}  // namespace

bool utf8ToAnsi(const std::string& utf8, std::string& ansi) {
    return convert(CP_UTF8, CP_ACP, utf8, ansi);
}

bool ansiToUtf8(const std::string& ansi, std::string& utf8) {
    return convert(CP_ACP, CP_UTF8, ansi, utf8);
}

}  // namespace tools
