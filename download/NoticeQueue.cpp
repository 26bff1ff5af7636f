#include "download/NoticeQueue.h"

#include "transfer/ThreadMessages.h"

void NoticeQueue::post(std::vector<DownloadRequest*> requests, const TransferNotice& notice) {
    queue({std::move(requests), notice, nullptr});
}

void NoticeQueue::retire(FileTransfer* transfer) { queue({{}, {}, transfer}); }

void NoticeQueue::queue(Item item) {
    bool start = false;
    {
        SectionLock held(lock);
        items.push_back(std::move(item));
        start = !draining && !closed;
        draining = true;
    }
    // A submission that failed to start a thread stays queued for the next
    // free worker; one discarded unrun leaves the items to discardAll.
    if (start) (void)submit(&NoticeQueue::drain, nullptr, this);
}

void NoticeQueue::release(Item& item) {
    for (DownloadRequest* request : item.requests) request->release();
    item.requests.clear();
    delete item.retired;
    item.retired = nullptr;
}

DWORD NoticeQueue::drain(void* argument) {
    auto* self = static_cast<NoticeQueue*>(argument);
    for (;;) {
        // A stop of the pool leaves the rest to discardAll (draining stays
        // set: nothing submits another job to a pool that is stopping).
        if (takeStopMessage()) return stopCode();
        Item item;
        {
            SectionLock held(self->lock);
            if (self->items.empty()) {
                self->draining = false;
                return 0;
            }
            item = std::move(self->items.front());
            self->items.pop_front();
        }
        for (DownloadRequest* request : item.requests) FileTransfer::deliver(request, item.notice);
        release(item);
    }
}

void NoticeQueue::close() {
    SectionLock held(lock);
    closed = true;
}

void NoticeQueue::discardAll() {
    std::deque<Item> left;
    {
        SectionLock held(lock);
        left.swap(items);
    }
    for (Item& item : left) release(item);
}
