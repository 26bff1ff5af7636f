// Helpers of the transfer tests: a receiver window that records every
// notification, an owner that records removeTransfer, and a worker thread
// with a message queue on which a transfer runs while the test's own thread
// plays the window's thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "transfer/FileTransfer.h"

namespace transfertest {

// A process-wide order of events on all threads.
int nextSequence();

// One notification as the receiver saw it. `tag` is the request's userValue.
struct Event : TransferNotice {
    DWORD tag = 0;
    int sequence = 0;
};

bool isFinal(DownloadStatus status);

class RecordingOwner : public TransferOwner {
public:
    struct Removal {
        FileTransfer* transfer;
        int sequence;
    };
    void removeTransfer(FileTransfer* transfer) override;
    // Delivered at once, on the posting thread.
    void postNotice(std::vector<DownloadRequest*> requests, const TransferNotice& notice) override;
    std::vector<Removal> removals() const;
    // The sequence number of the only removal of `transfer` among the
    // removals from index `since` on; fails the test and gives -1 when there
    // was not exactly one. (Transfers made one after another on the stack may
    // share an address.)
    int onlyRemovalOf(FileTransfer* transfer, std::size_t since = 0) const;

private:
    mutable std::mutex mutex_;
    std::vector<Removal> removals_;
};

// A message-only window on the thread that constructs it. Its handler records
// each WM_DOWNLOAD_EVENT and then calls `onEvent` (still inside the handler,
// while the request is valid).
class Receiver {
public:
    Receiver();
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    HWND window() const { return window_; }
    // A new request (one reference) addressed to this window.
    DownloadRequest* makeRequest(DWORD tag) const;

    // Read on the receiver's thread only.
    const std::vector<Event>& events() const { return events_; }
    std::vector<Event> eventsOf(DWORD tag) const;

    std::function<void(DownloadRequest*, DownloadStatus)> onEvent;

private:
    static LRESULT procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND window_ = nullptr;
    std::vector<Event> events_;
};

// Runs `job` on a thread of its own that has a message queue. The
// constructing thread is the one that pumps messages in `finish`.
class WorkerRun {
public:
    using Job = std::function<DownloadStatus(DWORD* abortCode)>;
    explicit WorkerRun(Job job);
    ~WorkerRun();
    WorkerRun(const WorkerRun&) = delete;
    WorkerRun& operator=(const WorkerRun&) = delete;

    // The worker's thread id; its queue exists already.
    DWORD threadId() const { return threadId_.load(); }
    bool done() const { return done_.load(); }
    // Handles the calling thread's messages until the job has returned, then
    // joins the worker and gives the job's result.
    DownloadStatus finish();
    DWORD abortCode() const { return abortCode_; }

private:
    DWORD pumpThread_;
    std::atomic<DWORD> threadId_{0};
    std::atomic<bool> done_{false};
    DownloadStatus status_ = DL_FAILED;
    DWORD abortCode_ = 0;
    std::thread thread_;
};

// Handles the calling thread's messages until `condition` holds or the
// timeout passes; returns whether it held.
bool pumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Checks the shape every request's notifications must have: at most one
// DL_STARTED, first; progress adding up; exactly one final status, last; the
// fixed values of DL_STARTED and DL_FAILED; chunkBytes only on DL_PROGRESS.
void expectWellFormed(const std::vector<Event>& events);

// Deterministic bytes, different for each seed.
std::string pattern(std::size_t size, unsigned seed = 1);
// A 32-bit value as 4 bytes, least significant first.
std::string littleEndian(DWORD value);
// The size file (T.~~s) a partial download of a `size`-byte file leaves when
// its server named the file by `validator` and the whole is to match
// `identity` (FileTransfer::resumeIdentity): what a resume needs.
std::string sizeFile(DWORD size, const std::string& validator, const std::string& identity = "-");

}  // namespace transfertest
