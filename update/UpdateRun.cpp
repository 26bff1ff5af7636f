#include "update/UpdateRun.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "transfer/DownloadRequest.h"
#include "update/CheckRecord.h"
#include "update/ExePath.h"
#include "update/FileCheck.h"
#include "update/FileList.h"
#include "update/InstallState.h"
#include "update/SignedList.h"
#include "update/Texts.h"
#include "update/UpdateLog.h"

namespace {

// The default tip, in UTF-16, zero-filled to the end of the buffer.
void setDefaultTip(WCHAR (&tipText)[1024]) {
    std::fill(std::begin(tipText), std::end(tipText), WCHAR{0});
    const std::string& tip = texts::defaultTip();
    (void)MultiByteToWideChar(CP_ACP, 0, tip.c_str(), static_cast<int>(tip.size()), tipText, 1023);
}

RunTimings timings;

constexpr DWORD RETRY_LIMIT = 100;
constexpr DWORD MISMATCH_LIMIT = 3;  // complete bodies that failed their checksum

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

template <typename Fetch>
bool UpdateRun::probeServers(const HostsConfig& hosts, Fetch fetch) {
    // A set of stalled servers must not hold the window for long: all of
    // them together get the probe budget.
    const DWORD probeStart = GetTickCount();
    for (const std::string& server : hosts.servers) {
        const DWORD spent = GetTickCount() - probeStart;
        if (spent >= runTimings().probeBudgetMs) break;
        const DWORD left = runTimings().probeBudgetMs - spent;
        const DWORD limit =
            std::min<DWORD>(left, static_cast<DWORD>(transferTimings().requestSeconds) * 1000);
        if (fetch(server, limit)) return true;
    }
    return false;
}

bool UpdateRun::fetchSignedDescription(const HostsConfig& hosts, const std::string& filesPath,
                                       std::optional<FileListSection>* list) {
    const std::vector<PublicKey> keys = parsePublicKeys(hosts.publicKeys);
    const std::string temporary = filesPath + ".new";
    const std::string log = exeRelativePath(UPDATE_LOG);
    const std::uint64_t highest = readAcceptedVersion();
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    bool refused = false;
    const auto refuse = [&](ListCheck check, const std::string& source) {
        appendLogLine(log, texts::listRefusedLogFormat().c_str(), reasonText(check).c_str(),
                      source.c_str());
        refused = true;
    };

    // Each list arrives under a temporary name and replaces update.files
    // only once it is accepted; a refused one counts as a failing server.
    bool accepted = probeServers(hosts, [&](const std::string& server, DWORD limit) {
        if (!downloader.download(server.c_str(), temporary.c_str(), limit)) return false;
        std::string text;
        std::string signedText;
        std::uint64_t version = 0;
        const bool read = readWholeFile(temporary, DESCRIPTION_SIZE_LIMIT, &text);
        const ListCheck check =
            read ? checkFetchedList(text, keys, highest, now, &signedText, &version, list)
                 : ListCheck::NO_SIGNATURE;
        if (check != ListCheck::ACCEPTED ||
            !MoveFileExA(temporary.c_str(), filesPath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            (void)crt::remove(temporary.c_str());
            list->reset();
            if (read && check != ListCheck::ACCEPTED) refuse(check, server);
            return false;
        }
        // Recorded only once the list is in place: a version is never
        // remembered for a list the installation does not have.
        if (version > highest) writeAcceptedVersion(version);
        return true;
    });

    // No server delivered an acceptable list: the one accepted before, if
    // its signature still holds. Its expiry is not held against it: a player
    // without a newer list can still play.
    if (!accepted) {
        std::string text;
        if (readWholeFile(filesPath, DESCRIPTION_SIZE_LIMIT, &text)) {
            std::string signedText;
            const ListCheck check = verifyList(text, keys, &signedText);
            accepted = check == ListCheck::ACCEPTED;
            if (accepted) {
                *list = FileListSection::fromText(signedText);
            } else {
                refuse(check, filesPath);
            }
        }
    }

    // The operator hears of a refusal once per run, whatever follows.
    if (refused && !hosts.feedbackAddress.empty()) {
        WIN32_FILE_ATTRIBUTE_DATA info{};
        if (GetFileAttributesExA(log.c_str(), GetFileExInfoStandard, &info) &&
            (info.nFileSizeLow != 0 || info.nFileSizeHigh != 0))
            (void)downloader.upload(hosts.feedbackAddress.c_str(), hosts.feedbackField.c_str(),
                                    log.c_str());  // fire-and-forget
    }
    return accepted;
}

bool UpdateRun::startUpdateRun() {
    const std::string hostsPath = exeRelativePath("update.hosts");
    const std::string filesPath = exeRelativePath("update.files");

    // A server that cannot be reached leaves an earlier description in
    // place (a description replaces the file only once it is complete).
    const HostsConfig hosts = readHostsConfig(hostsPath);
    const bool signedRelease = !hosts.publicKeys.empty();
    // A signed list is read from the bytes its signature covers, once.
    std::optional<FileListSection> signedList;
    bool haveList = true;
    if (signedRelease) {
        haveList = fetchSignedDescription(hosts, filesPath, &signedList);
    } else {
        probeServers(hosts, [&](const std::string& server, DWORD limit) {
            return downloader.download(server.c_str(), filesPath.c_str(), limit);
        });
    }
    feedbackAddress = hosts.feedbackAddress;
    feedbackField = hosts.feedbackField;
    reportAddress = hosts.reportAddress;

    installState = readInstallState();
    if (installState == INSTALL_NONE) (void)sendReport(REPORT_NOT_INSTALLED);  // fire-and-forget

    const FileListSection list = !signedRelease ? FileListSection(filesPath)
                                 : haveList     ? std::move(*signedList)
                                                : FileListSection::fromText("");
    const FileListHeader header = readFileListHeader(list);
    if (header.remoteBase.empty() || !haveList) {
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
        // A hash or length that is given must be valid; a signed list
        // vouches for each file through its hash.
        if (!readFileEntryChecks(list, i, parsed) || (signedRelease && !parsed.hash)) {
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

    // What earlier runs verified spares reading the files that did not
    // change since; this run's record is built anew from what it verifies.
    const CheckRecord earlier = CheckRecord::load(exeRelativePath(CHECK_RECORD));
    verified = CheckRecord();
    checkOutcomes = std::make_shared<std::vector<FileCheckOutcome>>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FileEntry& entry = entries[i];
        const std::string target = exeRelativePath(entry.path);
        // A copy moved aside by an earlier replacement is no longer in use.
        removeAsideCopy(target);
        auto* check = new FileCheck{window,     static_cast<int>(i), target, entry.checksum,
                                    entry.hash, entry.size,          {},     checkOutcomes};
        if (const RecordedFile* recorded = earlier.find(recordKey(entry));
            recorded != nullptr && entry.hash && recorded->hash == *entry.hash)
            check->recorded = *recorded;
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
        const FileCheckOutcome& outcome = (*checkOutcomes)[index];
        if (outcome.verified) verified.put(recordKey(entries[index]), outcome.file);
    } else {
        queueFileEntry(index);
    }
    finishIfSettled();
}

void UpdateRun::onDownloadEvent(DownloadRequest* request, LONG status) {
    if (!listLoaded) return;
    // The bar shows what the data files hold: a file started again from its
    // first byte, or discarded after a mismatch, takes its bytes back out.
    DWORD& counted = countedBytes[Downloader::normalisePath(request->path.c_str())];
    const auto recount = [&](DWORD present) {
        receivedBytes += static_cast<LONGLONG>(present) - static_cast<LONGLONG>(counted);
        counted = present;
    };
    switch (status) {
        case DL_STARTED:
            recount(request->bytesDone);
            return;
        case DL_PROGRESS:
            recount(request->bytesDone);
            lastByteTick = GetTickCount();
            return;
        case DL_COMPLETED:
            recount(request->bytesDone);
            lastByteTick = GetTickCount();
            --remainingFiles;
            recordInstalled(request->userValue);
            break;
        case DL_ABORTED:
        case DL_FAILED: {
            const bool mismatch = status == DL_FAILED && request->errorCode == DL_ERROR_CHECKSUM;
            if (mismatch) recount(0);
            const DWORD attempts = downloader.getRetryCount(request->transfer);
            const DWORD mismatches =
                downloader.getMismatchCount(request->transfer) + (mismatch ? 1 : 0);
            // Nothing has arrived for minutes and everything that ended failed:
            // the servers are gone or stalled, and retrying every file a
            // hundred times would take hours. Everything left is given up.
            if (!givingUp && GetTickCount() - lastByteTick >= runTimings().giveUpMs) {
                givingUp = true;
                downloader.abortAll();
            }
            // Each mismatch cost a whole download: a file the server keeps
            // serving wrong is given up early.
            if (!givingUp && attempts < RETRY_LIMIT && mismatches < MISMATCH_LIMIT) {
                DownloadOptions options;
                options.expectedChecksum = request->transfer->getExpectedChecksum();
                options.expectedHash = request->transfer->getExpectedHash();
                // A server in trouble is not flooded: its retries wait.
                if (status == DL_FAILED)
                    options.startDelayMs = retryDelay(attempts, request->errorCode,
                                                      request->transfer->getHttpStatus());
                FileTransfer* retry =
                    downloader.downloadAsync(request->window, WM_DOWNLOAD_EVENT, request->userValue,
                                             request->url.c_str(), request->path.c_str(), options);
                downloader.setRetryCount(retry, attempts + 1);
                downloader.setMismatchCount(retry, mismatches);
            } else {
                appendLogLine(exeRelativePath(UPDATE_LOG), texts::downloadFailedLogFormat().c_str(),
                              static_cast<int>(status), static_cast<int>(request->errorCode),
                              request->url.c_str(), request->path.c_str());
                ++failedFiles;
                --remainingFiles;
            }
            break;
        }
        default:
            return;
    }
    finishIfSettled();
}

void UpdateRun::onMinTimeElapsed() {
    minTimeElapsed = true;
    // After failures the answer to the question decides, even if it is
    // still open now.
    if (remainingFiles <= 0 && failedFiles == 0) PostQuitMessage(QUIT_START_HALL);
}

void UpdateRun::cancelRun() {
    if (installState != INSTALL_COMPLETE) {
        writeInstallState(INSTALL_INCOMPLETE);
        (void)sendReport(REPORT_INSTALL_CANCELLED);  // fire-and-forget
    } else if (filesQueued) {
        (void)sendReport(REPORT_UPDATE_CANCELLED);  // fire-and-forget
    }
    PostQuitMessage(QUIT_ABORT);
}

void UpdateRun::queueFileEntry(std::size_t index) {
    const FileEntry& entry = entries[index];
    filesQueued = true;
    const std::string url = joinAddress(remoteBase, entry.path);
    DownloadOptions options;
    // Where the list gives a hash, it alone decides: the sum is not even
    // computed.
    if (entry.hash)
        options.expectedHash = entry.hash;
    else
        options.expectedChecksum = entry.checksum;
    (void)downloader.downloadAsync(window, WM_DOWNLOAD_EVENT, static_cast<DWORD>(index),
                                   url.c_str(), exeRelativePath(entry.path).c_str(), options);
}

std::string UpdateRun::recordKey(const FileEntry& entry) {
    return Downloader::normalisePath(entry.path.c_str());
}

void UpdateRun::recordInstalled(DWORD index) {
    if (index >= entries.size() || !entries[index].hash) return;
    const FileEntry& entry = entries[index];
    // The file was verified against its hash just before its rename; what it
    // looks like now is what the next start compares with. Written so soon
    // after the file, the entry is not trusted yet: the next start reads the
    // file once more and records it for good.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(exeRelativePath(entry.path).c_str(), GetFileExInfoStandard, &data))
        return;
    RecordedFile file;
    file.size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    file.modified = fileTimeValue(data.ftLastWriteTime);
    file.recorded = fileTimeNow();
    file.hash = *entry.hash;
    verified.put(recordKey(entry), file);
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

    // After failures nothing is vouched for: the next start reads every
    // file. A record that cannot be written leaves the one before, whose
    // entries still describe the files they name.
    const std::string record = exeRelativePath(CHECK_RECORD);
    if (failedFiles == 0)
        (void)verified.save(record);
    else
        CheckRecord::drop(record);

    if (failedFiles > 0) {
        // A log that could not be written (a full disk) is not sent empty.
        const std::string log = exeRelativePath(UPDATE_LOG);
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
