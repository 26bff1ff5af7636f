// One HTTP transfer of one address into one file, with resume from side
// files (SideFiles), or into memory.
//
// Life of a transfer: constructed (by the Downloader, or on the stack for a
// synchronous download), `setup` once, then either `run` once (everything,
// libcurl's callbacks included, on the calling thread), or driven by the
// network loop (see setLoopDriven: `prepare` on a pool thread, the request
// and its callbacks on the loop's thread, `finish` there), then destroyed.
//
// File mode (a target path T): one GET. The expected size comes with its
// answer (the Content-Length of a 200, the total of the Content-Range of a
// 206) and is checked before a byte is stored; the body goes into the data
// file "T.~~i", and the expected size, the expected file and the server's
// validator into the size file "T.~~s" (see SideFiles). A later transfer of
// the same target resumes from them with a byte range and If-Range (unless
// resuming is switched off); a server whose file changed answers with the
// whole file, which then starts the data file again, and one whose file has
// another size is asked again for the whole file.
//
// T itself is never touched until the body is complete and verified: its
// length must equal the announced size, and its checksum the expected one
// when one was given. Only then does the data file replace T, in one rename
// that keeps T's permission bits; at every moment T is the old file or the
// new one. A target that cannot be replaced while in use is first moved
// aside to "T.~~old" (SideFiles::settleAsideCopy deals with it at the next
// start). After
// DL_COMPLETED the size file is gone; after DL_ABORTED or DL_FAILED both
// side files stay, except after a checksum mismatch, which discards them.
// Memory mode (empty target path): expected size 1, the body is kept in
// memory until the transfer is destroyed.
//
// Requests and locking. `lock` guards `requests`, `abortFlag` and
// `abortCode`. No lock is held while a notification waits for the window's
// thread: a delivery copies the attached requests (one reference each) under
// `lock`, leaves it, sends WM_DOWNLOAD_EVENT to each in order of attachment
// and then drops the copies' references. So the window's thread may attach a
// request to this transfer from inside its handler (it then receives only
// later notifications). A final status (DL_COMPLETED, DL_ABORTED, DL_FAILED)
// first calls the owner's removeTransfer, with no lock of the transfer held.
//
// Stopping. The thread that runs the transfer is stopped through its thread
// message queue (WTM_STOP or WORKER_DEAD). The transfer looks for a stop
// message after every stored chunk and, through libcurl's progress callback,
// about once a second while no data flows; it then ends with DL_ABORTED and
// hands out the stop code 1025. Only stop messages are taken from the queue.
#pragma once

#include <curl/curl.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/SectionLock.h"
#include "platform/win32.h"
#include "transfer/AnswerHead.h"
#include "transfer/Checksum.h"
#include "transfer/ContentCheck.h"
#include "transfer/DownloadRequest.h"
#include "transfer/Paths.h"
#include "transfer/Sha256.h"
#include "transfer/SideFiles.h"
#include "transfer/TransferLimits.h"
#include "transfer/TransferOwner.h"

// One notification: its status and the values a request receives with it.
// Why a patch was given up for a whole download.
enum class PatchFallback {
    NONE,               // no patch was given up
    MAP_UNUSABLE,       // the map could not be fetched, failed its hash or did not parse
    NOTHING_IN_COMMON,  // the file on disk has no chunk of the new one
    RANGE_REFUSED,      // a range was answered wrongly (200, another range, cut short)
    RANGE_MISMATCH,     // a fetched chunk is not the one the map names
    RESULT_MISMATCH,    // the assembled file does not match the list's hash
};

struct TransferNotice {
    DownloadStatus status = DL_STARTED;
    DWORD bytesDone = 0;
    DWORD chunkBytes = 0;
    DWORD fileSize = 0;
    DWORD elapsedMs = 0;
    LONG errorCode = 0;
};

class FileTransfer {
public:
    // Any thread. `owner` may be null (nothing is then told when the
    // transfer ends); `key` is the owner's table key, 0 when not filed.
    FileTransfer(TransferOwner* owner, DWORD key);
    // Releases the easy handle and every attached request. Must not run while
    // `run` runs.
    ~FileTransfer();
    FileTransfer(const FileTransfer&) = delete;
    FileTransfer& operator=(const FileTransfer&) = delete;

    // Any thread. Appends the request under `lock`, taking over the reference
    // it was made with. It receives the notifications sent from now on.
    void addRequest(DownloadRequest* request);

    // The transfer's thread. Writes the notice's five values into `request`
    // and sends its message to its window, waiting until it is handled.
    // Returns the notice's status.
    static DownloadStatus deliver(DownloadRequest* request, const TransferNotice& notice);
    // The transfer's thread. deliver to every attached request, in order of
    // attachment, with no lock held while sending; a final status first
    // calls removeTransfer. Returns the notice's status.
    DownloadStatus broadcast(const TransferNotice& notice);
    // (A loop-driven transfer posts the notice instead: see setLoopDriven.)

    // Releases every attached request and empties the list (under `lock`).
    void releaseRequests();

    // Records the address and the target path (empty: the body is kept in
    // memory). The libcurl handle is made only when the transfer runs, with
    // verbose output (see verboseTransfers), redirects followed (HTTP and
    // HTTPS only, at most MAX_REDIRECTS; only HTTP and HTTPS addresses are
    // fetched), the connect limit of transferTimings() and one of the
    // limits below (by default transferTimings()'s whole-request limit).
    void setup(const std::string& url, const std::string& targetPath);

    // Before `run`. Replaces the whole-request limit by the stall limit of
    // transferTimings(): for listed files, which may take long.
    void setStallLimit();
    // Before `run`. Shares connections and DNS answers with other transfers
    // through `share` (null: none).
    void setShare(CURLSH* share);
    // Before `run`. The file's chunk map (its address and SHA-256), for a
    // file whose expected hash and size are set: a target that exists as a
    // plain file is then patched. The map is fetched and checked, the
    // target cut into chunks, and the new file built in the patch file from
    // the target's chunks that the map names and the others fetched by
    // byte ranges (each checked against the map), verified whole, and
    // installed as a download is. Where a patch cannot work (the map fails,
    // the server answers a range wrongly, nothing in common, the result does
    // not match) the same attempt fetches the file whole instead.
    void setPatchMap(const std::string& url, const Sha256::Digest& hash);
    // While the final notification is handled: why this attempt gave up a
    // patch for the whole file (NONE when it did not).
    PatchFallback patchFallback() const { return patchFallbackReason; }
    // Before `run`. A whole-request limit of `milliseconds` instead (this
    // one wins over the stall limit).
    void setRequestLimit(DWORD milliseconds);
    // Before `run`. The most bytes the file may have (file mode); a larger
    // stated length fails the attempt before a byte is stored, a longer body
    // is refused, and a larger data file is never resumed. FILE_SIZE_LIMIT by
    // default.
    void setSizeLimit(std::uint64_t bytes) { sizeLimit = bytes; }
    // Before `run`. Waits this long before the first request, ending as
    // DL_ABORTED when told to stop meanwhile.
    void setStartDelay(DWORD milliseconds) { startDelay = milliseconds; }
    // While a notification is handled: the HTTP status of the last answer
    // (0 when none arrived).
    long getHttpStatus() const { return httpStatus; }

    // Before `run`, for the list: asks only for a copy other than the one
    // these validators name (If-None-Match with `entityTag`, else
    // If-Modified-Since with `modified`; both empty: unconditional), and
    // accepts compressed answers, which libcurl decodes. A 304 then ends
    // the transfer as DL_FAILED with errorCode 304 and notModified() true,
    // storing nothing. A compressed answer's Content-Length counts the
    // encoded bytes: its decoded length is taken as unstated and bounded by
    // the size limit instead.
    void setListRequest(std::string entityTag, std::string modified);
    // After `run`: whether the server answered 304 to a conditional request.
    bool notModified() const { return notModifiedAnswer; }
    // After `run`: the accepted answer's ETag (weak ones too) and
    // Last-Modified, as sent; empty when it had none.
    const std::string& answerEntityTag() const { return head.entityTag; }
    const std::string& answerModified() const { return head.lastModified; }

    // Before anything runs. The transfer is driven by a network loop that
    // runs many at once (the Downloader's): `prepare` on a pool thread, then
    // the handle in the loop's multi handle, and `finish` on the loop's
    // thread when libcurl is done with it. Notifications then go to the
    // owner's postNotice instead of being sent from the running thread, a
    // request waits for a connection that may carry several at once, and
    // the loop judges stalls (libcurl's speed limit is off).
    void setLoopDriven() { loopDriven = true; }
    // A pool thread, instead of `run`: everything before the first request
    // (the stop check, a kept file installed, partial data opened, a patch
    // made) and that request's options set on easyHandle(). Nothing when
    // the handle is ready for the loop; otherwise the final status, already
    // told. The start delay is the loop's to wait. `abortCode` (may be null)
    // as for `run`: a patch made here looks for the pool's stop messages.
    std::optional<DownloadStatus> prepare(DWORD* abortCode = nullptr);
    // The loop's thread, once the handle is out of the multi handle again
    // with libcurl's `result` (CURLE_ABORTED_BY_CALLBACK for a transfer the
    // loop stops, CURLE_OPERATION_TIMEDOUT for one it found stalled): the
    // request's end as `run` ends it, or nothing when the same handle has
    // been set up for a new request from byte 0 (the partial data proved
    // to be of another file) and goes back into the loop.
    std::optional<DownloadStatus> finish(CURLcode result);
    CURL* easyHandle() const { return curl; }
    // Before it is handed to a loop: the loop signals `event` when the
    // transfer has ended (or was dropped unrun) instead of disposing of it;
    // the caller owns the transfer. Null: the loop disposes of it.
    void setEndSignal(HANDLE event) { endSignal = event; }
    HANDLE getEndSignal() const { return endSignal; }
    // After the transfer has ended: its final status (DL_ABORTED when it
    // never ran).
    DownloadStatus endStatus() const { return finalStatus.value_or(DL_ABORTED); }
    // Any thread: whether setAbortFlag(true) was called (or a stop message
    // taken).
    bool abortRequested() EXCLUDES(lock);
    // The thread running the request: every byte the answers brought so far,
    // heads included (what the loop's stall watch counts).
    std::uint64_t bytesReceived() const { return receivedBytes; }

    // Performs the whole transfer; returns DL_COMPLETED, DL_ABORTED or
    // DL_FAILED. `abortCode` (may be null) receives the stop code (1025) when
    // the transfer stopped on a stop message, 0 otherwise. Error values of
    // DL_FAILED: the libcurl result of a failed request, the HTTP status of
    // an answer of 400 or more (its body is not stored), and the DL_ERROR_
    // values:
    // DL_ERROR_FILE when the data file cannot be opened or written,
    // DL_ERROR_ANSWER when the answer is refused (a range answered from the
    // wrong offset, a body longer than the stated size), DL_ERROR_SHORT when
    // the body ended short of the stated size, DL_ERROR_CHECKSUM when the
    // complete body does not match the expected checksum or hash (both side
    // files are then removed) or the answer states another length than the
    // list, DL_ERROR_REPLACE when the verified file
    // cannot replace the target (it is kept for the next attempt, which
    // installs it without a request). The target stays as it was in every
    // case but DL_COMPLETED.
    DownloadStatus run(DWORD* abortCode);

    // Before `run`, on the thread that makes the transfer. The file list's
    // checksum the complete file must have; without it only the length is
    // checked.
    void setExpectedChecksum(DWORD checksum);
    // Before `run`. The SHA-256 the list gives for the file: checked like the
    // checksum (which it replaces), with the same outcome on a mismatch.
    void setExpectedHash(const Sha256::Digest& hash);
    // Before `run`. The length the list gives for the file: an answer that
    // states another fails as a mismatch (DL_ERROR_CHECKSUM) before a byte
    // is stored, and partial data of another size is not resumed.
    void setExpectedSize(DWORD size) { expectedSize = size; }
    // Before `run`. False makes every run start from byte 0, whatever side
    // files a failed attempt left.
    void setResumable(bool resume) { resumable = resume; }
    // The checksum given to setExpectedChecksum, if any.
    std::optional<DWORD> getExpectedChecksum() const { return content.expectedChecksum(); }
    // The hash given to setExpectedHash, if any.
    const std::optional<Sha256::Digest>& getExpectedHash() const { return content.expectedHash(); }
    // What the complete file must match, as a size file records it: the
    // expected hash ("sha256:<hex>"), else the expected checksum
    // ("sum:<decimal>"), else "-". Partial data is resumed only for the
    // same.
    static std::string resumeIdentity(const std::optional<DWORD>& checksum,
                                      const std::optional<Sha256::Digest>& hash) {
        return ContentCheck::identity(checksum, hash);
    }

    // libcurl's write function (CURLOPT_WRITEDATA = the transfer): stores and
    // reports one chunk, then looks for a stop message. Returns the chunk's
    // length, or 0 to end the request.
    static std::size_t writeData(char* data, std::size_t size, std::size_t count, void* transfer);

    DWORD getKey() const { return key; }
    // The owner's name of the target in its table; set before the transfer
    // is filed, read by the owner only.
    const std::string& getTableKey() const { return tableKey; }
    void setTableKey(std::string name) { tableKey = std::move(name); }
    // Any thread, under `lock`. True makes the transfer refuse its next chunk
    // (or its next progress tick) and end as DL_ABORTED.
    void setAbortFlag(bool abort);
    // After `run`: the expected size and, in memory mode, the body.
    DWORD getTotalSize() const { return totalSize; }
    const std::string& getMemoryBody() const { return memoryBody; }
    const std::string& getTargetPath() const { return targetPath; }

private:
    static std::size_t receiveHeader(char* data, std::size_t size, std::size_t count,
                                     void* transfer);
    static int progressTick(void* transfer, curl_off_t downloadTotal, curl_off_t downloadNow,
                            curl_off_t uploadTotal, curl_off_t uploadNow);

    // Sends DL_PROGRESS for the chunks stored since the last one, if any.
    void tellProgress();
    // Takes a pending stop message, if any, and returns whether the transfer
    // is to stop.
    bool stopRequested();
    // At the end of the file's answer's head: takes the size from it (the
    // Content-Length of a 200, the total of the Content-Range of a 206),
    // checks it against the request, the list and the size limit, opens the
    // data file and sends DL_STARTED. False when the answer is refused (and
    // the request ends there).
    bool acceptAnswer();
    // Empties the data file so that the next attempt starts afresh.
    bool cutDataFile();
    // Waits out the start delay; false when told to stop meanwhile.
    bool waitStartDelay();
    // Removes both side files (their content is known bad or useless).
    void discardSideFiles();
    // A data file of `length` bytes kept whole after a failed replacement:
    // checked again, then renamed onto the target without any request.
    // DL_COMPLETED, or DL_FAILED with DL_ERROR_REPLACE when the target still
    // cannot be replaced; nothing when the kept file does not match (it is
    // then removed and the file fetched).
    std::optional<DownloadStatus> installKept(DWORD length);
    // The resume test, then the partial data opened and summed up to its
    // end; false when there is nothing to resume (or it cannot be read).
    bool openPartial();
    // The data file, made afresh or taken up, unbuffered.
    std::FILE* openDataFile(bool fresh);
    // The data file made afresh (its folder too), its old size file gone.
    bool openFresh();
    // Everything before the first request, and its options (see prepare);
    // `waitDelay` waits out the start delay first.
    std::optional<DownloadStatus> start(DWORD* abortCode, bool waitDelay);
    // The options of one GET (with a range when `resuming`); nothing when
    // they are set, else the failure already told.
    std::optional<DownloadStatus> beginRequest(bool resuming);
    // After libcurl ended the GET with `result`: nothing when its answer
    // showed that the partial data is of another file and a new request is
    // to start from byte 0, else the transfer's end.
    std::optional<DownloadStatus> endRequest(CURLcode result, DWORD* abortCode);
    // The side files discarded and the GET set up again from byte 0.
    std::optional<DownloadStatus> restartRequest();
    // After a complete answer: checks length and checksum, then moves the
    // data file onto the target.
    DownloadStatus completeFile();
    DownloadStatus fail(LONG error);
    CURLcode openHandle();
    // The options every request of the transfer has, with `url`.
    CURLcode configureHandle(CURL* handle, const std::string& url);
    // A patch of the target (see setPatchMap): its final status, or nothing
    // when the file is to be fetched whole (patchFallbackReason says why,
    // empty when no patch was tried).
    std::optional<DownloadStatus> runPatch(DWORD* abortCode);
    // The stop code a stop message left (0 when none), read under `lock`.
    DWORD takenStopCode() EXCLUDES(lock);
    // The size file beside the data file, with totalSize: what a later run
    // needs to resume. keepForResume writes it when the open data file holds
    // something and it is not written yet.
    void writeSizeFile();
    void keepForResume();
    std::string identity() const { return content.identity(); }

    // Shared with other threads: requests attach from the window's thread,
    // stops come from anyone.
    CriticalSection lock;
    std::vector<DownloadRequest*> requests GUARDED_BY(lock);
    bool abortFlag GUARDED_BY(lock) = false;
    DWORD abortCode GUARDED_BY(lock) = 0;

    std::string memoryBody;
    std::FILE* dataFile = nullptr;
    DWORD key = 0;
    TransferOwner* owner = nullptr;
    DWORD totalSize = 0;
    DWORD startTick = 0;
    CURL* curl = nullptr;  // made by openHandle when the transfer runs
    std::string address;
    bool stallLimit = false;
    CURLSH* share = nullptr;
    DWORD requestLimitMs = 0;
    std::string targetPath;
    std::string tableKey;
    bool resumable = true;
    std::optional<DWORD> expectedSize;
    std::uint64_t sizeLimit = FILE_SIZE_LIMIT;
    DWORD startDelay = 0;
    long httpStatus = 0;

    // State of one run, touched only by the transfer's thread.
    SideFiles side{""};  // set when a run starts in file mode
    DWORD resumeOffset = 0;
    DWORD resumeTotal = 0;            // the size the partial data was recorded for
    bool sizeFileWritten = false;     // this run's size file is on disk
    bool otherAddressRecord = false;  // the size file on disk is another address's
    bool sizeStated = false;          // the server stated the length that totalSize holds
    bool answerAccepted = false;      // the file's answer's head was accepted
    bool restartFresh = false;        // the resume's answer is of another file
    bool discardBody = false;         // the current answer is an error page, not file data
    AnswerHead head;                  // of the current answer
    // What a list request asks with (see setListRequest).
    bool listRequest = false;
    std::string askEntityTag;
    std::string askModified;
    bool notModifiedAnswer = false;
    // The validator the partial data was recorded with; sent as If-Range.
    std::string resumeValidator;
    curl_slist* requestHeaders = nullptr;
    LONG bodyError = 0;       // why a chunk was refused other than for a stop
    bool memoryFull = false;  // the answer kept in memory reached its limit
    DWORD dataLength = 0;     // bytes in the data file
    bool loopDriven = false;
    HANDLE endSignal = nullptr;
    std::optional<DownloadStatus> finalStatus;
    bool takeStopMessages = true;  // the running thread's queue carries stops
    std::uint64_t receivedBytes = 0;
    bool stopChecked = false;  // the thread's queue was looked at for a stop
    DWORD lastStopCheck = 0;   // when
    static constexpr DWORD STOP_CHECK_MS = 20;
    static constexpr long RECEIVE_BUFFER = 64 * 1024;
    DWORD pendingChunk = 0;      // bytes stored since the last DL_PROGRESS
    DWORD progressDone = 0;      // bytes present after the last stored chunk
    DWORD lastProgressTick = 0;  // when it went out
    static constexpr DWORD PROGRESS_INTERVAL_MS = 50;
    bool diskFull = false;     // a write failed for lack of space
    bool pastCeiling = false;  // a body of no stated length grew past the size limit
    ContentCheck content;      // what the file must be; the digest of the data so far
    std::string patchMapUrl;
    std::optional<Sha256::Digest> patchMapHash;
    PatchFallback patchFallbackReason = PatchFallback::NONE;
    friend class PatchRun;
};
