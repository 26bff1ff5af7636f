// The update run: fetching the description, checking every listed file,
// scheduling the downloads, and finishing the run with the install state,
// the reports, the log upload and the question after failures. Also the
// statistics reports.
//
// Everything here runs on the window's thread: the description download
// and the upload are synchronous on it, and the run's fields are touched by
// nothing else (download notifications reach the window synchronously).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "download/Downloader.h"
#include "platform/win32.h"
#include "transfer/DownloadRequest.h"
#include "update/CheckRecord.h"
#include "update/DownloadLedger.h"
#include "update/FileCheck.h"
#include "update/FileList.h"
#include "update/ReportSender.h"

// Codes the message loop ends with; they are also the process's exit codes.
constexpr int QUIT_START_HALL = 0;  // start varo.exe
constexpr int QUIT_CLOSE = 1;       // the user chose to stop after failures
constexpr int QUIT_RESTART = 2;     // the user chose to try the update again
constexpr int QUIT_ABORT = 57005;   // window destroyed, no run possible, or cancelled

// Timers of the launcher window.
constexpr UINT_PTR TIMER_PAINT = 1;     // 100 ms, repeating, once downloads are scheduled
constexpr UINT_PTR TIMER_MIN_SHOW = 2;  // 2000 ms, one shot: end of the minimum display time
constexpr UINT_PTR TIMER_START = 3;     // 500 ms after creation, one shot: start of the run

// Statistics report codes.
constexpr LONG REPORT_NOT_INSTALLED = 10040;
constexpr LONG REPORT_UPDATE_PARTIAL = 10041;
constexpr LONG REPORT_UPDATE_CANCELLED = 10042;
constexpr LONG REPORT_INSTALL_DONE = 10043;
constexpr LONG REPORT_INSTALL_PARTIAL = 10046;
constexpr LONG REPORT_INSTALL_CANCELLED = 10047;
constexpr LONG REPORT_HALL_START_FAILED = 10048;

// What the splash shows of a run.
struct RunProgress {
    // Bytes in 64 bits: a hall may be larger than 2 GiB.
    LONGLONG receivedBytes = 0;
    LONGLONG totalBytes = 0;
    LONGLONG skippedBytes = 0;
    const WCHAR* tipText = nullptr;  // zero-terminated, the run's own
};

// One update run, owned by the application, which hands it the window's
// messages: the timers, WM_FILE_CHECKED, WM_DOWNLOAD_EVENT, WM_RUN_SETTLED
// and the player's cancel. Everything here runs on the window's thread: the
// description download (on the network thread, waited for), the log upload
// and the questions are synchronous on it; reports
// go out from a background sender. The run's state is its own.
class UpdateRun {
public:
    // Constructs the downloader (libcurl, three idle workers) and gives every
    // field its start value; the tip holds the default text.
    UpdateRun();
    // Drains the report sender (a few seconds at most) before the downloader
    // stops its workers and releases libcurl.
    ~UpdateRun();
    UpdateRun(const UpdateRun&) = delete;
    UpdateRun& operator=(const UpdateRun&) = delete;

    // The window that owns the run's timers, receives its notifications and
    // owns its message boxes. Before startUpdateRun.
    void setWindow(HWND window) { this->window = window; }

    // Reads update.hosts, fetches update.files from the first server that
    // delivers a usable one, reads the install state (report 10040 when
    // none), checks every entry and schedules the downloads, arms timers 1
    // and 2 and reads the tip. Finishes the run at once when nothing is to be
    // fetched. False (after its message box) when no usable description is
    // there; the caller then ends with QUIT_ABORT.
    bool startUpdateRun();

    // WM_FILE_CHECKED (see FileCheck.h): an up-to-date file is counted as
    // received and settled, any other goes to queueFileEntry; the run
    // finishes when the last file settles.
    void onFileChecked(WPARAM wParam, LPARAM lParam);

    // WM_DOWNLOAD_EVENT (the request's userValue is the entry's index):
    // counts the bytes of a file as its data file holds them, settles
    // completed files, retries failed ones or gives them up as the ledger
    // decides (DownloadLedger.h), logs a final failure, and when the last
    // file has settled posts WM_RUN_SETTLED to the window.
    void onDownloadEvent(DownloadRequest* request, LONG status);
    // WM_RUN_SETTLED: finishes the run (once) outside any notification.
    void onRunSettled();

    // Timer 2: the minimum display time is over; a run that finished without
    // failures ends with QUIT_START_HALL now.
    void onMinTimeElapsed();

    // The player's cancel (Escape, or a click released on the close button):
    // install state and report, then QUIT_ABORT. Running downloads stop when
    // the run is destroyed.
    void cancelRun();

    // Queues the GET of the report address with `code` in place of its first
    // "%d" on the report sender; fire-and-forget, never blocks. Reports go
    // out in the order they were queued. True when it was queued.
    bool sendReport(LONG code);

    // The report address for `code`: only the first "%d" is replaced, every
    // other '%' stays as it is, and the result is cut at 1023 bytes. The
    // configured text is never used as a format.
    static std::string reportUrl(const std::string& pattern, LONG code);

    // The bytes and the tip the splash shows.
    RunProgress progress() const {
        return RunProgress{receivedBytes, totalBytes, skippedBytes, tipText};
    }

private:
    // Fetches each server's list to a temporary name and accepts the first
    // that can be used as a whole (readWholeList) and, with "签名公钥" in
    // update.hosts, whose signature verifies with one of the keys, whose
    // version is not lower than the highest accepted before (the record's or
    // the stored list's) and that has not expired; only then does it replace
    // update.files and its version get recorded. When none is accepted, the
    // update.files already there is used if it is whole (and its signature
    // verifies). Every refusal is a log line with its reason, and the log is
    // uploaded once when there was one. True with `list` and `content`
    // holding the list to use, read from the bytes that were checked; false
    // when there is none.
    bool fetchDescription(const HostsConfig& hosts, const std::string& filesPath,
                          std::optional<FileListSection>* list, ListContent* content);

    // Calls `fetch(server, limitMs)` for each server of update.hosts in
    // order until one returns true, within the probe budget; false when none
    // did.
    template <typename Fetch>
    bool probeServers(const HostsConfig& hosts, Fetch fetch);

    // Requests the download of entry `index`, whose local file is missing
    // or differs (downloadAsync, with the entry's hash, or else its
    // checksum, to verify; the request carries the index as its userValue).
    // `delayMs` is the wait before its first request (a retry after a server
    // error).
    void queueFileEntry(std::size_t index, DWORD delayMs);
    // After a failed attempt of entry `index`: whether the failure was the
    // server's (it moves the file to the next address when the list names
    // several), and the wait before the retry there.
    DWORD moveToNextBase(std::size_t index, const DownloadRequest& request, DWORD delayMs);
    // One line in the log when the request's attempt gave up a patch for a
    // whole download.
    void logPatchFallback(const DownloadRequest& request);

    // The record's name of an entry: its path as the download table keys it.
    static std::string recordKey(const FileEntry& entry);
    // After entry `index` was installed: records it when it has a hash.
    void recordInstalled(DWORD index);

    // After a file settled: finishes the run, once, when it was the last.
    void finishIfSettled();

    // Once, when the last file has settled: install state and report, and
    // after failures the log upload and the question whose answer is the
    // quit code. Without failures posts QUIT_START_HALL when the minimum
    // display time is over (else timer 2 does).
    void finishUpdateRun();

    HWND window = nullptr;
    LONGLONG receivedBytes = 0;
    LONGLONG totalBytes = 100;
    LONGLONG skippedBytes = 0;
    LONG remainingFiles = 0;
    LONG failedFiles = 0;
    Downloader downloader;
    // After the downloader: drained (or abandoned) before the downloader
    // releases libcurl.
    ReportSender reports;
    // The list's base address, then its mirrors: every file is served at
    // each of them.
    std::vector<std::string> bases;
    // The base each file is fetched from now, by entry index: a file keeps
    // it while it works and moves to the next after a failed attempt.
    std::vector<std::size_t> fileBase;
    // The longest wait a failure asked for in the file's current round of
    // the addresses: served when the round ends.
    std::vector<DWORD> roundDelay;
    std::string feedbackAddress;
    std::string feedbackField;
    std::string reportAddress;
    WCHAR tipText[1024];
    LONG installState = 0;
    bool minTimeElapsed = true;
    bool listLoaded = false;
    bool filesQueued = false;
    // The list's entries, by the index their checks report.
    std::vector<FileEntry> entries;
    // What each check found, by the same index; shared with the checks.
    std::shared_ptr<std::vector<FileCheckOutcome>> checkOutcomes;
    // The files this run verified or installed, written as the record when
    // the run ends without failures.
    CheckRecord verified;
    // Each file's attempts and counted bytes, and the give-up clock.
    DownloadLedger ledger;
};
