// The launcher's single way to HTTP: synchronous downloads on the calling
// thread, asynchronous downloads on the network loop (requests for the same
// target joined into one transfer; prepared and checked on the thread pool,
// their requests run together on the loop's thread), other work on the same
// pool, and the multipart upload.
//
// Threads: the constructor, the destructor, downloadAsync, download and
// upload are made on the window's thread; removeTransfer on whichever
// thread ends a transfer. Notifications of asynchronous transfers are
// delivered in order by a pool job (NoticeQueue), never by the network
// thread.
//
// Locks. `tableLock` guards `transfers` only. Order: tableLock, then a
// transfer's lock (attaching a request, visiting transfers at shutdown),
// then the loop's lock (add), the notices' lock and the pool's lock
// (submit). A transfer calls removeTransfer holding none of its own locks,
// and no lock is held while a notification waits for the window's thread,
// so a downloadAsync made from inside a notification never waits.
#pragma once

#include <curl/curl.h>

#include <map>
#include <optional>
#include <string>

#include "download/NetworkLoop.h"
#include "download/NoticeQueue.h"
#include "download/ThreadPool.h"
#include "platform/SectionLock.h"
#include "platform/win32.h"
#include "transfer/FileTransfer.h"
#include "transfer/TransferOwner.h"

// What a new asynchronous transfer is given besides its address and path.
struct DownloadOptions {
    // The list's checksum the complete file must have.
    std::optional<DWORD> expectedChecksum;
    // The SHA-256 the list gives for the file.
    std::optional<Sha256::Digest> expectedHash;
    // The length the list gives for the file.
    std::optional<DWORD> expectedSize;
    // Time to wait before the first request (a retry after a server error).
    DWORD startDelayMs = 0;
    // The address of the file's chunk map and its SHA-256: a target that
    // exists is then patched (see FileTransfer::setPatchMap).
    std::string patchMapUrl;
    std::optional<Sha256::Digest> patchMapHash;
};

class Downloader : public TransferOwner {
public:
    // Starts libcurl, three idle pool threads (at most eight busy) and the
    // network loop.
    Downloader();
    // Empties the table (running transfers are told to stop), stops the
    // network loop (running requests end as DL_ABORTED, waiting transfers are
    // dropped untold), stops the pool (up to waitMs for the workers, queued
    // jobs and undelivered notifications discarded), then releases libcurl
    // unless a thread had to be abandoned inside it.
    ~Downloader();

    // Files a request for `window` (notified with `message`, wParam the
    // request) and attaches it to the running transfer of the same target, or
    // to a new transfer that is entered in the table and handed to the
    // network loop (which waits out `options.startDelayMs` before it starts
    // it). Targets are the same when their identities (pathIdentity) are;
    // the identity's hash is only the transfer's key.
    // A new transfer has no whole-request limit, only the stall limit, and
    // takes `options`. Returns the transfer the request joined; it stays
    // valid on the window's thread until that thread handles its next
    // message. `path` must not be null.
    FileTransfer* downloadAsync(HWND window, UINT message, DWORD userValue, const char* url,
                                const char* path, const DownloadOptions& options = {});

    // Fetches `url` on the calling thread into `path` (unchanged), or into
    // memory (discarded) when `path` is null. Always from byte 0, never
    // resumed: a partial file of another version must not be stitched into
    // it. `path` is replaced only when the transfer completes, and holds at
    // most DESCRIPTION_SIZE_LIMIT bytes. A `limitMs` other than 0 replaces
    // the whole-request limit. Notifies nobody; true exactly when the
    // transfer completed.
    bool download(const char* url, const char* path, DWORD limitMs = 0);

    // The list's request, run on the network thread while the caller
    // waits: `download` into `path`, asking only for a copy
    // other than the one `kept` names (when it names one) and accepting
    // compressed answers (decoded, at most DESCRIPTION_SIZE_LIMIT bytes of
    // them). `answer` receives the validators of the copy fetched.
    enum class ListFetch { FETCHED, NOT_MODIFIED, FAILED };
    struct ListValidator {
        std::string entityTag;  // the ETag, weak or strong
        std::string modified;   // the Last-Modified
    };
    ListFetch fetchList(const char* url, const char* path, DWORD limitMs, const ListValidator& kept,
                        ListValidator* answer);

    // Tells every filed transfer to stop: the network loop ends its running
    // requests and its waiting transfers as DL_ABORTED at once (a transfer
    // being prepared on the pool as soon as it is back, or at its patch's
    // next block). The table keeps them until they end.
    void abortAll();

    // Multipart upload of `filePath` under `fieldName` on the calling thread.
    bool upload(const char* url, const char* fieldName, const char* filePath);

    // Erases the transfer's table entry when it still names this transfer.
    void removeTransfer(FileTransfer* transfer) override;
    // Queues the notice for delivery in order (see NoticeQueue).
    void postNotice(std::vector<DownloadRequest*> requests, const TransferNotice& notice) override;

    // Any thread. Runs `run(argument)` on the pool like a transfer; its
    // result ends the worker when it is a stop code. A job still queued when
    // the manager is destroyed never runs: `discard(argument)` frees what it
    // owns instead. The work must look for stop messages as transfers do.
    bool submitTask(PoolJobFunction run, void (*discard)(void*), void* argument);

    // The transfer's key for a path identity: bytes taken as signed, a =
    // byte + (a >> 24) + a * 257 modulo 2^32, XOR CHECKSUM_MASK.
    static DWORD pathHash(const char* text);

    // Something else may still be inside libcurl when this manager is
    // destroyed (an abandoned report sender): the global clean-up is then
    // skipped, as it is for an abandoned worker.
    void keepLibcurl() { libcurlInUse = true; }

    // Number of transfers in the table (for tests).
    std::size_t runningTransferCount() const;
    // The pool the transfers and tasks run on (for tests: its wait).
    ThreadPool& threadPool() { return pool; }

private:
    // Visits every filed transfer under its own lock and tells it to stop,
    // then empties the table.
    void clearTransfers();

    struct Task {
        PoolJobFunction run;
        void (*discard)(void*);
        void* argument;
    };
    static DWORD runTask(void* task);
    // Runs `transfer` on the network loop and waits for its end (taking a
    // stop message of this thread as a stop of the transfer, and handing it
    // on to the thread afterwards). Its final status.
    DownloadStatus runOnLoop(FileTransfer& transfer);
    static constexpr DWORD STOP_CHECK_MS = 20;

    // The share's locks, one per kind of shared data; passed to its lock
    // callbacks (not the manager, which may be gone before the share is).
    struct ShareLocks {
        CriticalSection sections[CURL_LOCK_DATA_LAST];
    };
    // libcurl pairs these itself: one takes, the other leaves.
    static void lockShare(CURL* handle, curl_lock_data data, curl_lock_access access,
                          void* locks) NO_THREAD_SAFETY_ANALYSIS;
    static void unlockShare(CURL* handle, curl_lock_data data,
                            void* locks) NO_THREAD_SAFETY_ANALYSIS;

    // The workers: three idle ones from the start, at most eight busy.
    ThreadPool pool;
    // Made after the pool, gone before it stops (see the destructor).
    NoticeQueue* notices = nullptr;
    NetworkLoop* loop = nullptr;
    mutable CriticalSection tableLock;
    std::map<std::string, FileTransfer*> transfers GUARDED_BY(tableLock);  // by path identity
    // Connections and DNS answers shared by the asynchronous transfers, so
    // that many files from one server do not each open a connection. The
    // synchronous requests of the window's thread stay out of it: a worker
    // abandoned inside libcurl may hold its locks for good.
    CURLSH* share = nullptr;
    bool libcurlInUse = false;
    ShareLocks* shareLocks = nullptr;
};
