// The head of the answer a request is reading, taken line by line as libcurl
// hands the lines over: every answer of a redirect chain (and an interim
// 100 Continue) starts again with its status line.
#pragma once

#include <cstdint>
#include <string>

struct AnswerHead {
    long status = 0;
    std::int64_t length = -1;   // its Content-Length, -1 when none
    bool location = false;      // it names another address
    long long rangeStart = -1;  // FIRST of its Content-Range, -1 when none
    long long rangeTotal = -1;  // TOTAL of its Content-Range, -1 when none
    // Its validator, what a size file records and If-Range sends: its
    // strong ETag, else (from the end of the head on) its Last-Modified;
    // empty: none.
    std::string validator;
    std::string lastModified;
    std::string entityTag;  // its ETag, weak or strong
    bool encoded = false;   // it has a Content-Encoding other than identity

    // Takes one line of a head. True at the empty line that ends it.
    bool take(const std::string& line);
    // At the end of a head: an interim answer, or a redirect that libcurl
    // follows, is not the answer of the file.
    bool passedOn() const { return status < 200 || (status >= 300 && status < 400 && location); }
};
