#include "update/ReportSender.h"

#include <deque>

#include "platform/SectionLock.h"
#include "transfer/FileTransfer.h"

// What the sender's thread and its owner share; the last of the two to let
// go frees it.
struct ReportSender::Queue {
    Queue() { wake = CreateEventA(nullptr, FALSE, FALSE, nullptr); }
    ~Queue() { (void)CloseHandle(wake); }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    CriticalSection lock;
    std::deque<std::string> urls GUARDED_BY(lock);
    bool stopping GUARDED_BY(lock) = false;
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
        bool empty = true;
        bool stop = false;
        std::string url;
        {
            SectionLock held(queue->lock);
            empty = queue->urls.empty();
            stop = queue->stopping;
            if (!empty) url = queue->urls.front();
        }
        if (empty) {
            if (stop) return 0;
            // Set by every send, so a report queued meanwhile is not missed.
            (void)WaitForSingleObject(queue->wake, INFINITE);
            continue;
        }

        // Fire-and-forget: the answer, or its absence, changes nothing.
        FileTransfer transfer(nullptr, 0);
        transfer.setup(url, "");
        (void)transfer.run(nullptr);

        SectionLock held(queue->lock);
        queue->urls.pop_front();
    }
}

void ReportSender::send(const std::string& url) {
    {
        SectionLock held(queue->lock);
        if (queue->stopping) return;
        queue->urls.push_back(url);
    }
    (void)SetEvent(queue->wake);
}

bool ReportSender::drain(DWORD milliseconds) {
    if (drained) return complete;
    drained = true;
    {
        SectionLock held(queue->lock);
        queue->stopping = true;
    }
    if (thread == nullptr) return true;
    (void)SetEvent(queue->wake);
    complete = WaitForSingleObject(thread, milliseconds) == WAIT_OBJECT_0;
    if (!complete) {
        // Too late for the rest: drop what was not started yet. The request
        // under way ends by its own limit; the thread then ends too.
        SectionLock held(queue->lock);
        if (queue->urls.size() > 1) queue->urls.erase(queue->urls.begin() + 1, queue->urls.end());
    }
    (void)CloseHandle(thread);
    thread = nullptr;
    return complete;
}
