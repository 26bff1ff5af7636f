#include "download/Downloader.h"

#include <curl/curl.h>

#include <atomic>

#include "transfer/Checksum.h"
#include "transfer/DownloadRequest.h"
#include "transfer/MultipartUpload.h"
#include "transfer/Paths.h"
#include "transfer/ThreadMessages.h"

namespace {

// What an abandoned thread may still use when its owner is gone. A plain
// array of static storage: never destroyed, so what it holds stays reachable
// (and is not reported as leaked) until the process ends.
void* keptForTheProcess[64];
std::atomic<int> keptCount{0};

void keepForTheProcess(void* object) {
    const int slot = keptCount.fetch_add(1);
    if (slot < 64) keptForTheProcess[slot] = object;
}

}  // namespace

Downloader::Downloader() {
    (void)curl_global_init(CURL_GLOBAL_ALL);  // a failure shows in every transfer
    shareLocks = new ShareLocks;
    share = curl_share_init();
    if (share != nullptr) {
        // Without any of these the transfers simply do not share.
        (void)curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Downloader::lockShare);
        (void)curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Downloader::unlockShare);
        (void)curl_share_setopt(share, CURLSHOPT_USERDATA, shareLocks);
        (void)curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        (void)curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        // A connection that had to be made anew resumes its TLS session.
        (void)curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    (void)pool.configure(3, 8);
    const PoolSubmit submit = [this](PoolJobFunction run, void (*discard)(void*), void* argument) {
        return submitTask(run, discard, argument);
    };
    notices = new NoticeQueue(submit);
    loop = new NetworkLoop(submit, *notices);
    (void)loop->start();  // without it every transfer fails at once
}

Downloader::~Downloader() {
    clearTransfers();
    // The network thread ends the running requests as stopped and hands
    // every transfer it held to the notices; it never waits for anyone, but
    // a thread that somehow does not end is left with what it uses.
    const bool loopEnded = loop->stop(pool.getWaitMs());
    // From here on nothing is delivered (the window has gone before the
    // manager) and no job is submitted for it: what the stopping pool's
    // jobs still post or retire waits in the queue for its destruction.
    notices->close();
    // Transfers whose jobs never ran are destroyed unrun: their requests are
    // released without any notification.
    std::vector<void*> unrun;
    pool.shutdown(&unrun);
    for (void* queued : unrun) {
        auto* task = static_cast<Task*>(queued);
        if (task->discard != nullptr) task->discard(task->argument);
        delete task;
    }
    // Every thread that could still reach the loop or the queue has ended,
    // unless one was abandoned: a worker inside a delivery or a preparation
    // (which hands its transfer back to both), or the loop's own thread.
    if (loopEnded && pool.abandonedThreadCount() == 0) {
        delete loop;
        delete notices;
    } else {
        keepForTheProcess(loop);
        keepForTheProcess(notices);
        libcurlInUse = true;
    }
    // A worker abandoned after the stop wait may still be inside libcurl; the
    // global clean-up must not pull the library out from under it. The
    // process is about to end in that case anyway.
    if (pool.abandonedThreadCount() == 0 && !libcurlInUse) {
        // Every handle that used the share is gone by now.
        if (share != nullptr) (void)curl_share_cleanup(share);
        curl_global_cleanup();
        delete shareLocks;
    } else {
        // Something may still be inside libcurl with the share: the share and
        // its locks stay for the rest of the process, held where nothing
        // frees them.
        keepForTheProcess(share);
        // (an abandoned worker may be parked inside one of these locks).
        keepForTheProcess(shareLocks);
    }
}

DWORD Downloader::pathHash(const char* text) {
    DWORD a = 0;
    for (const char* p = text; *p; ++p) {
        const DWORD byte =
            static_cast<DWORD>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
        a = byte + (a >> 24) + a * 257u;
    }
    return a ^ CHECKSUM_MASK;
}

FileTransfer* Downloader::downloadAsync(HWND window, UINT message, DWORD userValue, const char* url,
                                        const char* path, const DownloadOptions& options) {
    // One file however it is spelled: its identity is the table's key.
    const std::string normalised = pathIdentity(path != nullptr ? path : "");
    const DWORD key = pathHash(normalised.c_str());

    auto* request = new DownloadRequest(userValue);
    request->url = url ? url : "";
    // The request keeps the path as the caller gave it: a retry made from
    // it must reach the same file, and on a case-sensitive file system the
    // lower-cased form would be another one.
    request->path = path ? path : "";
    request->window = window;
    request->message = message;

    SectionLock held(tableLock);
    // Two paths may share a hash; only the same identity is the same target.
    auto found = transfers.find(normalised);
    if (found != transfers.end()) {
        request->transfer = found->second;
        found->second->addRequest(request);
    } else {
        auto* transfer = new FileTransfer(this, key);
        transfer->addRequest(request);
        // Written under the path as given; the identity is only the key.
        transfer->setup(request->url, request->path);
        transfer->setStallLimit();  // a listed file may take as long as it needs
        // Its request runs on the network thread, which shares connections
        // itself; a patch's own requests share through the share.
        transfer->setLoopDriven();
        if (share != nullptr) transfer->setShare(share);
        if (options.expectedChecksum) transfer->setExpectedChecksum(*options.expectedChecksum);
        if (options.expectedHash) transfer->setExpectedHash(*options.expectedHash);
        if (options.expectedSize) transfer->setExpectedSize(*options.expectedSize);
        if (options.patchMapHash) transfer->setPatchMap(options.patchMapUrl, *options.patchMapHash);
        transfer->setTableKey(normalised);
        request->transfer = transfer;
        transfers[normalised] = transfer;
        loop->add(transfer, options.startDelayMs);
    }
    return request->transfer;
}

bool Downloader::submitTask(PoolJobFunction run, void (*discard)(void*), void* argument) {
    return pool.submit(&Downloader::runTask, new Task{run, discard, argument});
}

DWORD Downloader::runTask(void* argument) {
    auto* task = static_cast<Task*>(argument);
    const PoolJobFunction run = task->run;
    void* const taskArgument = task->argument;
    delete task;
    return run(taskArgument);
}

bool Downloader::download(const char* url, const char* path, DWORD limitMs) {
    FileTransfer transfer(this, 0);
    transfer.setup(url ? url : "", path ? path : "");
    transfer.setResumable(false);
    transfer.setSizeLimit(DESCRIPTION_SIZE_LIMIT);
    if (limitMs != 0) transfer.setRequestLimit(limitMs);
    return transfer.run(nullptr) == DL_COMPLETED;
}

Downloader::ListFetch Downloader::fetchList(const char* url, const char* path, DWORD limitMs,
                                            const ListValidator& kept, ListValidator* answer) {
    FileTransfer transfer(this, 0);
    transfer.setup(url ? url : "", path ? path : "");
    transfer.setResumable(false);
    transfer.setSizeLimit(DESCRIPTION_SIZE_LIMIT);
    if (limitMs != 0) transfer.setRequestLimit(limitMs);
    transfer.setListRequest(kept.entityTag, kept.modified);
    // On the network thread: the connection it opens is the one the files
    // then come over.
    const DownloadStatus status = runOnLoop(transfer);
    if (status == DL_COMPLETED) {
        if (answer != nullptr) *answer = {transfer.answerEntityTag(), transfer.answerModified()};
        return ListFetch::FETCHED;
    }
    return transfer.notModified() ? ListFetch::NOT_MODIFIED : ListFetch::FAILED;
}

DownloadStatus Downloader::runOnLoop(FileTransfer& transfer) {
    // Without a loop (its thread could not start), on this thread.
    if (!loop->started()) return transfer.run(nullptr);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr) return transfer.run(nullptr);
    transfer.setLoopDriven();
    transfer.setEndSignal(done);
    loop->add(&transfer, 0);
    bool stopped = false;
    // Messages sent to this thread are handled while it looks for a stop,
    // also after one came: the wait returns at once while one is pending.
    while (MsgWaitForMultipleObjects(1, &done, FALSE, STOP_CHECK_MS, QS_SENDMESSAGE) !=
           WAIT_OBJECT_0) {
        if (takeStopMessage() && !stopped) {
            stopped = true;
            transfer.setAbortFlag(true);
            loop->lookForStops();
        }
    }
    (void)CloseHandle(done);
    // The stop is the thread's own business too (a worker ends on it).
    if (stopped) (void)PostThreadMessageA(GetCurrentThreadId(), stopCode(), 0, 0);
    return transfer.endStatus();
}

bool Downloader::upload(const char* url, const char* fieldName, const char* filePath) {
    MultipartUpload upload;
    return upload.send(url ? url : "", fieldName ? fieldName : "", filePath ? filePath : "");
}

void Downloader::removeTransfer(FileTransfer* transfer) {
    SectionLock held(tableLock);
    const auto found = transfers.find(transfer->getTableKey());
    if (found != transfers.end() && found->second == transfer) transfers.erase(found);
}

std::size_t Downloader::runningTransferCount() const {
    SectionLock held(tableLock);
    return transfers.size();
}

void Downloader::lockShare(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST)
        static_cast<ShareLocks*>(locks)->sections[data].enter();
}

void Downloader::unlockShare(CURL*, curl_lock_data data, void* locks) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST)
        static_cast<ShareLocks*>(locks)->sections[data].leave();
}

void Downloader::abortAll() {
    {
        SectionLock held(tableLock);
        for (auto& [key, transfer] : transfers) transfer->setAbortFlag(true);
    }
    loop->lookForStops();
}

void Downloader::postNotice(std::vector<DownloadRequest*> requests, const TransferNotice& notice) {
    notices->post(std::move(requests), notice);
}

void Downloader::clearTransfers() {
    SectionLock held(tableLock);
    // Running transfers refuse their next block (or their next progress tick
    // while stalled) and end as aborted, without waiting for the stop
    // message of the pool's shutdown.
    for (auto& [key, transfer] : transfers) transfer->setAbortFlag(true);
    transfers.clear();
}
