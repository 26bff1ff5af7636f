#include "platform/internal/CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/kernel.h"
#include "platform/user.h"

namespace {

enum Encoding { ENC_ANSI, ENC_UTF8, ENC_UTF16, ENC_COUNT };

const char* iconvName(Encoding encoding) {
    switch (encoding) {
        case ENC_ANSI:
            return "CP936";
        case ENC_UTF8:
            return "UTF-8";
        default:
            return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
    }
}

// An iconv descriptor carries conversion state and may not be shared between
// threads, so each thread opens its own, once per direction.
class Descriptors {
public:
    Descriptors() {
        for (auto& row : table_)
            for (auto& cd : row) cd = invalid();
    }
    ~Descriptors() {
        for (auto& row : table_)
            for (auto& cd : row)
                if (cd != invalid()) iconv_close(cd);
    }
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;

    iconv_t get(Encoding from, Encoding to) {
        iconv_t& cd = table_[from][to];
        if (cd == invalid()) cd = iconv_open(iconvName(to), iconvName(from));
        if (cd != invalid()) iconv(cd, nullptr, nullptr, nullptr, nullptr);
        return cd;
    }

    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }

private:
    iconv_t table_[ENC_COUNT][ENC_COUNT];
};

thread_local Descriptors descriptors;

// Bytes that make up the unconvertible unit at `in`: a whole CP936 pair (so
// that an unassigned pair becomes one replacement, not two misaligned ones),
// one UTF-16 unit, or one byte of broken UTF-8.
std::size_t invalidUnitLength(Encoding from, const char* in, std::size_t left) {
    if (from == ENC_UTF16) return std::min<std::size_t>(left, 2);
    if (from == ENC_ANSI) return platform::ansiCharLength(std::string_view(in, left), 0);
    return 1;
}

enum class Result { EXACT, REPLACED, UNAVAILABLE };

// ASCII is the same in all three encodings: text made of it alone (nearly
// every path the launcher handles) is copied, or widened or narrowed unit by
// unit, instead of going through iconv. False, and `output` untouched, for
// anything else.
bool asciiOnly(Encoding from, Encoding to, std::string_view input, std::string& output) {
    if (from == ENC_UTF16) {
        if (input.size() % sizeof(char16_t) != 0) return false;
        const std::size_t units = input.size() / sizeof(char16_t);
        for (std::size_t i = 0; i < units; ++i) {
            char16_t unit;
            std::memcpy(&unit, input.data() + i * sizeof unit, sizeof unit);
            if (unit >= 0x80) return false;
        }
        if (to == ENC_UTF16) {
            output.assign(input);
            return true;
        }
        output.resize(units);
        for (std::size_t i = 0; i < units; ++i) {
            char16_t unit;
            std::memcpy(&unit, input.data() + i * sizeof unit, sizeof unit);
            output[i] = static_cast<char>(unit);
        }
        return true;
    }
    for (const char c : input)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (to != ENC_UTF16) {
        output.assign(input);
        return true;
    }
    output.resize(input.size() * sizeof(char16_t));
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char16_t unit = static_cast<unsigned char>(input[i]);
        std::memcpy(output.data() + i * sizeof unit, &unit, sizeof unit);
    }
    return true;
}

// Converts `input`, putting `replacement` (target bytes) in place of every
// unit that has no equivalent.
Result convert(Encoding from, Encoding to, std::string_view input, std::string_view replacement,
               std::string& output) {
    output.clear();
    if (asciiOnly(from, to, input, output)) return Result::EXACT;
    iconv_t cd = descriptors.get(from, to);
    if (cd == Descriptors::invalid()) return Result::UNAVAILABLE;

    Result result = Result::EXACT;
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char chunk[1024];
    while (inLeft > 0) {
        char* out = chunk;
        std::size_t outLeft = sizeof chunk;
        const std::size_t converted = iconv(cd, &in, &inLeft, &out, &outLeft);
        output.append(chunk, static_cast<std::size_t>(out - chunk));
        if (converted != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        if (errno != EILSEQ && errno != EINVAL) return Result::UNAVAILABLE;
        result = Result::REPLACED;
        output.append(replacement);
        const std::size_t skip = invalidUnitLength(from, in, inLeft);
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return result;
}

bool encodingOf(UINT codePage, Encoding& encoding) {
    if (codePage == CP_ACP || codePage == 936) {
        encoding = ENC_ANSI;
        return true;
    }
    if (codePage == CP_UTF8) {
        encoding = ENC_UTF8;
        return true;
    }
    return false;
}

std::string utf16Bytes(char16_t c) {
    std::string bytes(sizeof c, '\0');
    std::memcpy(bytes.data(), &c, sizeof c);
    return bytes;
}

}  // namespace

namespace platform {

std::string ansiToUtf8(std::string_view ansi) {
    std::string out;
    if (convert(ENC_ANSI, ENC_UTF8, ansi, "?", out) == Result::UNAVAILABLE)
        return std::string(ansi);
    return out;
}

std::string utf8ToAnsi(std::string_view utf8) {
    std::string out;
    if (convert(ENC_UTF8, ENC_ANSI, utf8, "?", out) == Result::UNAVAILABLE)
        return std::string(utf8);
    return out;
}

}  // namespace platform

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength,
                        LPWSTR wide, int wideLength) {
    Encoding from;
    if (!encodingOf(codePage, from) || multiByte == nullptr || multiByteLength == 0 ||
        multiByteLength < -1 || wideLength < 0 || (wideLength > 0 && wide == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::size_t length = multiByteLength == -1 ? std::strlen(multiByte) + 1
                                                     : static_cast<std::size_t>(multiByteLength);
    // Windows puts U+FFFD for broken UTF-8; CP936 has no such character of
    // its own and gets a question mark.
    const std::string replacement = utf16Bytes(from == ENC_UTF8 ? u'\uFFFD' : u'?');
    std::string bytes;
    const Result result =
        convert(from, ENC_UTF16, std::string_view(multiByte, length), replacement, bytes);
    if (result == Result::UNAVAILABLE ||
        (result == Result::REPLACED && (flags & MB_ERR_INVALID_CHARS) != 0)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    const std::size_t units = bytes.size() / sizeof(WCHAR);
    if (wideLength == 0) return static_cast<int>(units);
    if (units > static_cast<std::size_t>(wideLength)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(wide, bytes.data(), units * sizeof(WCHAR));
    return static_cast<int>(units);
}

int WideCharToMultiByte(UINT codePage, DWORD /*flags*/, LPCWSTR wide, int wideLength,
                        LPSTR multiByte, int multiByteLength, LPCSTR defaultChar,
                        BOOL* usedDefaultChar) {
    Encoding to;
    // As on Windows, UTF-8 has no default character to report.
    if (!encodingOf(codePage, to) || wide == nullptr || wideLength == 0 || wideLength < -1 ||
        multiByteLength < 0 || (multiByteLength > 0 && multiByte == nullptr) ||
        (to == ENC_UTF8 && (defaultChar != nullptr || usedDefaultChar != nullptr))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::size_t units = 0;
    if (wideLength == -1) {
        while (wide[units] != 0) ++units;
        ++units;
    } else {
        units = static_cast<std::size_t>(wideLength);
    }
    std::string replacement = "\xEF\xBF\xBD";
    if (to == ENC_ANSI) replacement = defaultChar != nullptr && *defaultChar ? defaultChar : "?";
    std::string bytes;
    const Result result = convert(
        ENC_UTF16, to, std::string_view(reinterpret_cast<const char*>(wide), units * sizeof(WCHAR)),
        replacement, bytes);
    if (result == Result::UNAVAILABLE) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (usedDefaultChar != nullptr) *usedDefaultChar = result == Result::REPLACED ? TRUE : FALSE;
    if (multiByteLength == 0) return static_cast<int>(bytes.size());
    if (bytes.size() > static_cast<std::size_t>(multiByteLength)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(multiByte, bytes.data(), bytes.size());
    return static_cast<int>(bytes.size());
}

namespace {

// The simple upper-case mapping of the letters a file name on Windows may
// fold: Basic and Latin-1 letters, Latin Extended-A pairs, Greek, Cyrillic
// and the full-width Latin letters.
WCHAR upperOf(WCHAR c) {
    if (c >= u'a' && c <= u'z') return static_cast<WCHAR>(c - 0x20);
    if ((c >= 0x00E0 && c <= 0x00FE && c != 0x00F7)) return static_cast<WCHAR>(c - 0x20);
    if (c == 0x00FF) return 0x0178;
    if (c >= 0x0100 && c <= 0x017F) {
        // Pairs: upper case even, lower case odd, except the run from 0x0139
        // to 0x0148 and from 0x0179 to 0x017E, where it is the other way.
        const bool shifted = (c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E);
        if (c == 0x0131 || c == 0x0138 || c == 0x0149 || c == 0x017F) return c;
        if (shifted ? (c % 2 == 0) : (c % 2 == 1)) return static_cast<WCHAR>(c - 1);
        return c;
    }
    if (c >= 0x03B1 && c <= 0x03C9)
        return c == 0x03C2 ? WCHAR{0x03A3} : static_cast<WCHAR>(c - 0x20);
    if (c == 0x03AC) return 0x0386;
    if (c >= 0x03AD && c <= 0x03AF) return static_cast<WCHAR>(c - 0x25);
    if (c == 0x03CC) return 0x038C;
    if (c == 0x03CD || c == 0x03CE) return static_cast<WCHAR>(c - 0x3F);
    if (c >= 0x0430 && c <= 0x044F) return static_cast<WCHAR>(c - 0x20);
    if (c >= 0x0450 && c <= 0x045F) return static_cast<WCHAR>(c - 0x50);
    if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<WCHAR>(c - 0x20);
    return c;
}

}  // namespace

DWORD CharUpperBuffW(LPWSTR text, DWORD length) {
    if (text == nullptr) return 0;
    for (DWORD i = 0; i < length; ++i) text[i] = upperOf(text[i]);
    return length;
}
