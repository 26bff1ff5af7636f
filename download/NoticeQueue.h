// The notifications of the transfers the network loop drives, delivered in
// the order they were posted by one pool job at a time, so that the network
// thread never waits for the window's thread.
//
// A delivery is what a running transfer used to do itself: the request's
// values written, then its message sent to its window (SendMessageA), the
// request and its transfer valid while the handler runs. A transfer that
// ended is retired here too, after its last notice: it is destroyed only
// once every notice posted before has been handled.
//
// Threads: post and retire from any thread; the drain job on the pool;
// discardAll by the owner once the pool has stopped.
#pragma once

#include <deque>
#include <vector>

#include "download/PoolJob.h"
#include "platform/SectionLock.h"
#include "transfer/FileTransfer.h"

class NoticeQueue {
public:
    explicit NoticeQueue(PoolSubmit submit) : submit(std::move(submit)) {}
    // Whatever is still queued is dropped undelivered.
    ~NoticeQueue() { discardAll(); }
    NoticeQueue(const NoticeQueue&) = delete;
    NoticeQueue& operator=(const NoticeQueue&) = delete;

    // Queues `notice` for each of `requests` (one reference each, released
    // once delivered), and a drain job when none is running.
    void post(std::vector<DownloadRequest*> requests, const TransferNotice& notice);
    // Queues the transfer's destruction after everything posted so far.
    void retire(FileTransfer* transfer);
    // Before the pool stops: no drain job is submitted any more, and what
    // is posted or retired from now on waits for discardAll.
    void close();
    // After the pool has stopped (or instead of a delivery that can no
    // longer be made): releases every queued request and destroys every
    // queued transfer, telling nobody.
    void discardAll();

private:
    struct Item {
        std::vector<DownloadRequest*> requests;
        TransferNotice notice;
        FileTransfer* retired = nullptr;  // set for a retirement only
    };
    void queue(Item item);
    static DWORD drain(void* queue);
    static void release(Item& item);

    PoolSubmit submit;
    CriticalSection lock;
    std::deque<Item> items GUARDED_BY(lock);
    bool draining GUARDED_BY(lock) = false;  // a drain job is queued or running
    bool closed GUARDED_BY(lock) = false;
};
