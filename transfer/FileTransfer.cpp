#include "transfer/FileTransfer.h"

#include <cerrno>
#include <cstdint>

#include "transfer/HttpHeaders.h"
#include "transfer/ThreadMessages.h"

using http::headerValue;
using http::startsWithNoCase;
using http::statusOf;

namespace {

bool isFinal(DownloadStatus status) {
    return status == DL_COMPLETED || status == DL_ABORTED || status == DL_FAILED;
}

// A killed launcher can resume a file only from data that has its size file
// beside it. Writing one costs two file operations per file, so it is written
// once this much has arrived (or when the attempt ends short): a file that
// was smaller than this is fetched again whole after a crash.
constexpr DWORD SIZE_FILE_AFTER = 64 * 1024;

}  // namespace

FileTransfer::FileTransfer(TransferOwner* owner, DWORD key) : key(key), owner(owner) {}

FileTransfer::~FileTransfer() {
    // Out of any multi handle by now (the loop removes it before the end).
    if (curl != nullptr) curl_easy_cleanup(curl);
    curl = nullptr;
    if (requestHeaders != nullptr) curl_slist_free_all(requestHeaders);
    releaseRequests();
}

void FileTransfer::addRequest(DownloadRequest* request) {
    SectionLock held(lock);
    requests.push_back(request);
}

DownloadStatus FileTransfer::deliver(DownloadRequest* request, const TransferNotice& notice) {
    request->bytesDone = notice.bytesDone;
    request->chunkBytes = notice.chunkBytes;
    request->fileSize = notice.fileSize;
    request->elapsedMs = notice.elapsedMs;
    request->errorCode = notice.errorCode;
    (void)SendMessageA(request->window, request->message, reinterpret_cast<WPARAM>(request),
                       static_cast<LPARAM>(notice.status));
    return notice.status;
}

DownloadStatus FileTransfer::broadcast(const TransferNotice& notice) {
    // The owner's table must forget this transfer before anyone hears that it
    // ended, so that a retry from inside the handler makes a new transfer.
    if (isFinal(notice.status)) {
        finalStatus = notice.status;
        if (owner != nullptr) owner->removeTransfer(this);
    }

    // The window's thread may attach a request while it handles one of these
    // messages; holding `lock` across SendMessageA would deadlock it (and the
    // owner's table lock behind it). The copy keeps each request alive.
    std::vector<DownloadRequest*> snapshot;
    {
        SectionLock held(lock);
        snapshot = requests;
        for (DownloadRequest* r : snapshot) r->addRef();
    }
    if (loopDriven && owner != nullptr) {
        // Delivered in order by another thread; the owner releases them.
        if (!snapshot.empty()) owner->postNotice(std::move(snapshot), notice);
        return notice.status;
    }
    for (DownloadRequest* r : snapshot) deliver(r, notice);
    for (DownloadRequest* r : snapshot) r->release();
    return notice.status;
}

void FileTransfer::releaseRequests() {
    SectionLock held(lock);
    for (DownloadRequest* r : requests) r->release();
    requests.clear();
    requests.shrink_to_fit();
}

void FileTransfer::setAbortFlag(bool abort) {
    SectionLock held(lock);
    abortFlag = abort;
}

void FileTransfer::setup(const std::string& url, const std::string& target) {
    address = url;
    targetPath = target;
}

void FileTransfer::setStallLimit() { stallLimit = true; }

void FileTransfer::setShare(CURLSH* shared) { share = shared; }

void FileTransfer::setRequestLimit(DWORD milliseconds) { requestLimitMs = milliseconds; }

// A queued transfer holds no handle (each is some kilobytes, and a release
// queues thousands of files at once): it is made here, when the transfer
// runs, with the options recorded so far.
CURLcode FileTransfer::openHandle() {
    if (curl == nullptr) curl = curl_easy_init();
    if (curl == nullptr) return CURLE_OUT_OF_MEMORY;
    CURLcode option = configureHandle(curl, address);
    if (option == CURLE_OK && loopDriven) {
        // Many files share one connection where the server multiplexes
        // (HTTP/2, agreed during the TLS handshake): a request waits for the
        // connection being made rather than opening another. Never over
        // plain http, which never multiplexes here: nothing would tell the
        // waiting request so until a request on that connection ended.
        option =
            curl_easy_setopt(curl, CURLOPT_PIPEWAIT, startsWithNoCase(address, "https:") ? 1L : 0L);
        // The loop judges stalls per connection, not libcurl per stream (a
        // busy shared link starves single streams for a while).
        // The loop's multi handle keeps the connections (the share is for
        // the requests a patch makes on its own).
        if (option == CURLE_OK) option = curl_easy_setopt(curl, CURLOPT_SHARE, nullptr);
        if (option == CURLE_OK) option = curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 0L);
        if (option == CURLE_OK) option = curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 0L);
    }
    return option;
}

CURLcode FileTransfer::configureHandle(CURL* curl, const std::string& address) {
    const TransferTimings& timings = transferTimings();
    CURLcode option = curl_easy_setopt(curl, CURLOPT_VERBOSE, verboseTransfers() ? 1L : 0L);
    if (option == CURLE_OK) option = curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    if (option == CURLE_OK) option = curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    if (option == CURLE_OK)
        option = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &FileTransfer::writeData);
    if (option == CURLE_OK) option = curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // Through an HTTPS proxy, its "200 Connection established" is no answer
    // of the server's: the head callbacks never see it.
    if (option == CURLE_OK) option = curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // No signals: transfers run on many threads, and libcurl sets and resets
    // SIGPIPE's handler around every request otherwise (it sends with
    // MSG_NOSIGNAL where the system has it).
    if (option == CURLE_OK) option = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Connections go back to the shared cache for the next file; its default
    // keeps four, which closed most of the eight that run at once.
    if (option == CURLE_OK) option = curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 16L);
    // A file's body is read in pieces of this size, each handed to writeData;
    // libcurl's default of 16 KB made four times the reads and calls.
    if (option == CURLE_OK && !targetPath.empty())
        option = curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
    // Neither an address from a list nor a redirect may make the launcher
    // read local files or speak another protocol to an arbitrary port.
    if (option == CURLE_OK) option = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    if (option == CURLE_OK)
        option = curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (option == CURLE_OK) option = curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    if (option == CURLE_OK && !trustedCertificates().empty())
        option = curl_easy_setopt(curl, CURLOPT_CAINFO, trustedCertificates().c_str());
    if (option == CURLE_OK)
        option = curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timings.connectSeconds);
    if (option == CURLE_OK) {
        if (requestLimitMs != 0) {
            option = curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(requestLimitMs));
        } else if (stallLimit) {
            option = curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L);
            if (option == CURLE_OK)
                option =
                    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, timings.stallBytesPerSecond);
            if (option == CURLE_OK)
                option = curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timings.stallSeconds);
        } else {
            option = curl_easy_setopt(curl, CURLOPT_TIMEOUT, timings.requestSeconds);
        }
    }
    if (option == CURLE_OK && share != nullptr)
        option = curl_easy_setopt(curl, CURLOPT_SHARE, share);
    return option;
}

void FileTransfer::setListRequest(std::string entityTag, std::string modified) {
    listRequest = true;
    askEntityTag = std::move(entityTag);
    askModified = std::move(modified);
}

DownloadStatus FileTransfer::fail(LONG error) {
    if (dataFile != nullptr) {
        keepForResume();
        crt::fclose(dataFile);
        dataFile = nullptr;
    }
    return broadcast({.status = DL_FAILED, .elapsedMs = 1, .errorCode = error});
}

void FileTransfer::setExpectedChecksum(DWORD expected) { content.expectChecksum(expected); }

void FileTransfer::setExpectedHash(const Sha256::Digest& expected) { content.expectHash(expected); }

void FileTransfer::setPatchMap(const std::string& url, const Sha256::Digest& hash) {
    patchMapUrl = url;
    patchMapHash = hash;
}

bool FileTransfer::openPartial() {
    content.reset();
    resumeOffset = 0;
    resumeValidator.clear();
    otherAddressRecord = false;
    // Resume only from data that was fetched for the same expected file, is
    // still short of its size, and whose server gave a validator to ask
    // with; never when the list gives the file another size.
    if (!resumable) return false;
    const std::optional<SideFiles::Partial> partial = side.resumable(identity(), sizeLimit);
    if (!partial || (expectedSize && partial->totalSize != *expectedSize)) return false;
    // Partial data from another address (a mirror) is continued only where
    // the hash decides at the end: that server's validator means nothing
    // here, so the range goes without If-Range.
    const bool sameAddress = partial->address.empty() || partial->address == address;
    if (!sameAddress && !content.expectedHash()) return false;
    dataFile = openDataFile(false);
    if (dataFile == nullptr) return false;
    dataLength = 0;
    // The sum covers the whole file, so the part already present is summed
    // once here; the rest is summed as it arrives.
    const std::uint64_t summed = content.checks() ? content.addStream(dataFile) : partial->present;
    if (summed != partial->present || crt::_fseeki64(dataFile, 0, SEEK_END) != 0) {
        // Unreadable partial data is no base for a resume.
        content.reset();
        crt::fclose(dataFile);
        dataFile = nullptr;
        return false;
    }
    resumeOffset = partial->present;
    dataLength = partial->present;
    resumeTotal = partial->totalSize;
    resumeValidator = sameAddress ? partial->validator : std::string();
    // The size file is written again for this address once it answers.
    sizeFileWritten = sameAddress;
    otherAddressRecord = !sameAddress;
    return true;
}

std::FILE* FileTransfer::openDataFile(bool fresh) {
    std::FILE* stream = side.openData(fresh);
    if (stream == nullptr) return nullptr;
    // Every chunk is written and flushed at once (see writeData), and read
    // back in large blocks: the runtime's buffer of a few KB only split each
    // chunk into two writes.
    (void)crt::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

bool FileTransfer::openFresh() {
    content.reset();
    // A size file left from another attempt must not pair with new data.
    // The new one is written once there is something worth resuming (see
    // writeSizeFile): most files arrive whole long before that.
    side.removeSize();
    sizeFileWritten = false;
    dataFile = openDataFile(true);
    // The folders are made when the file cannot be: most exist.
    if (dataFile == nullptr) {
        ensureDirectory(targetPath);
        dataFile = openDataFile(true);
    }
    if (dataFile == nullptr) return false;
    dataLength = 0;
    return true;
}

void FileTransfer::writeSizeFile() {
    sizeFileWritten = true;
    // Without a validator the server could not tell a resume whether its
    // file is still the same: such data is never resumed, so it gets no
    // size file.
    // Only a file's answer names the file: an error page's validator is not
    // its (the record of another address then stays as it was).
    if (!head.validator.empty() && head.status >= 200 && head.status < 300)
        side.writeSize(totalSize, identity(), head.validator, address);
}

void FileTransfer::keepForResume() {
    if (dataFile == nullptr || sizeFileWritten || targetPath.empty()) return;
    if (dataLength > 0) writeSizeFile();
}

DownloadStatus FileTransfer::completeFile() {
    const DWORD length = dataLength;
    const bool flushed = crt::fclose(dataFile) == 0;
    dataFile = nullptr;
    if (!flushed) return fail(DL_ERROR_FILE);

    // A connection closed early by the server can still end "successfully"
    // when no length was promised for the body itself. What is there may be
    // resumed by the next attempt.
    if (sizeStated && static_cast<DWORD>(length) != totalSize) {
        if (!sizeFileWritten && length > 0) writeSizeFile();
        return fail(DL_ERROR_SHORT);
    }
    if (!content.matches()) {
        // The bytes are known bad, a resume would only build on them.
        side.removeAll();
        return fail(DL_ERROR_CHECKSUM);
    }

    if (!side.replaceTarget()) {
        // The verified file stays beside the target, recorded as complete,
        // so that a later attempt installs it without fetching it again.
        if (content.checks()) side.writeSize(totalSize, identity(), head.validator, address);
        return fail(DL_ERROR_REPLACE);
    }
    // A resume from another address leaves that address's size file until
    // this one writes its own: gone with the data either way.
    if (sizeFileWritten || otherAddressRecord) side.removeSize();
    return broadcast({.status = DL_COMPLETED,
                      .bytesDone = static_cast<DWORD>(length),
                      .fileSize = totalSize,
                      .elapsedMs = GetTickCount() - startTick});
}

void FileTransfer::discardSideFiles() { side.removeAll(); }

std::optional<DownloadStatus> FileTransfer::installKept(DWORD length) {
    std::FILE* kept = side.openData(false);
    if (kept == nullptr) return std::nullopt;
    content.reset();
    const std::uint64_t read = content.addStream(kept);
    crt::fclose(kept);
    const bool matches = content.matches() && read == length;
    if (!matches) {
        // Not what it was kept as: fetched again.
        side.removeAll();
        return std::nullopt;
    }
    totalSize = length;
    startTick = GetTickCount();
    broadcast({.status = DL_STARTED, .bytesDone = length, .fileSize = length, .elapsedMs = 1});
    if (!side.replaceTarget())
        return broadcast({.status = DL_FAILED, .elapsedMs = 1, .errorCode = DL_ERROR_REPLACE});
    side.removeSize();
    return broadcast({.status = DL_COMPLETED,
                      .bytesDone = length,
                      .fileSize = length,
                      .elapsedMs = GetTickCount() - startTick});
}

bool FileTransfer::waitStartDelay() {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < startDelay) {
        if (stopRequested()) return false;
        Sleep(10);
    }
    return true;
}

DownloadStatus FileTransfer::run(DWORD* abortCodeOut) {
    if (const std::optional<DownloadStatus> ended = start(abortCodeOut, true)) return *ended;
    // One request; a second one only when the server's answer to a resume
    // showed that its file has another size than the partial data's.
    for (;;) {
        const CURLcode result = curl_easy_perform(curl);
        if (const std::optional<DownloadStatus> ended = endRequest(result, abortCodeOut))
            return *ended;
        if (const std::optional<DownloadStatus> ended = restartRequest()) return *ended;
    }
}

std::optional<DownloadStatus> FileTransfer::prepare(DWORD* abortCodeOut) {
    const std::optional<DownloadStatus> ended = start(abortCodeOut, false);
    // From here on the network thread runs the request: its stops come as
    // the abort flag, never as messages of that thread's queue.
    takeStopMessages = false;
    return ended;
}

std::optional<DownloadStatus> FileTransfer::finish(CURLcode result) {
    if (const std::optional<DownloadStatus> ended = endRequest(result, nullptr)) return ended;
    return restartRequest();
}

std::optional<DownloadStatus> FileTransfer::restartRequest() {
    // The partial data belongs to another file: start from byte 0.
    discardSideFiles();
    return beginRequest(false);
}

bool FileTransfer::abortRequested() {
    SectionLock held(lock);
    return abortFlag;
}

std::optional<DownloadStatus> FileTransfer::start(DWORD* abortCodeOut, bool waitDelay) {
    bool abortedEarly = false;
    {
        SectionLock held(lock);
        abortCode = 0;
        abortedEarly = abortFlag;
    }
    if (abortCodeOut != nullptr) *abortCodeOut = 0;
    httpStatus = 0;
    patchFallbackReason = PatchFallback::NONE;
    const bool fileMode = !targetPath.empty();
    if (fileMode) side = SideFiles(targetPath);

    // Told to stop before it ran (a run that gives up its files, or one
    // cancelled while this transfer waited for a worker): no request at all.
    if (abortedEarly || (waitDelay && startDelay != 0 && !waitStartDelay())) {
        if (abortCodeOut != nullptr) *abortCodeOut = takenStopCode();
        return broadcast({.status = DL_ABORTED, .fileSize = totalSize, .elapsedMs = 1});
    }
    // Most files have no side files at all: one look tells.
    WIN32_FILE_ATTRIBUTE_DATA partial{};
    const bool sideData =
        fileMode && GetFileAttributesExA(side.dataPath().c_str(), GetFileExInfoStandard, &partial);
    // A verified file that could not replace the target before is installed
    // now, without a request.
    if (sideData && content.checks()) {
        if (const std::optional<DWORD> kept = side.completeLength(identity())) {
            const std::optional<DownloadStatus> installed = installKept(*kept);
            if (installed) return *installed;
        }
    }
    if (const CURLcode opened = openHandle(); opened != CURLE_OK) return fail(opened);
    // A partial download is resumed rather than patched.
    if (fileMode && !sideData) {
        const std::optional<DownloadStatus> patched = runPatch(abortCodeOut);
        if (patched) return *patched;
    }
    return beginRequest(sideData && openPartial());
}

std::optional<DownloadStatus> FileTransfer::beginRequest(bool resuming) {
    sizeStated = false;
    bodyError = 0;
    memoryFull = false;
    diskFull = false;
    pastCeiling = false;
    restartFresh = false;
    answerAccepted = false;
    discardBody = false;
    head = AnswerHead{};
    notModifiedAnswer = false;
    pendingChunk = 0;
    if (!resuming) {
        resumeOffset = 0;
        sizeFileWritten = false;
    }

    CURLcode option = curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (option == CURLE_OK)
        option = curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &FileTransfer::progressTick);
    if (option == CURLE_OK) option = curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    if (option == CURLE_OK)
        option = curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &FileTransfer::receiveHeader);
    if (option == CURLE_OK) option = curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    if (requestHeaders != nullptr) {
        curl_slist_free_all(requestHeaders);
        requestHeaders = nullptr;
    }
    if (option == CURLE_OK && resuming) {
        const std::string range = std::to_string(resumeOffset) + "-";
        option = curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        // The server sends the rest only while its file is the one the
        // partial data came from; otherwise the whole file, with 200.
        if (!resumeValidator.empty()) {
            requestHeaders = curl_slist_append(nullptr, ("If-Range: " + resumeValidator).c_str());
            if (option == CURLE_OK)
                option = requestHeaders != nullptr ? CURLE_OK : CURLE_OUT_OF_MEMORY;
        }
    } else if (option == CURLE_OK) {
        option = curl_easy_setopt(curl, CURLOPT_RANGE, nullptr);
        // The list: only a copy other than the one kept.
        std::string condition;
        if (!askEntityTag.empty())
            condition = "If-None-Match: " + askEntityTag;
        else if (!askModified.empty())
            condition = "If-Modified-Since: " + askModified;
        if (option == CURLE_OK && !condition.empty()) {
            requestHeaders = curl_slist_append(nullptr, condition.c_str());
            option = requestHeaders != nullptr ? CURLE_OK : CURLE_OUT_OF_MEMORY;
        }
    }
    // An empty value offers every encoding this libcurl decodes; none is
    // offered for files, whose bytes are hashed as they arrive.
    if (option == CURLE_OK)
        option = curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, listRequest ? "" : nullptr);
    if (option == CURLE_OK) option = curl_easy_setopt(curl, CURLOPT_HTTPHEADER, requestHeaders);
    if (option != CURLE_OK) return fail(option);
    startTick = GetTickCount();
    return std::nullopt;
}

std::optional<DownloadStatus> FileTransfer::endRequest(CURLcode result, DWORD* abortCodeOut) {
    const bool fileMode = !targetPath.empty();
    if (restartFresh) {
        if (dataFile != nullptr) crt::fclose(dataFile);
        dataFile = nullptr;
        return std::nullopt;
    }

    // An answer kept in memory that reached its limit ends there, as if the
    // server had ended it.
    if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && memoryFull)) {
        // A final answer always has its head; one never accepted here was no
        // answer of HTTP.
        if (!answerAccepted) return fail(CURLE_WEIRD_SERVER_REPLY);
        if (fileMode) return completeFile();
        return broadcast({.status = DL_COMPLETED,
                          .bytesDone = totalSize,
                          .fileSize = totalSize,
                          .elapsedMs = GetTickCount() - startTick});
    }

    // An answer refused for its head or content, or a failed write, is a
    // failure, not a stop.
    if ((result == CURLE_WRITE_ERROR || result == CURLE_ABORTED_BY_CALLBACK) && bodyError != 0) {
        // Data that filled the disk, or a body past the ceiling, is junk: keeping
        // it would only hold the space (or grow with the next attempt).
        if (diskFull || pastCeiling) {
            if (dataFile != nullptr) crt::fclose(dataFile);
            dataFile = nullptr;
            if (fileMode) discardSideFiles();
        }
        return fail(bodyError);
    }

    if (result == CURLE_WRITE_ERROR || result == CURLE_ABORTED_BY_CALLBACK) {
        if (abortCodeOut != nullptr) *abortCodeOut = takenStopCode();
        DWORD present = static_cast<DWORD>(memoryBody.size());
        if (fileMode) {
            present = dataFile != nullptr ? dataLength : 0;
            keepForResume();
            if (dataFile != nullptr) crt::fclose(dataFile);
            dataFile = nullptr;
        }
        return broadcast({.status = DL_ABORTED,
                          .bytesDone = present,
                          .fileSize = totalSize,
                          .elapsedMs = GetTickCount() - startTick});
    }
    return fail(result);
}

void FileTransfer::tellProgress() {
    if (pendingChunk == 0) return;
    const DWORD now = GetTickCount();
    broadcast({.status = DL_PROGRESS,
               .bytesDone = progressDone,
               .chunkBytes = pendingChunk,
               .fileSize = totalSize,
               .elapsedMs = now - startTick});
    pendingChunk = 0;
    lastProgressTick = now;
}

bool FileTransfer::stopRequested() {
    // The queue is looked at outside `lock`: PeekMessageA may run handlers of
    // messages sent to this thread, and no lock is held while others run. At
    // most every STOP_CHECK_MS: libcurl calls back many times a millisecond
    // while data flows, and a stop need not be seen sooner than that.
    const DWORD now = GetTickCount();
    bool stop = false;
    if (takeStopMessages && (!stopChecked || now - lastStopCheck >= STOP_CHECK_MS)) {
        stopChecked = true;
        lastStopCheck = now;
        stop = takeStopMessage();
    }
    SectionLock held(lock);
    if (stop) {
        abortCode = stopCode();
        abortFlag = true;
    }
    return abortFlag;
}

DWORD FileTransfer::takenStopCode() {
    SectionLock held(lock);
    return abortCode;
}

std::size_t FileTransfer::receiveHeader(char* data, std::size_t size, std::size_t count,
                                        void* transfer) {
    auto* self = static_cast<FileTransfer*>(transfer);
    const std::size_t length = size * count;
    const std::string line(data, length);
    self->receivedBytes += length;
    // Every answer of a redirect chain starts with its status line, and
    // starts unaccepted.
    if (startsWithNoCase(line, "HTTP/")) {
        self->answerAccepted = false;
        self->discardBody = false;
    }
    if (!self->head.take(line)) return length;
    // The end of a head. An interim answer (100 Continue) and a redirect
    // that libcurl follows are not the file's answer.
    if (self->head.passedOn()) return length;
    if (!self->acceptAnswer()) return 0;  // ends the request
    return length;
}

int FileTransfer::progressTick(void* transfer, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // libcurl calls this about once a second even when no data flows, so a
    // stalled transfer still sees its stop request, and tells the bytes it
    // stored before it stalled.
    auto* self = static_cast<FileTransfer*>(transfer);
    if (self->pendingChunk != 0 && GetTickCount() - self->lastProgressTick >= PROGRESS_INTERVAL_MS)
        self->tellProgress();
    return self->stopRequested() ? 1 : 0;
}

bool FileTransfer::cutDataFile() {
    content.reset();
    // The data starts again, from another answer: the size file of the old
    // data (its validator above all) no longer describes it.
    side.removeSize();
    sizeFileWritten = false;
    crt::fclose(dataFile);
    dataFile = openDataFile(true);
    dataLength = 0;
    return dataFile != nullptr;
}

bool FileTransfer::acceptAnswer() {
    answerAccepted = true;
    httpStatus = head.status;
    const bool fileMode = !targetPath.empty();
    // An error page is not file data: the request ends at its head, and the
    // status fails the transfer.
    if (head.status >= 400) {
        bodyError = head.status;
        return false;
    }
    // Any other answer of 300 or more that reaches here names no file: 304
    // (the list kept is still current), or a redirect without an address.
    if (head.status >= 300) {
        notModifiedAnswer = head.status == 304 && listRequest;
        bodyError = head.status;
        return false;
    }
    // A compressed answer states the length of what was sent, not of the
    // decoded bytes that are stored: those are bounded by the size limit.
    std::int64_t stated = head.encoded && listRequest ? -1 : head.length;
    if (fileMode && head.status == 206) {
        // Bytes from anywhere but the end of the partial data would be stored
        // in the wrong place; the partial data can no longer be trusted.
        if (resumeOffset == 0 || head.rangeStart != static_cast<long long>(resumeOffset)) {
            if (resumeOffset != 0) {
                bodyError = cutDataFile() ? DL_ERROR_ANSWER : DL_ERROR_FILE;
            } else {
                bodyError = DL_ERROR_ANSWER;
            }
            return false;
        }
        // The server's file has another size: the partial data is of
        // another file, and a new request starts from byte 0.
        if (head.rangeTotal != static_cast<long long>(resumeTotal)) {
            // Partial data of the length the list gives is right where this
            // server is not (a mirror still on another release): a mismatch
            // of this server, and the data stays for one that has the file.
            if (expectedSize && resumeTotal == *expectedSize) {
                sizeFileWritten = true;  // the record on disk stays as it is
                bodyError = DL_ERROR_CHECKSUM;
                return false;
            }
            restartFresh = true;
            return false;
        }
        stated = head.rangeTotal;
    } else if (fileMode && resumeOffset != 0) {
        // The server sends the whole file (it ignored the range, or its file
        // changed): stored from the first byte on.
        resumeOffset = 0;
        if (!cutDataFile()) {
            bodyError = DL_ERROR_FILE;
            return false;
        }
    }

    if (fileMode) {
        // An unstated length becomes 4294967295 and is used like any other.
        sizeStated = stated >= 0;
        totalSize = sizeStated ? static_cast<DWORD>(stated) : 0xFFFFFFFFu;
        // The list says how long the file is: another length is another
        // version of it, refused before a byte of it is stored.
        if (sizeStated && expectedSize && static_cast<std::uint64_t>(stated) != *expectedSize) {
            bodyError = DL_ERROR_CHECKSUM;
            return false;
        }
        if (sizeStated && static_cast<std::uint64_t>(stated) > sizeLimit) {
            bodyError = DL_ERROR_ANSWER;
            return false;
        }
        // The target stays as it is until a verified replacement is ready.
        if (dataFile == nullptr && !openFresh()) {
            bodyError = DL_ERROR_FILE;
            return false;
        }
    } else {
        totalSize = 1;
    }
    broadcast(
        {.status = DL_STARTED, .bytesDone = resumeOffset, .fileSize = totalSize, .elapsedMs = 1});
    lastProgressTick = GetTickCount();
    return true;
}

std::size_t FileTransfer::writeData(char* data, std::size_t size, std::size_t count,
                                    void* transfer) {
    auto* self = static_cast<FileTransfer*>(transfer);
    const std::size_t length = size * count;
    const DWORD chunk = static_cast<DWORD>(length);
    self->receivedBytes += length;

    // A body before the file's answer was accepted (a redirect's, where
    // libcurl passes one on) is not the file's.
    if (!self->answerAccepted) return length;
    if (self->dataFile != nullptr) {
        if (!self->discardBody) {
            const DWORD position = self->dataLength;
            const std::uint64_t limit =
                self->sizeStated ? std::uint64_t{self->totalSize} : self->sizeLimit;
            if (std::uint64_t{position} + length > limit) {
                self->bodyError = DL_ERROR_ANSWER;
                self->pastCeiling = !self->sizeStated;
                return 0;
            }
            // The size file goes first: data worth resuming is never on disk
            // without it, whenever the process is killed.
            if (!self->sizeFileWritten && std::uint64_t{position} + length >= SIZE_FILE_AFTER)
                self->writeSizeFile();
            // Flushed at once: a full disk shows at this chunk, and what a killed
            // process leaves behind is exactly what was reported.
            errno = 0;
            if (length > 0 && (crt::fwrite(data, length, 1, self->dataFile) != 1 ||
                               crt::fflush(self->dataFile) != 0)) {
                self->diskFull = errno == ENOSPC;
                self->bodyError = DL_ERROR_FILE;
                return 0;
            }
            // The hash decides where there is one; the sum is not computed then.
            self->content.add(data, length);
            self->dataLength += chunk;
            self->progressDone = self->dataLength;
            self->pendingChunk += chunk;
        }
    } else {
        // Only a report's answer is kept in memory, and nobody reads it: a
        // bounded part is plenty.
        if (self->memoryBody.size() + length > MEMORY_BODY_LIMIT) {
            self->memoryBody.append(data, MEMORY_BODY_LIMIT - self->memoryBody.size());
            self->memoryFull = true;
            return 0;
        }
        self->memoryBody.append(data, length);
        self->progressDone = static_cast<DWORD>(self->memoryBody.size());
        self->pendingChunk += chunk;
    }

    const bool stop = self->stopRequested();
    // Progress is told at most every PROGRESS_INTERVAL_MS, counted from
    // DL_STARTED: each notification waits for the window's thread. A file
    // that arrives within that time gets none; its final status carries its
    // bytes.
    const DWORD now = GetTickCount();
    if (now - self->lastProgressTick >= PROGRESS_INTERVAL_MS) self->tellProgress();
    return stop ? 0 : length;
}
