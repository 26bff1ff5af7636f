// Conversions between the ANSI code page (CP936), UTF-8 and UTF-16 for the
// rest of platform/. Every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// CP936 bytes -> UTF-8; a byte sequence that is not CP936 becomes '?'.
std::string ansiToUtf8(std::string_view ansi);
// UTF-8 -> CP936; a character CP936 lacks, or invalid UTF-8, becomes '?'.
std::string utf8ToAnsi(std::string_view utf8);

// CP936 lead bytes; a lead byte followed by a trail byte is one character,
// and the trail byte may look like an ASCII letter, '[', ']' or '\'.
inline bool isAnsiLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
inline bool isAnsiTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// Length in bytes (1 or 2) of the CP936 character that starts at text[i].
inline std::size_t ansiCharLength(std::string_view text, std::size_t i) {
    return isAnsiLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() &&
                   isAnsiTrailByte(static_cast<unsigned char>(text[i + 1]))
               ? 2
               : 1;
}

}  // namespace platform
