/*
 * Parses single lines of an HTTP response head. The functions handle a case-blind prefix test, a
 * trimmed and checked header value, the three-digit status of a status line, and a Content-Range
 * value. contentRange uses startsWithNoCase for the unit, then calls numberAt three times, passing
 * one cursor `at` that each call moves past the digits it read.
 */
#include "transfer/HttpHeaders.h"

#include <cstddef>

namespace http {

// Only ASCII A to Z is folded, on both sides; a text shorter than the prefix fails before it is
// indexed past its end, and an empty prefix always matches.
bool startsWithNoCase(const std::string& text, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        char a = text[i];
        char b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

std::string headerValue(const std::string& line) {
    std::size_t start = line.find(':');
    if (start == std::string::npos) return {};
    ++start;
    std::size_t end = line.size();
    while (end > start && (line[end - 1] == '\r' || line[end - 1] == '\n' || line[end - 1] == ' ' ||
                           line[end - 1] == '\t'))
        --end;
    while (start < end && (line[start] == ' ' || line[start] == '\t')) ++start;
    // A value longer than 512 characters gives the same empty result as a line without a colon.
    if (end - start > 512) return {};
    for (std::size_t i = start; i < end; ++i)
        if (static_cast<unsigned char>(line[i]) < 0x20 || line[i] == 0x7F) return {};
    return line.substr(start, end - start);
}

long statusOf(const std::string& line) {
    std::size_t i = line.find(' ');
    if (i == std::string::npos) return 0;
    while (i < line.size() && line[i] == ' ') ++i;
    long status = 0;
    // Exactly three digits must follow the spaces: "HTTP/2 200" gives 200, "HTTP/1.1 20" gives 0,
    // and a fourth digit is not looked at.
    for (std::size_t n = 0; n < 3; ++n, ++i) {
        if (i >= line.size() || line[i] < '0' || line[i] > '9') return 0;
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

namespace {

// A decimal number of at most 18 digits at `at`; -1 when there is none.
long long numberAt(const std::string& text, std::size_t& at) {
    long long value = 0;
    std::size_t digits = 0;
    // Stopping at 18 digits keeps the value below 10^18, inside long long; a 19th digit stays
    // unread, so the separator check after it fails.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 18) {
        value = value * 10 + (text[at] - '0');
        ++at;
        ++digits;
    }
    return digits == 0 ? -1 : value;
}

}  // namespace

bool contentRange(const std::string& value, long long& first, long long& last, long long& total) {
    if (!startsWithNoCase(value, "bytes ")) return false;
    std::size_t at = 6;
    first = numberAt(value, at);
    if (first < 0 || at >= value.size() || value[at++] != '-') return false;
    last = numberAt(value, at);
    if (last < first || at >= value.size() || value[at++] != '/') return false;
    total = numberAt(value, at);
    // at == size rejects anything after the total, a trailing CR included.
    return total > last && at == value.size();
}

}  // namespace http
