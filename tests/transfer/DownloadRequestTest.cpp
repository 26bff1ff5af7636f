// Requests, their reference counts and the delivery of notifications: order,
// values, the owner told before a final status, and attaching from inside a
// handler while a worker delivers (which must not deadlock).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "fixtures/Watchdog.h"
#include "support/TransferSupport.h"
#include "transfer/DownloadRequest.h"
#include "transfer/FileTransfer.h"

namespace {

using namespace std::chrono_literals;
using transfertest::Event;
using transfertest::Receiver;
using transfertest::RecordingOwner;
using transfertest::WorkerRun;

// Records its own destruction in a counter that the test owns, so a test can see the moment the
// last `release` deletes it. The counter must outlive the probe.
class Probe : public DownloadRequest {
public:
    explicit Probe(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
    ~Probe() override { destroyed_->fetch_add(1); }

private:
    std::atomic<int>* destroyed_;
};

// Trace of {3, 1}: the probe starts at 1, two `addRef` calls bring it to 3, and one `release`
// leaves 2, not destroyed. The cleanup loop then releases those 2 and must destroy the probe
// exactly once.
TEST(RefCountedTest, ReleaseDropsOneReferenceAndTheLastDestroys) {
    struct Case {
        int references;
        int releases;
        // Checked only in the not-destroyed cases, because reading a deleted probe is not allowed.
        LONG left;  // when not destroyed
        bool destroyed;
    };
    const Case cases[] = {
        {3, 1, 2, false},
        {2, 1, 1, false},
        {1, 1, 0, true},
        {3, 3, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.references) + " references, " + std::to_string(c.releases) +
                     " releases");
        std::atomic<int> destroyed{0};
        auto* probe = new Probe(&destroyed);
        EXPECT_EQ(probe->references(), 1);
        for (int i = 1; i < c.references; ++i) probe->addRef();
        for (int i = 0; i < c.releases; ++i) probe->release();
        EXPECT_EQ(destroyed.load(), c.destroyed ? 1 : 0);
        if (!c.destroyed) {
            EXPECT_EQ(probe->references(), c.left);
            // Drains the remaining references, so each case also proves that destruction happens
            // at zero and not before.
            for (LONG i = 0; i < c.left; ++i) probe->release();
            EXPECT_EQ(destroyed.load(), 1);
        }
    }
}

// A plain read-decide-write release lets two threads both see 2 and leak, or
// both see 1 and destroy twice (which AddressSanitizer reports).
TEST(RefCountedTest, ConcurrentReleasesDestroyExactlyOnce) {
    fixtures::Watchdog watchdog(60s, "ConcurrentReleasesDestroyExactlyOnce");
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 500;
    for (int round = 0; round < ROUNDS; ++round) {
        std::atomic<int> destroyed{0};
        auto* probe = new Probe(&destroyed);
        // The probe gets one reference per thread, so exactly the last of the four releases must
        // delete it.
        for (int i = 1; i < THREADS; ++i) probe->addRef();
        // All threads spin until `go` is set, so their releases overlap as closely as possible
        // instead of running one after another.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < THREADS; ++i) {
            threads.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                probe->release();
            });
        }
        go.store(true);
        for (auto& t : threads) t.join();
        ASSERT_EQ(destroyed.load(), 1) << "round " << round;
    }
}

class NotificationTest : public ::testing::Test {
protected:
    // Sets `transfer` before `addRequest` so that a handler receiving a delivery can find the
    // transfer through the request and attach more requests to it.
    DownloadRequest* attach(FileTransfer& transfer, DWORD tag) {
        DownloadRequest* request = receiver.makeRequest(tag);
        request->transfer = &transfer;
        transfer.addRequest(request);
        return request;
    }

    // Declared first, so it is built before `receiver` and `owner` and destroyed after them. The
    // watchdog then covers their teardown as well.
    fixtures::Watchdog watchdog{60s, "NotificationTest"};
    Receiver receiver;
    RecordingOwner owner;
};

TEST_F(NotificationTest, RequestsReceiveTheSameValuesInAttachmentOrder) {
    FileTransfer transfer(&owner, 5);
    attach(transfer, 1);
    attach(transfer, 2);
    WorkerRun run([&](DWORD*) {
        transfer.broadcast(
            {.status = DL_STARTED, .bytesDone = 10, .fileSize = 100, .elapsedMs = 1});
        transfer.broadcast({.status = DL_PROGRESS,
                            .bytesDone = 30,
                            .chunkBytes = 20,
                            .fileSize = 100,
                            .elapsedMs = 7});
        return transfer.broadcast({.status = DL_FAILED, .elapsedMs = 1, .errorCode = 404});
    });
    // The worker returns broadcast's result for the final status, and the run must finish with
    // DL_FAILED.
    EXPECT_EQ(run.finish(), DL_FAILED);

    // Events come in pairs, request 1 then request 2 for each notification, so three broadcasts
    // give six events.
    const std::vector<Event>& events = receiver.events();
    ASSERT_EQ(events.size(), 6u);
    for (std::size_t i = 0; i < events.size(); i += 2) {
        SCOPED_TRACE("notification " + std::to_string(i / 2));
        EXPECT_EQ(events[i].tag, 1u);
        EXPECT_EQ(events[i + 1].tag, 2u);
        EXPECT_EQ(events[i].status, events[i + 1].status);
        EXPECT_EQ(events[i].bytesDone, events[i + 1].bytesDone);
        EXPECT_EQ(events[i].chunkBytes, events[i + 1].chunkBytes);
        EXPECT_EQ(events[i].fileSize, events[i + 1].fileSize);
        EXPECT_EQ(events[i].elapsedMs, events[i + 1].elapsedMs);
        EXPECT_EQ(events[i].errorCode, events[i + 1].errorCode);
    }
    // Index 2 is request 1's progress event and index 4 is request 1's DL_FAILED. Fields left out
    // of the initializers arrive as zero.
    EXPECT_EQ(events[2].bytesDone, 30u);
    EXPECT_EQ(events[2].chunkBytes, 20u);
    EXPECT_EQ(events[4].errorCode, 404);
    // The removal number is compared with the event sequence numbers. It must fall after request
    // 2's progress (index 3) and before the first final delivery (index 4).
    const int removal = owner.onlyRemovalOf(&transfer);
    EXPECT_LT(removal, events[4].sequence) << "DL_FAILED delivered before removeTransfer";
    EXPECT_GT(removal, events[3].sequence) << "removeTransfer before a non-final status";
}

TEST_F(NotificationTest, OnlyAFinalStatusTakesTheTransferOutOfTheTable) {
    const struct {
        DownloadStatus status;
        bool removes;
    } cases[] = {
        {DL_STARTED, false}, {DL_PROGRESS, false}, {DL_COMPLETED, true},
        {DL_ABORTED, true},  {DL_FAILED, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.status));
        // A fresh owner for each case, so the removal count belongs to that status alone.
        RecordingOwner caseOwner;
        FileTransfer transfer(&caseOwner, 9);  // no requests: nothing is delivered
        // With no requests attached, `broadcast` still returns the status it was given and still
        // tells the owner on a final status.
        EXPECT_EQ(
            transfer.broadcast({.status = c.status, .bytesDone = 1, .fileSize = 1, .elapsedMs = 1}),
            c.status);
        EXPECT_EQ(caseOwner.removals().size(), c.removes ? 1u : 0u);
    }
    EXPECT_TRUE(receiver.events().empty());
}

// Holding the transfer's lock across SendMessageA deadlocks here: the handler
// runs on the window's thread and needs the same lock to attach.
TEST_F(NotificationTest, RequestAttachedInsideAHandlerReceivesOnlyLaterNotifications) {
    FileTransfer transfer(&owner, 5);
    attach(transfer, 1);
    attach(transfer, 2);
    // Request 1 is first in delivery order. Attaching during its delivery of bytesDone 2 puts
    // request 3 after request 2, yet request 3 must not get that delivery. Request 4, attached
    // during DL_FAILED, gets nothing.
    receiver.onEvent = [&](DownloadRequest* request, DownloadStatus status) {
        // In the middle of delivery 2 (before request 2 has it), and during
        // the final status, as a retry would.
        if (request->userValue == 1 && status == DL_PROGRESS && request->bytesDone == 2)
            attach(*request->transfer, 3);
        if (request->userValue == 1 && status == DL_FAILED) attach(*request->transfer, 4);
    };
    WorkerRun run([&](DWORD*) {
        for (DWORD n = 1; n <= 4; ++n)
            transfer.broadcast({.status = DL_PROGRESS,
                                .bytesDone = n,
                                .chunkBytes = 1,
                                .fileSize = 4,
                                .elapsedMs = n});
        return transfer.broadcast({.status = DL_FAILED, .elapsedMs = 1, .errorCode = 7});
    });
    EXPECT_EQ(run.finish(), DL_FAILED);

    auto statusesAndBytes = [](const std::vector<Event>& events) {
        std::vector<std::pair<int, DWORD>> seen;
        for (const Event& e : events) seen.emplace_back(e.status, e.bytesDone);
        return seen;
    };
    using Seen = std::vector<std::pair<int, DWORD>>;
    // DL_FAILED carries bytesDone 0 because that broadcast leaves the field unset.
    const Seen all = {
        {DL_PROGRESS, 1}, {DL_PROGRESS, 2}, {DL_PROGRESS, 3}, {DL_PROGRESS, 4}, {DL_FAILED, 0}};
    EXPECT_EQ(statusesAndBytes(receiver.eventsOf(1)), all);
    EXPECT_EQ(statusesAndBytes(receiver.eventsOf(2)), all);
    const Seen later = {{DL_PROGRESS, 3}, {DL_PROGRESS, 4}, {DL_FAILED, 0}};
    EXPECT_EQ(statusesAndBytes(receiver.eventsOf(3)), later);
    EXPECT_TRUE(receiver.eventsOf(4).empty());
}

TEST_F(NotificationTest, DestroyingTheTransferReleasesEachRequestOnce) {
    std::atomic<int> destroyed{0};
    // `sole` keeps its single creator reference, and `shared` has two.
    auto* sole = new Probe(&destroyed);
    auto* shared = new Probe(&destroyed);
    shared->addRef();  // someone else still holds it
    {
        FileTransfer transfer(&owner, 1);
        transfer.addRequest(sole);
        transfer.addRequest(shared);
    }
    // After the transfer is gone, `sole` is deleted and `shared` drops from 2 to 1. These counts
    // hold only if `addRequest` takes over the caller's reference without adding one, and
    // destruction releases each request once.
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(shared->references(), 1);
    shared->release();
    EXPECT_EQ(destroyed.load(), 2);
}

// Several workers deliver to their transfers while the window's thread keeps
// attaching requests to those same transfers from inside its handler. Every
// request must receive every notification sent after its attachment, and
// nothing may deadlock (the watchdog ends a hang).
TEST_F(NotificationTest, StressAttachingFromTheHandlerWhileWorkersDeliver) {
    constexpr int TRANSFERS = 4;
    constexpr DWORD ROUNDS = 200;
    constexpr DWORD TAGS_PER_TRANSFER = 100000;
    std::vector<std::unique_ptr<FileTransfer>> transfers;
    // Written only from the handler, alongside `nextIndex`. Each base request (tag t * 100000) is
    // attached before any delivery and is recorded as attached during 0.
    std::map<DWORD, DWORD> attachedDuring;  // tag -> delivery during which it was attached
    // Starts at 1 because index 0 of each transfer's tag range is its base request.
    std::vector<DWORD> nextIndex(TRANSFERS, 1);
    for (int t = 0; t < TRANSFERS; ++t) {
        transfers.push_back(std::make_unique<FileTransfer>(&owner, t + 1));
        attach(*transfers.back(), t * TAGS_PER_TRANSFER);
        attachedDuring[t * TAGS_PER_TRANSFER] = 0;
    }
    receiver.onEvent = [&](DownloadRequest* request, DownloadStatus status) {
        // Only base requests spawn attachments, and only at bytesDone 10, 20, …, 200. That gives
        // 20 per transfer, or 80 added requests in all.
        if (status != DL_PROGRESS || request->userValue % TAGS_PER_TRANSFER != 0) return;
        if (request->bytesDone % 10 != 0) return;
        const DWORD t = request->userValue / TAGS_PER_TRANSFER;
        const DWORD tag = t * TAGS_PER_TRANSFER + nextIndex[t]++;
        attachedDuring[tag] = request->bytesDone;
        attach(*request->transfer, tag);
    };

    std::vector<std::unique_ptr<WorkerRun>> runs;
    for (int t = 0; t < TRANSFERS; ++t) {
        FileTransfer* transfer = transfers[t].get();
        // Each worker captures only its own transfer pointer, so the four workers deliver to
        // separate transfers at the same time.
        runs.push_back(std::make_unique<WorkerRun>([transfer](DWORD*) {
            for (DWORD n = 1; n <= ROUNDS; ++n)
                transfer->broadcast({.status = DL_PROGRESS,
                                     .bytesDone = n,
                                     .chunkBytes = 1,
                                     .fileSize = ROUNDS,
                                     .elapsedMs = n});
            return transfer->broadcast({.status = DL_COMPLETED,
                                        .bytesDone = ROUNDS,
                                        .fileSize = ROUNDS,
                                        .elapsedMs = ROUNDS});
        }));
    }
    // Each worker's run must end with DL_COMPLETED.
    for (auto& run : runs) EXPECT_EQ(run->finish(), DL_COMPLETED);

    for (const auto& [tag, during] : attachedDuring) {
        SCOPED_TRACE("request " + std::to_string(tag));
        const std::vector<Event> events = receiver.eventsOf(tag);
        // A request attached during delivery d receives progress d+1 to 200 plus DL_COMPLETED. One
        // attached at 10 gets 190 + 1 = 191 events, one attached at 200 gets only the completion,
        // and a base request gets 201.
        ASSERT_EQ(events.size(), ROUNDS - during + 1);
        for (DWORD i = 0; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i].status, DL_PROGRESS);
            EXPECT_EQ(events[i].bytesDone, during + 1 + i);
        }
        EXPECT_EQ(events.back().status, DL_COMPLETED);
        // The owner must be told of removal before this request receives its final status.
        const int removal = owner.onlyRemovalOf(transfers[tag / TAGS_PER_TRANSFER].get());
        EXPECT_LT(removal, events.back().sequence);
    }
    // The 4 base requests plus 80 attachments give 84 entries, so 40 or fewer means the handler
    // stopped attaching.
    EXPECT_GT(attachedDuring.size(), static_cast<std::size_t>(TRANSFERS * 10));
}

}  // namespace
