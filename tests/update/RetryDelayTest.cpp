#include <gtest/gtest.h>

#include "update/DownloadLedger.h"

namespace {

// A server in trouble is not flooded with retries; a refusal such as 404 is
// retried at once, as it always was.
TEST(RetryDelay, GrowsForServerTroubleOnly) {
    struct Case {
        const char* name;
        DWORD attempts;
        LONG errorCode;
        long httpStatus;
        DWORD delay;
    } cases[] = {
        {"404 failing the request", 0, 404, 404, 0},
        {"404 without its code", 5, 0, 404, 0},
        {"file error", 3, -1, 200, 0},
        {"checksum mismatch", 1, -2, 200, 0},
        {"500 without its code, first retry", 0, 0, 500, 100},
        {"503 failing the request", 1, 503, 503, 200},
        {"connection refused", 2, 7, 0, 400},
        {"stalled", 4, 28, 200, 1600},
        {"capped", 5, 28, 200, 2000},
        {"capped for good", 99, 7, 0, 2000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(retryDelay(c.attempts, c.errorCode, c.httpStatus), c.delay) << c.name;
}

}  // namespace
