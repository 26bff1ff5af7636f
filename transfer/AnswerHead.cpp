#include "transfer/AnswerHead.h"

#include "transfer/HttpHeaders.h"

using http::headerValue;
using http::startsWithNoCase;
using http::statusOf;

namespace {

// A decimal of up to 15 digits (lengths far past any file); -1 for anything
// else.
std::int64_t decimalOf(const std::string& value) {
    if (value.empty() || value.size() > 15) return -1;
    std::int64_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

// TOTAL of "Content-Range: bytes FIRST-LAST/TOTAL", or -1 when the value
// states none.
long long rangeTotal(const std::string& line) {
    const std::string value = headerValue(line);
    const std::size_t slash = value.rfind('/');
    if (slash == std::string::npos) return -1;
    return decimalOf(value.substr(slash + 1));
}

// First byte of "Content-Range: bytes FIRST-LAST/TOTAL", or -1 when the
// value does not name one.
long long rangeStart(const std::string& line) {
    std::size_t i = line.find(':');
    if (i == std::string::npos) return -1;
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (!startsWithNoCase(line.substr(i), "bytes")) return -1;
    i += 5;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] < '0' || line[i] > '9') return -1;
    long long value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        if (value > (1LL << 40)) return -1;
        value = value * 10 + (line[i] - '0');
    }
    if (i >= line.size() || line[i] != '-') return -1;
    return value;
}

}  // namespace

bool AnswerHead::take(const std::string& line) {
    if (startsWithNoCase(line, "HTTP/")) {
        *this = AnswerHead{};
        status = statusOf(line);
    } else if (startsWithNoCase(line, "Content-Length:")) {
        length = decimalOf(headerValue(line));
    } else if (startsWithNoCase(line, "Content-Range:")) {
        rangeStart = ::rangeStart(line);
        rangeTotal = ::rangeTotal(line);
    } else if (startsWithNoCase(line, "Location:")) {
        location = true;
    } else if (startsWithNoCase(line, "ETag:")) {
        // Only a strong validator may go into If-Range.
        const std::string value = headerValue(line);
        if (!value.empty() && value.front() == '"') validator = value;
        entityTag = value;
    } else if (startsWithNoCase(line, "Content-Encoding:")) {
        const std::string value = headerValue(line);
        encoded = !value.empty() && !startsWithNoCase(value, "identity");
    } else if (startsWithNoCase(line, "Last-Modified:")) {
        lastModified = headerValue(line);
    } else if (line == "\r\n" || line == "\n") {
        // A file without a strong ETag is known by its time stamp.
        if (validator.empty()) validator = lastModified;
        return true;
    }
    return false;
}
