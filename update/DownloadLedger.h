// The books of one run's downloads, kept on the window's thread: for each
// listed file (by its index in the list) the attempts made and why the last
// one failed, and the bytes its data file holds as the bar counts them; and
// the give-up clock. The ledger decides what a failure leads to; the run
// acts on it (a retry, a final failure, giving up every remaining file).
#pragma once

#include <cstddef>
#include <vector>

#include "platform/win32.h"
#include "transfer/DownloadRequest.h"

// Time limits of a run as a whole. Tests of whole runs shorten them through
// setRunTimings before the run starts.
struct RunTimings {
    // All servers together may take this long to deliver the description;
    // servers not tried by then are left out.
    DWORD probeBudgetMs = 120000;
    // Once no byte has arrived from any transfer for this long (counted from
    // the first transfer submitted) and the transfers that ended meanwhile
    // all failed, the run gives up every remaining file.
    DWORD giveUpMs = 180000;
    // Retries after a server error or a failed connection wait this long,
    // doubling with each attempt up to retryDelayMaxMs.
    DWORD retryDelayMs = 100;
    DWORD retryDelayMaxMs = 2000;
};
const RunTimings& runTimings();
void setRunTimings(const RunTimings& timings);

// How long the retry of a failed file waits after `attempts` earlier
// attempts: 0 after a refusal such as 404, which retries at once; after a
// server in trouble (a libcurl error such as a failed connection, an answer
// refused for its content, or an HTTP status of 500 or more) retryDelayMs,
// doubling with each attempt, at most retryDelayMaxMs.
DWORD retryDelay(DWORD attempts, LONG errorCode, long httpStatus);

// Limits per file.
constexpr DWORD RETRY_LIMIT = 100;   // attempts after the first
constexpr DWORD MISMATCH_LIMIT = 3;  // complete bodies that failed their hash or checksum
constexpr DWORD REPLACE_LIMIT = 3;   // verified files that could not replace the target

// One listed file's attempts.
struct FileAttempts {
    DWORD attempts = 0;         // transfers that ended without the file in place
    DWORD mismatches = 0;       // of them, complete bodies that failed their check
    DWORD replaceFailures = 0;  // of them, verified files that could not replace the target
    LONG lastError = 0;         // the errorCode of the last failure (0: stopped, or none)
    DWORD counted = 0;          // bytes of the file counted in the bar
};

// What a failed or stopped transfer leads to.
struct FailureVerdict {
    bool retry = false;      // queue the file again, after delayMs
    DWORD delayMs = 0;       // otherwise it failed for good
    bool giveUpAll = false;  // the run gives up now: stop every transfer
};

class DownloadLedger {
public:
    // A new run of `files` listed files: nothing counted, the clock stopped.
    void start(std::size_t files);
    // The first transfer of a listed file was submitted: the give-up clock
    // starts now (later calls change nothing).
    void startClock(DWORD now);

    // DL_STARTED, DL_PROGRESS, DL_COMPLETED: the file's data file holds
    // `present` bytes. Returns the change of the bar's count. Bytes that
    // arrived (`arrived`) also reset the give-up clock.
    LONGLONG recount(std::size_t file, DWORD present, bool arrived, DWORD now);

    // DL_ABORTED or DL_FAILED with `errorCode` (and the answer's HTTP status).
    // A complete body that failed its check takes the file's bytes out of
    // the bar (`barChange`). A retry follows while the file has attempts
    // left (RETRY_LIMIT), fewer than MISMATCH_LIMIT mismatches and fewer than
    // REPLACE_LIMIT failed replacements, and the run is not giving up; it
    // waits for a server in trouble (retryDelay), never for a replacement.
    // Once nothing has arrived for RunTimings::giveUpMs the run gives up:
    // this and every later failure is final.
    FailureVerdict onFailure(std::size_t file, DownloadStatus status, LONG errorCode,
                             long httpStatus, DWORD now, LONGLONG* barChange);

    bool givingUp() const { return giving; }
    bool owns(std::size_t file) const { return file < files.size(); }
    const FileAttempts& of(std::size_t file) const { return files[file]; }

private:
    std::vector<FileAttempts> files;
    bool clockRunning = false;
    DWORD lastByteTick = 0;
    bool giving = false;
};
