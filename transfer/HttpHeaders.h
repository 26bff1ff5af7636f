// Reading the lines of an HTTP answer's head, as libcurl hands them over
// one by one.
#pragma once

#include <string>

namespace http {

// Whether `text` starts with `prefix`, ASCII letters in either case.
bool startsWithNoCase(const std::string& text, const char* prefix);

// The value of a header line, without the blanks around it and the line
// end; empty when it is longer than a validator can sensibly be or holds a
// control character (it may go back to the server in a request header).
std::string headerValue(const std::string& line);

// The status of "HTTP/1.1 206 Partial Content" (or "HTTP/2 200"); 0 when the
// line has none.
long statusOf(const std::string& line);

// A Content-Range value of exactly one satisfied range of a file of known
// length, "bytes FIRST-LAST/TOTAL" with FIRST <= LAST < TOTAL; false for
// anything else.
bool contentRange(const std::string& value, long long& first, long long& last, long long& total);

}  // namespace http
