#include "update/UpdateRun.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "transfer/ChunkMap.h"
#include "transfer/DownloadRequest.h"
#include "transfer/FileTransfer.h"
#include "transfer/Paths.h"
#include "update/CheckRecord.h"
#include "update/ExePath.h"
#include "update/FileCheck.h"
#include "update/FileList.h"
#include "update/InstallState.h"
#include "update/ListValidators.h"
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

}  // namespace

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

bool UpdateRun::fetchDescription(const HostsConfig& hosts, const std::string& filesPath,
                                 std::optional<FileListSection>* list, ListContent* content) {
    // A "签名公钥" that is missing or blank is not configured: lists are taken
    // unsigned. A value without one decodable key refuses every list.
    const bool signedRelease = !hosts.publicKeys.empty();
    const std::vector<PublicKey> keys = parsePublicKeys(hosts.publicKeys);
    const std::string temporary = filesPath + STATE_TEMPORARY_SUFFIX;
    const std::string log = exeRelativePath(UPDATE_LOG);
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    bool refused = false;
    const auto refuse = [&](ListCheck check, const std::string& source) {
        appendLogLine(log, texts::listRefusedLogFormat().c_str(), reasonText(check).c_str(),
                      source.c_str());
        refused = true;
    };

    // The list in place, read once: the fallback, and for a signed release
    // a witness of the highest version accepted (its record may be gone).
    std::string stored;
    const bool haveStored = readWholeFile(filesPath, DESCRIPTION_SIZE_LIMIT, &stored);
    std::string storedSigned;
    const bool storedVerifies = signedRelease && haveStored &&
                                verifyList(stored, keys, &storedSigned) == ListCheck::ACCEPTED;
    std::uint64_t highest = 0;
    if (signedRelease) {
        highest = readAcceptedVersion();
        if (storedVerifies)
            highest = std::max(highest, listVersion(FileListSection::fromText(storedSigned)));
    }

    // What a list must be to be taken: signed as configured, and usable as
    // a whole. On success `list` and `content` hold it.
    const auto take = [&](const std::string& text, bool fetched, std::uint64_t* version) {
        std::optional<FileListSection> section;
        if (signedRelease) {
            std::string signedPart;
            const ListCheck check =
                fetched ? checkFetchedList(text, keys, highest, now, &signedPart, version, &section)
                        : verifyList(text, keys, &signedPart);
            if (check != ListCheck::ACCEPTED) return check;
            if (!section) section = FileListSection::fromText(signedPart);
        } else {
            section = FileListSection::fromText(text);
        }
        ListContent read;
        if (!readWholeList(*section, signedRelease, &read)) return ListCheck::MALFORMED;
        *list = std::move(section);
        *content = std::move(read);
        return ListCheck::ACCEPTED;
    };

    // What each server sent with the list it gave last, while update.files
    // is still that list: the list is then asked for only if it changed.
    const std::string validatorsPath = exeRelativePath(LIST_VALIDATORS_FILE);
    ListValidators validators;
    if (haveStored) validators = ListValidators::load(validatorsPath);
    const ListValidators loadedValidators = validators;
    const std::string storedHash =
        haveStored ? Sha256::toHex(Sha256::of(stored.data(), stored.size())) : std::string();
    bool storedRefused = false;

    // Each list arrives under a temporary name and replaces update.files
    // only once it is accepted whole; a refused one counts as a failing
    // server.
    bool accepted = probeServers(hosts, [&](const std::string& server, DWORD limit) {
        Downloader::ListValidator ask;
        if (const ListValidator* known = validators.find(server);
            known != nullptr && !storedRefused && known->listHash == storedHash)
            ask = {known->entityTag, known->modified};
        Downloader::ListValidator sent;
        Downloader::ListFetch fetched =
            downloader.fetchList(server.c_str(), temporary.c_str(), limit, ask, &sent);
        // A 304 to a question that was not asked says nothing of the list.
        const bool conditional = !ask.entityTag.empty() || !ask.modified.empty();
        if (fetched == Downloader::ListFetch::NOT_MODIFIED && !conditional) return false;
        if (fetched == Downloader::ListFetch::NOT_MODIFIED) {
            // The server still serves the list kept: it is checked as that
            // server's answer (a signed one's signature, version and expiry).
            std::uint64_t version = 0;
            const ListCheck check = take(stored, true, &version);
            if (check == ListCheck::ACCEPTED) return true;
            refuse(check, server);
            // An expired list is still the server's: the next server may have
            // a newer one, and without one the list kept serves (as below).
            if (check == ListCheck::EXPIRED) return false;
            // The list kept no longer holds: nothing kept is vouched for, and
            // the list is asked for whole.
            storedRefused = true;
            validators = ListValidators();
            fetched = downloader.fetchList(server.c_str(), temporary.c_str(), limit, {}, &sent);
        }
        if (fetched != Downloader::ListFetch::FETCHED) return false;
        std::string text;
        std::uint64_t version = 0;
        const ListCheck check = readWholeFile(temporary, DESCRIPTION_SIZE_LIMIT, &text)
                                    ? take(text, true, &version)
                                    : ListCheck::MALFORMED;
        if (check != ListCheck::ACCEPTED ||
            !MoveFileExA(temporary.c_str(), filesPath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            (void)crt::remove(temporary.c_str());
            list->reset();
            if (check != ListCheck::ACCEPTED) refuse(check, server);
            return false;
        }
        // Recorded only once the list is in place: a version is never
        // remembered for a list the installation does not have.
        if (signedRelease && version > readAcceptedVersion()) writeAcceptedVersion(version);
        validators.accepted(server, {sent.entityTag, sent.modified,
                                     Sha256::toHex(Sha256::of(text.data(), text.size()))});
        return true;
    });

    // No server delivered an acceptable list: the one accepted before, if it
    // is still whole (and its signature holds). Its expiry is not held
    // against it: a player without a newer list can still play.
    if (!accepted && haveStored && !storedRefused) {
        std::uint64_t version = 0;
        const ListCheck check = take(stored, false, &version);
        accepted = check == ListCheck::ACCEPTED;
        if (!accepted) {
            refuse(check, filesPath);
            validators = ListValidators();
        }
    }
    // Validators of a list that is missing or refused vouch for nothing.
    if (validators.empty())
        ListValidators::drop(validatorsPath);
    else if (!(validators == loadedValidators))
        (void)validators.save(validatorsPath);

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
    const std::string hostsPath = exeRelativePath(HOSTS_FILE);
    const std::string filesPath = exeRelativePath(LIST_FILE);

    const HostsConfig hosts = readHostsConfig(hostsPath);
    // The list is read from the bytes that were checked, once.
    std::optional<FileListSection> list;
    ListContent content;
    const bool haveList = fetchDescription(hosts, filesPath, &list, &content);
    feedbackAddress = hosts.feedbackAddress;
    feedbackField = hosts.feedbackField;
    reportAddress = hosts.reportAddress;

    installState = readInstallState();
    if (installState == INSTALL_NONE) (void)sendReport(REPORT_NOT_INSTALLED);  // fire-and-forget

    if (!haveList) {
        (void)MessageBoxA(window, texts::listFailedText().c_str(), texts::failedCaption().c_str(),
                          MB_OK | MB_ICONINFORMATION);
        return false;
    }

    bases.assign(1, content.header.remoteBase);
    bases.insert(bases.end(), content.header.mirrors.begin(), content.header.mirrors.end());
    listLoaded = true;
    receivedBytes = 0;
    failedFiles = 0;
    totalBytes = content.header.totalBytes;
    skippedBytes = 0;
    // Entries that name nothing, or repeat one alike, are settled already.
    entries = std::move(content.entries);
    remainingFiles = static_cast<LONG>(entries.size());
    fileBase.assign(entries.size(), 0);
    roundDelay.assign(entries.size(), 0);

    // The splash paints and answers while the files are checked on the pool.
    (void)SetTimer(window, TIMER_PAINT, 100, nullptr);
    minTimeElapsed = false;
    (void)SetTimer(window, TIMER_MIN_SHOW, 2000, nullptr);

    readTipText(*list, tipText);

    // What earlier runs verified spares reading the files that did not
    // change since; this run's record is built anew from what it verifies.
    const CheckRecord earlier = CheckRecord::load(exeRelativePath(CHECK_RECORD));
    verified = CheckRecord();
    checkOutcomes = std::make_shared<std::vector<FileCheckOutcome>>(entries.size());
    ledger.start(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FileEntry& entry = entries[i];
        const std::string target = exeRelativePath(entry.path);
        auto* check = new FileCheck{
            window,        static_cast<int>(i),  target, entry.checksum, entry.hash, entry.size, {},
            checkOutcomes, entry.map.has_value()};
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
        queueFileEntry(index, 0);
    }
    finishIfSettled();
}

void UpdateRun::onDownloadEvent(DownloadRequest* request, LONG status) {
    const std::size_t index = request->userValue;
    if (!listLoaded || !ledger.owns(index)) return;
    const DWORD now = GetTickCount();
    if (status == DL_COMPLETED || status == DL_ABORTED || status == DL_FAILED)
        logPatchFallback(*request);
    switch (status) {
        case DL_STARTED:
        case DL_PROGRESS:
            // The bar shows what the data files hold: a file started again
            // from its first byte takes its bytes back out.
            receivedBytes += ledger.recount(index, request->bytesDone, status == DL_PROGRESS, now);
            return;
        case DL_COMPLETED:
            receivedBytes += ledger.recount(index, request->bytesDone, true, now);
            --remainingFiles;
            recordInstalled(request->userValue);
            break;
        case DL_ABORTED:
        case DL_FAILED: {
            LONGLONG barChange = 0;
            const FailureVerdict verdict =
                ledger.onFailure(index, static_cast<DownloadStatus>(status), request->errorCode,
                                 request->transfer->getHttpStatus(), now, &barChange);
            receivedBytes += barChange;
            if (verdict.giveUpAll) downloader.abortAll();
            if (verdict.retry) {
                queueFileEntry(index, moveToNextBase(index, *request, verdict.delayMs));
            } else {
                const std::string& format = request->errorCode == DL_ERROR_REPLACE
                                                ? texts::replaceFailedLogFormat()
                                                : texts::downloadFailedLogFormat();
                appendLogLine(exeRelativePath(UPDATE_LOG), format.c_str(), static_cast<int>(status),
                              static_cast<int>(request->errorCode), request->url.c_str(),
                              request->path.c_str());
                ++failedFiles;
                --remainingFiles;
            }
            break;
        }
        default:
            return;
    }
    // The end of the run (its log upload and its question) does not run
    // inside a notification: the deliveries behind this one would wait.
    if (remainingFiles == 0) {
        if (window == nullptr || !PostMessageA(window, WM_RUN_SETTLED, 0, 0)) finishIfSettled();
    }
}

void UpdateRun::onRunSettled() { finishIfSettled(); }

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

void UpdateRun::logPatchFallback(const DownloadRequest& request) {
    const std::string* reason = nullptr;
    switch (request.transfer->patchFallback()) {
        case PatchFallback::NONE:
            return;
        case PatchFallback::MAP_UNUSABLE:
            reason = &texts::patchMapUnusable();
            break;
        case PatchFallback::NOTHING_IN_COMMON:
            reason = &texts::patchNothingInCommon();
            break;
        case PatchFallback::RANGE_REFUSED:
            reason = &texts::patchRangeRefused();
            break;
        case PatchFallback::RANGE_MISMATCH:
            reason = &texts::patchRangeMismatch();
            break;
        case PatchFallback::RESULT_MISMATCH:
            reason = &texts::patchResultMismatch();
            break;
    }
    appendLogLine(exeRelativePath(UPDATE_LOG), texts::patchFallbackLogFormat().c_str(),
                  reason->c_str(), request.url.c_str(), request.path.c_str());
}

void UpdateRun::queueFileEntry(std::size_t index, DWORD delayMs) {
    const FileEntry& entry = entries[index];
    filesQueued = true;
    // The give-up rule counts from the first transfer, not from the start of
    // the run: a long check must not use up its time.
    ledger.startClock(GetTickCount());
    const std::string& remoteBase = bases[fileBase[index]];
    const std::string url = joinAddress(remoteBase, entry.path);
    DownloadOptions options;
    options.startDelayMs = delayMs;
    // Where the list gives a hash, it alone decides: the sum is not even
    // computed.
    if (entry.hash)
        options.expectedHash = entry.hash;
    else
        options.expectedChecksum = entry.checksum;
    options.expectedSize = entry.size;
    // A large file may be patched from its chunk map: only where the hash
    // and the length tell the result.
    if (entry.map && entry.hash && entry.size) {
        options.patchMapHash = entry.map;
        options.patchMapUrl = joinAddress(
            remoteBase, std::string(chunks::MAP_FOLDER) + "\\" + Sha256::toHex(*entry.map));
    }
    (void)downloader.downloadAsync(window, WM_DOWNLOAD_EVENT, static_cast<DWORD>(index),
                                   url.c_str(), exeRelativePath(entry.path).c_str(), options);
}

DWORD UpdateRun::moveToNextBase(std::size_t index, const DownloadRequest& request, DWORD delayMs) {
    // A stop, a local file that cannot be written or replaced: another
    // server would change nothing.
    const LONG error = request.errorCode;
    if (bases.size() < 2 || error == 0 || error == DL_ERROR_FILE || error == DL_ERROR_REPLACE)
        return delayMs;
    // Everything else is this server's: a failed or stalled connection, an
    // error status (a 404 too: this copy of the release may be incomplete),
    // an answer of another length, a body that failed its check.
    fileBase[index] = (fileBase[index] + 1) % bases.size();
    // Another server is asked at once. Once every address failed in turn,
    // the longest wait any of them asked for is served before the next
    // round, so that a server in trouble is not asked again sooner than it
    // would be alone.
    roundDelay[index] = std::max(roundDelay[index], delayMs);
    if (fileBase[index] != 0) return 0;
    const DWORD wait = roundDelay[index];
    roundDelay[index] = 0;
    return wait;
}

std::string UpdateRun::recordKey(const FileEntry& entry) { return pathIdentity(entry.path); }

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
