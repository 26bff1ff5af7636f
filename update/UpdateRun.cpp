#include "update/UpdateRun.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "transfer/DownloadRequest.h"
#include "update/ExePath.h"
#include "update/FileCheck.h"
#include "update/FileList.h"
#include "update/InstallState.h"
#include "update/Texts.h"

namespace {

// The default tip, in UTF-16, zero-filled to the end of the buffer.
void setDefaultTip(WCHAR (&tipText)[1024]) {
    std::fill(std::begin(tipText), std::end(tipText), WCHAR{0});
    const std::string& tip = texts::defaultTip();
    (void)MultiByteToWideChar(CP_ACP, 0, tip.c_str(), static_cast<int>(tip.size()), tipText, 1023);
}

RunTimings timings;

}  // namespace

const RunTimings& runTimings() { return timings; }

void setRunTimings(const RunTimings& newTimings) { timings = newTimings; }

DWORD retryDelay(DWORD attempts, LONG errorCode, long httpStatus) {
    const bool serverTrouble = httpStatus >= 500 || (errorCode > 0 && errorCode < 100);
    if (!serverTrouble) return 0;
    const std::uint64_t delay = std::uint64_t{timings.retryDelayMs}
                                << std::min<DWORD>(attempts, 20);
    return static_cast<DWORD>(std::min<std::uint64_t>(delay, timings.retryDelayMaxMs));
}

UpdateRun::UpdateRun() { setDefaultTip(tipText); }

UpdateRun::~UpdateRun() {
    // A sender still inside libcurl after the wait keeps the library loaded.
    if (!reports.drain(ReportSender::DRAIN_MS)) downloader.keepLibcurl();
}

std::string UpdateRun::reportUrl(const std::string& pattern, LONG code) {
    std::string url = pattern;
    const std::size_t at = url.find("%d");
    if (at != std::string::npos) url.replace(at, 2, std::to_string(code));
    if (url.size() > 1023) url.resize(1023);
    return url;
}

bool UpdateRun::sendReport(LONG code) {
    reports.send(reportUrl(reportAddress, code));
    return true;
}

bool UpdateRun::startUpdateRun() {
    const std::string hostsPath = exeRelativePath("update.hosts");
    const std::string filesPath = exeRelativePath("update.files");

    // A server that cannot be reached leaves an earlier description in
    // place (a transfer deletes its target only after the size query).
    const HostsConfig hosts = readHostsConfig(hostsPath);
    // A set of stalled servers must not hold the window for long: all of
    // them together get the probe budget.
    const DWORD probeStart = GetTickCount();
    for (const std::string& server : hosts.servers) {
        const DWORD spent = GetTickCount() - probeStart;
        if (spent >= runTimings().probeBudgetMs) break;
        const DWORD left = runTimings().probeBudgetMs - spent;
        const DWORD limit =
            std::min<DWORD>(left, static_cast<DWORD>(transferTimings().requestSeconds) * 1000);
        if (downloader.download(server.c_str(), filesPath.c_str(), limit)) break;
    }
    feedbackAddress = hosts.feedbackAddress;
    feedbackField = hosts.feedbackField;
    reportAddress = hosts.reportAddress;

    installState = readInstallState();
    if (installState == INSTALL_NONE) (void)sendReport(REPORT_NOT_INSTALLED);  // fire-and-forget

    const FileListSection list(filesPath);
    const FileListHeader header = readFileListHeader(list);
    if (header.remoteBase.empty()) {
        (void)MessageBoxA(window, texts::listFailedText().c_str(), texts::failedCaption().c_str(),
                          MB_OK | MB_ICONINFORMATION);
        return false;
    }
    if (!header.countValid) {
        (void)MessageBoxA(window, texts::entriesFailedText().c_str(),
                          texts::failedCaption().c_str(), MB_OK | MB_ICONINFORMATION);
        return false;
    }

    remoteBase = header.remoteBase;
    listLoaded = true;
    receivedBytes = 0;
    failedFiles = 0;
    totalBytes = header.totalBytes;
    skippedBytes = 0;
    remainingFiles = header.count;
    lastByteTick = GetTickCount();
    givingUp = false;

    // Every entry is read and parsed before anything is checked or fetched:
    // a malformed list ends the run with nothing started.
    entries.clear();
    bool malformed = false;
    for (int i = 0; i < header.count; ++i) {
        const std::string entry = readFileEntryValue(list, i);
        if (entry.empty()) {
            // Nothing to fetch for a missing or empty entry; it still counts
            // in the list's total, so it settles here or the run never ends.
            --remainingFiles;
            continue;
        }
        FileEntry parsed;
        if (!parseFileEntry(entry, parsed)) {
            malformed = true;
            continue;
        }
        entries.push_back(std::move(parsed));
    }
    if (malformed) {
        (void)MessageBoxA(window, texts::entriesFailedText().c_str(),
                          texts::failedCaption().c_str(), MB_OK | MB_ICONINFORMATION);
        return false;
    }

    // The splash paints and answers while the files are checked on the pool.
    (void)SetTimer(window, TIMER_PAINT, 100, nullptr);
    minTimeElapsed = false;
    (void)SetTimer(window, TIMER_MIN_SHOW, 2000, nullptr);

    readTipText(list, tipText);

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string target = exeRelativePath(entries[i].path);
        // A copy moved aside by an earlier replacement is no longer in use.
        removeAsideCopy(target);
        auto* check = new FileCheck{window, static_cast<int>(i), target, entries[i].checksum};
        (void)downloader.submitTask(&runFileCheck, &discardFileCheck, check);
    }

    if (remainingFiles <= 0) finishUpdateRun();
    return true;
}

void UpdateRun::onFileChecked(WPARAM wParam, LPARAM lParam) {
    if (!listLoaded || remainingFiles < 0) return;
    const std::size_t index = wParam & ~FILE_UP_TO_DATE;
    if (index >= entries.size()) return;
    if ((wParam & FILE_UP_TO_DATE) != 0) {
        const DWORD size = static_cast<DWORD>(lParam);
        receivedBytes += size;
        skippedBytes += size;
        --remainingFiles;
    } else {
        queueFileEntry(entries[index]);
    }
    finishIfSettled();
}

void UpdateRun::queueFileEntry(const FileEntry& entry) {
    filesQueued = true;
    const std::string url = joinAddress(remoteBase, entry.path);
    DownloadOptions options;
    options.expectedChecksum = entry.checksum;
    (void)downloader.downloadAsync(window, WM_DOWNLOAD_EVENT, 1, url.c_str(),
                                   exeRelativePath(entry.path).c_str(), options);
}

void UpdateRun::finishIfSettled() {
    // The run finishes once: afterwards the count stays below zero.
    if (remainingFiles == 0) {
        remainingFiles = -1;
        finishUpdateRun();
    }
}

void UpdateRun::finishUpdateRun() {
    if (installState != INSTALL_COMPLETE) {
        if (failedFiles == 0) {
            writeInstallState(INSTALL_COMPLETE);
            (void)sendReport(REPORT_INSTALL_DONE);  // fire-and-forget
        } else {
            writeInstallState(INSTALL_INCOMPLETE);
            (void)sendReport(REPORT_INSTALL_PARTIAL);  // fire-and-forget
        }
    } else if (filesQueued && failedFiles > 0) {
        (void)sendReport(REPORT_UPDATE_PARTIAL);  // fire-and-forget
    }

    if (failedFiles > 0) {
        // A log that could not be written (a full disk) is not sent empty.
        const std::string log = exeRelativePath("data\\update.log");
        WIN32_FILE_ATTRIBUTE_DATA info{};
        if (GetFileAttributesExA(log.c_str(), GetFileExInfoStandard, &info) &&
            (info.nFileSizeLow != 0 || info.nFileSizeHigh != 0))
            (void)downloader.upload(feedbackAddress.c_str(), feedbackField.c_str(),
                                    log.c_str());  // fire-and-forget
        const int answer =
            MessageBoxA(window, texts::partialFailureText().c_str(),
                        texts::updateFailedCaption().c_str(), MB_OKCANCEL | MB_ICONINFORMATION);
        PostQuitMessage(answer == IDCANCEL ? QUIT_CLOSE : QUIT_RESTART);
        return;
    }
    if (minTimeElapsed) PostQuitMessage(QUIT_START_HALL);
}
