#include "update/DownloadLedger.h"

#include <algorithm>
#include <cstdint>

namespace {

RunTimings timings;

}  // namespace

const RunTimings& runTimings() { return timings; }

void setRunTimings(const RunTimings& newTimings) { timings = newTimings; }

DWORD retryDelay(DWORD attempts, LONG errorCode, long httpStatus) {
    const bool serverTrouble =
        httpStatus >= 500 || (errorCode > 0 && errorCode < 100) || errorCode == DL_ERROR_ANSWER;
    if (!serverTrouble) return 0;
    const std::uint64_t delay = std::uint64_t{timings.retryDelayMs}
                                << std::min<DWORD>(attempts, 20);
    return static_cast<DWORD>(std::min<std::uint64_t>(delay, timings.retryDelayMaxMs));
}

void DownloadLedger::start(std::size_t count) {
    files.assign(count, FileAttempts{});
    clockRunning = false;
    lastByteTick = 0;
    giving = false;
}

void DownloadLedger::startClock(DWORD now) {
    if (clockRunning) return;
    clockRunning = true;
    lastByteTick = now;
}

LONGLONG DownloadLedger::recount(std::size_t file, DWORD present, bool arrived, DWORD now) {
    if (arrived) lastByteTick = now;
    DWORD& counted = files[file].counted;
    const LONGLONG change = static_cast<LONGLONG>(present) - static_cast<LONGLONG>(counted);
    counted = present;
    return change;
}

FailureVerdict DownloadLedger::onFailure(std::size_t file, DownloadStatus status, LONG errorCode,
                                         long httpStatus, DWORD now, LONGLONG* barChange) {
    FileAttempts& attempts = files[file];
    *barChange = 0;
    const bool failed = status == DL_FAILED;
    attempts.lastError = failed ? errorCode : 0;
    if (failed && errorCode == DL_ERROR_CHECKSUM) {
        // The bytes were thrown away.
        *barChange = -static_cast<LONGLONG>(attempts.counted);
        attempts.counted = 0;
        ++attempts.mismatches;
    }
    const bool replace = failed && errorCode == DL_ERROR_REPLACE;
    if (replace) ++attempts.replaceFailures;

    FailureVerdict verdict;
    // Nothing has arrived for minutes and everything that ended failed: the
    // servers are gone or stalled, and retrying every file a hundred times
    // would take hours.
    if (!giving && clockRunning && now - lastByteTick >= timings.giveUpMs) {
        giving = true;
        verdict.giveUpAll = true;
    }
    const DWORD earlier = attempts.attempts++;
    // Each mismatch cost a whole download, and a target that cannot be
    // replaced stays so for a while: such a file is given up early.
    verdict.retry = !giving && earlier < RETRY_LIMIT && attempts.mismatches < MISMATCH_LIMIT &&
                    attempts.replaceFailures < REPLACE_LIMIT;
    // A server in trouble is not flooded; a replacement needs no server.
    if (verdict.retry && failed && !replace)
        verdict.delayMs = retryDelay(earlier, errorCode, httpStatus);
    return verdict;
}
