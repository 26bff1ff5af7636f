/*
 * Formats text the way Windows' wsprintf does, for a small subset of conversions, in char and
 * WCHAR alike. formatString walks the format and copies plain characters. It parses each % into a
 * Conversion of flags, width, precision and size, then passes numbers to putNumber and characters
 * or strings to putText. Both write only through Output, which drops anything past 1023 characters
 * and ends the text with a terminator, so the caller's buffer must hold 1024 units. The subset is
 * %%, d, i, u, x, X, c and s, each with an optional l or h; anything else is copied as written.
 */
#include <cstdarg>
#include <cstddef>

#include "platform/kernel.h"

namespace {

// Windows' wsprintf never writes more than 1024 characters, terminator
// included, whatever the format asks for.
constexpr std::size_t OUTPUT_LIMIT = 1023;

template <typename CharT>
class Output {
public:
    explicit Output(CharT* buffer) : buffer_(buffer) {}

    // Characters past the limit are dropped silently; callers keep writing and use full() only to
    // stop early.
    void put(CharT c) {
        if (length_ < OUTPUT_LIMIT) buffer_[length_++] = c;
    }
    void repeat(CharT c, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) put(c);
    }
    bool full() const { return length_ >= OUTPUT_LIMIT; }
    // length_ is at most 1023 here, so the terminator lands at index 1023 at the latest.
    int finish() {
        buffer_[length_] = CharT(0);
        return static_cast<int>(length_);
    }

private:
    CharT* buffer_;
    std::size_t length_ = 0;
};

struct Conversion {
    bool left = false;
    bool zero = false;
    std::size_t width = 0;
    long precision = -1;  // -1: none given
};

template <typename CharT>
bool isDigit(CharT c) {
    return c >= CharT('0') && c <= CharT('9');
}

template <typename CharT>
std::size_t readNumber(const CharT*& p) {
    std::size_t value = 0;
    // Once the value passes the limit, digits are still consumed but no longer added: '99999'
    // reads as 9999, which avoids overflow and is still wider than any output.
    for (; isDigit(*p); ++p)
        if (value <= OUTPUT_LIMIT) value = value * 10 + static_cast<std::size_t>(*p - CharT('0'));
    return value;
}

template <typename CharT>
void putNumber(Output<CharT>& out, const Conversion& conversion, bool negative,
               std::uint32_t magnitude, unsigned base, bool upper) {
    const char* digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[16];
    std::size_t count = 0;
    // Digits are produced least significant first and written out in reverse; a 32-bit value needs
    // at most 10 of them. The do-while prints 0 as '0' even with precision 0.
    do {
        digits[count++] = digitSet[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    const std::size_t precision =
        conversion.precision < 0 ? 0 : static_cast<std::size_t>(conversion.precision);
    const std::size_t zeros = precision > count ? precision - count : 0;
    const std::size_t body = (negative ? 1 : 0) + zeros + count;
    // For example, %05d of -42 has body 3 and pad 2, giving '-0042'; %6.3x of 255 has one leading
    // zero and pad 3, giving '   0ff'.
    const std::size_t pad = conversion.width > body ? conversion.width - body : 0;

    // The - flag wins over 0, and zero padding goes after the sign.
    if (!conversion.left && !conversion.zero) out.repeat(CharT(' '), pad);
    if (negative) out.put(CharT('-'));
    if (!conversion.left && conversion.zero) out.repeat(CharT('0'), pad);
    out.repeat(CharT('0'), zeros);
    while (count > 0) out.put(CharT(digits[--count]));
    if (conversion.left) out.repeat(CharT(' '), pad);
}

template <typename CharT>
void putText(Output<CharT>& out, const Conversion& conversion, const CharT* text,
             std::size_t length) {
    const std::size_t pad = conversion.width > length ? conversion.width - length : 0;
    // Text is also padded with '0' on the left when the 0 flag is given.
    if (!conversion.left) out.repeat(conversion.zero ? CharT('0') : CharT(' '), pad);
    for (std::size_t i = 0; i < length; ++i) out.put(text[i]);
    if (conversion.left) out.repeat(CharT(' '), pad);
}

template <typename CharT>
int formatString(CharT* buffer, const CharT* format, va_list args) {
    static constexpr CharT NULL_TEXT[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
    Output<CharT> out(buffer);
    const CharT* p = format;
    while (*p != 0 && !out.full()) {
        if (*p != CharT('%')) {
            out.put(*p++);
            continue;
        }
        const CharT* start = p++;
        Conversion conversion;
        for (;; ++p) {
            if (*p == CharT('-'))
                conversion.left = true;
            else if (*p == CharT('0'))
                conversion.zero = true;
            else
                break;
        }
        conversion.width = readNumber(p);
        if (*p == CharT('.')) {
            ++p;
            conversion.precision = static_cast<long>(readNumber(p));
        }
        bool shortSize = false;
        if (*p == CharT('l')) {
            ++p;  // long is 32 bits, the same as int
        } else if (*p == CharT('h')) {
            shortSize = true;
            ++p;
        }

        switch (*p) {
            case CharT('%'):
                out.put(CharT('%'));
                break;
            case CharT('d'):
            case CharT('i'): {
                int value = va_arg(args, int);
                // h keeps the low 16 bits as signed: 70000 becomes 4464.
                if (shortSize) value = static_cast<short>(value);
                const bool negative = value < 0;
                const auto magnitude = static_cast<std::uint32_t>(value);
                // Negating in unsigned arithmetic also covers the most negative int: 0x80000000
                // stays 0x80000000 and prints as 2147483648.
                putNumber(out, conversion, negative, negative ? 0u - magnitude : magnitude, 10,
                          false);
                break;
            }
            case CharT('u'):
            case CharT('x'):
            case CharT('X'): {
                auto value = static_cast<std::uint32_t>(va_arg(args, unsigned));
                if (shortSize) value = static_cast<std::uint16_t>(value);
                putNumber(out, conversion, false, value, *p == CharT('u') ? 10 : 16,
                          *p == CharT('X'));
                break;
            }
            case CharT('c'): {
                const CharT c = static_cast<CharT>(va_arg(args, int));
                putText(out, conversion, &c, 1);
                break;
            }
            case CharT('s'): {
                const CharT* text = va_arg(args, const CharT*);
                // A null string prints as (null); a precision caps how many characters are read
                // from it.
                if (text == nullptr) text = NULL_TEXT;
                std::size_t length = 0;
                while (text[length] != 0 &&
                       (conversion.precision < 0 ||
                        length < static_cast<std::size_t>(conversion.precision)))
                    ++length;
                putText(out, conversion, text, length);
                break;
            }
            default:
                // Not a conversion of the subset: the text stands as written.
                for (const CharT* q = start; q < p; ++q) out.put(*q);
                // A format that ends inside a conversion stops here, after what was parsed has
                // been copied.
                if (*p == 0) return out.finish();
                out.put(*p);
                break;
        }
        ++p;
    }
    return out.finish();
}

}  // namespace

// Uses the caller's va_list as given; wsprintfA and wsprintfW start their own and end it after the
// single pass.
int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args) {
    return formatString<char>(buffer, format, args);
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    const int length = formatString<char>(buffer, format, args);
    va_end(args);
    return length;
}

int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    const int length = formatString<WCHAR>(buffer, format, args);
    va_end(args);
    return length;
}
