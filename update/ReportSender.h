// Statistics reports sent in order from a thread of their own, so that a
// report server that does not answer never holds the window: the window's
// thread only queues them.
//
// Each report is a GET into memory with the whole-request limit of
// transferTimings(), on its own libcurl handle: the sender shares nothing
// with the download workers, so a worker abandoned inside libcurl cannot
// block it. At the end the owner drains the queue within a short bounded
// wait. A sender still busy then is let go: its thread keeps what it uses
// alive by itself, ends with its current request, and libcurl must stay
// loaded until the process ends.
#pragma once

#include <memory>
#include <string>

#include "platform/win32.h"

class ReportSender {
public:
    // Starts the sender's thread. libcurl must be started already.
    ReportSender();
    // drain(DRAIN_MS) when the owner did not drain.
    ~ReportSender();
    ReportSender(const ReportSender&) = delete;
    ReportSender& operator=(const ReportSender&) = delete;

    // Any thread; never blocks. The address goes out after those queued
    // before it. Nothing is sent once the sender has been drained.
    void send(const std::string& url);

    // Waits up to `milliseconds` until every queued report has been sent and
    // the thread has ended; what is still queued then is dropped and a
    // request under way is left to finish alone. True when everything went
    // out. The sender sends nothing afterwards.
    bool drain(DWORD milliseconds);

    static constexpr DWORD DRAIN_MS = 3000;

private:
    struct Queue;
    static unsigned THREAD_CALL entry(void* queue);

    std::shared_ptr<Queue> queue;
    HANDLE thread = nullptr;
    bool drained = false;
    bool complete = true;
};
