#include "update/ReportSender.h"

#include <deque>

#include "transfer/FileTransfer.h"

// What the sender's thread and its owner share; the last of the two to let
// go frees it.
struct ReportSender::Queue {
    Queue() {
        InitializeCriticalSection(&lock);
        wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    ~Queue() {
        (void)CloseHandle(wake);
        DeleteCriticalSection(&lock);
    }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    CRITICAL_SECTION lock;  // guards the fields below
    std::deque<std::string> urls;
    bool stopping = false;
    HANDLE wake = nullptr;  // auto-reset: something was queued, or stop
};

ReportSender::ReportSender() : queue(std::make_shared<Queue>()) {
    auto* shared = new std::shared_ptr<Queue>(queue);
    unsigned id = 0;
    thread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &ReportSender::entry, shared, 0, &id));
    if (thread == nullptr) delete shared;
}

ReportSender::~ReportSender() { (void)drain(DRAIN_MS); }

unsigned THREAD_CALL ReportSender::entry(void* argument) {
    const std::shared_ptr<Queue> queue = *static_cast<std::shared_ptr<Queue>*>(argument);
    delete static_cast<std::shared_ptr<Queue>*>(argument);
    for (;;) {
        EnterCriticalSection(&queue->lock);
        const bool empty = queue->urls.empty();
        const bool stop = queue->stopping;
        const std::string url = empty ? std::string() : queue->urls.front();
        LeaveCriticalSection(&queue->lock);
        if (empty) {
            if (stop) return 0;
            // Set by every send, so a report queued meanwhile is not missed.
            (void)WaitForSingleObject(queue->wake, INFINITE);
            continue;
        }

        // Fire-and-forget: the answer, or its absence, changes nothing.
        FileTransfer transfer(nullptr, 0);
        if (transfer.setup(url, "")) (void)transfer.run(nullptr);

        EnterCriticalSection(&queue->lock);
        queue->urls.pop_front();
        LeaveCriticalSection(&queue->lock);
    }
}

void ReportSender::send(const std::string& url) {
    EnterCriticalSection(&queue->lock);
    const bool taken = !queue->stopping;
    if (taken) queue->urls.push_back(url);
    LeaveCriticalSection(&queue->lock);
    if (taken) (void)SetEvent(queue->wake);
}

bool ReportSender::drain(DWORD milliseconds) {
    if (drained) return complete;
    drained = true;
    EnterCriticalSection(&queue->lock);
    queue->stopping = true;
    LeaveCriticalSection(&queue->lock);
    if (thread == nullptr) return true;
    (void)SetEvent(queue->wake);
    complete = WaitForSingleObject(thread, milliseconds) == WAIT_OBJECT_0;
    if (!complete) {
        // Too late for the rest: drop what was not started yet. The request
        // under way ends by its own limit; the thread then ends too.
        EnterCriticalSection(&queue->lock);
        if (queue->urls.size() > 1) queue->urls.erase(queue->urls.begin() + 1, queue->urls.end());
        LeaveCriticalSection(&queue->lock);
    }
    (void)CloseHandle(thread);
    thread = nullptr;
    return complete;
}
