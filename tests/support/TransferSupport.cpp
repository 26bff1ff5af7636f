/*
 * Implements the transfer-test helpers declared in the header. One atomic counter gives removals,
 * recorded on any thread, and notifications, recorded on the receiver's thread, a single order
 * that tests can compare. A receiver's message-only window finds its object through a
 * mutex-guarded map from window handle to Receiver, because the static window procedure has no
 * other way to reach it. WorkerRun starts the job on a thread with its own queue, and its finish
 * pumps the constructing thread's messages until the worker posts WORKER_DONE. expectWellFormed
 * walks one request's events and checks their order and byte arithmetic.
 */
#include "support/TransferSupport.h"

#include <curl/curl.h>

#include <map>
#include <mutex>

#include "fixtures/Watchdog.h"

namespace transfertest {

namespace {

// libcurl's global state lives as long as the whole test run, as it lives as
// long as the Downloader in the launcher.
class CurlEnvironment : public ::testing::Environment {
public:
    // Pairs with TearDown: gtest runs SetUp once before the first test and TearDown once after the
    // last.
    void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
    void TearDown() override { curl_global_cleanup(); }
};
// Evaluated during static initialisation, so the environment is registered before gtest runs;
// gtest owns the object from here on, and the pointer is kept only so that the call has somewhere
// to go.
[[maybe_unused]] ::testing::Environment* const curlEnvironment =
    ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

// Posted with no window, so it only wakes the GetMessageA in finish; it carries no data and is
// never dispatched.
constexpr UINT WORKER_DONE = WM_USER + 200;
const char RECEIVER_CLASS[] = "TransferTestReceiver";

// Starts at 0 and nextSequence pre-increments it, so the first sequence number handed out is 1.
std::atomic<int> sequenceCounter{0};

std::mutex receiversMutex;
// A function-local static, built on first use; every access is made under receiversMutex.
std::map<HWND, Receiver*>& receivers() {
    static std::map<HWND, Receiver*> map;
    return map;
}

// Thread messages such as WORKER_DONE have no window to dispatch to, so they are removed and
// dropped here.
void pumpOnce() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.hwnd != nullptr) DispatchMessageA(&msg);
    }
}

}  // namespace

int nextSequence() { return ++sequenceCounter; }

bool isFinal(DownloadStatus status) {
    return status == DL_COMPLETED || status == DL_ABORTED || status == DL_FAILED;
}

// Can be called on the worker's thread while the test reads removals(), hence the lock.
void RecordingOwner::removeTransfer(FileTransfer* transfer) {
    std::lock_guard<std::mutex> guard(mutex_);
    removals_.push_back({transfer, nextSequence()});
}

// Each request is delivered at once on the calling thread and then loses one reference, so every
// entry of `requests` must carry a reference that this call consumes.
void RecordingOwner::postNotice(std::vector<DownloadRequest*> requests,
                                const TransferNotice& notice) {
    for (DownloadRequest* request : requests) {
        FileTransfer::deliver(request, notice);
        request->release();
    }
}

// Returns a copy taken under the lock, so the caller can iterate it while other threads keep
// appending.
std::vector<RecordingOwner::Removal> RecordingOwner::removals() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return removals_;
}

// Example: removals [(A,3), (B,5), (A,9)] with since 1 count only (A,9) and return 9; with since
// 0, A is counted twice, the EXPECT fails, and the result is -1.
int RecordingOwner::onlyRemovalOf(FileTransfer* transfer, std::size_t since) const {
    int found = -1;
    int count = 0;
    const std::vector<Removal> all = removals();
    for (std::size_t i = since; i < all.size(); ++i) {
        const Removal& r = all[i];
        if (r.transfer != transfer) continue;
        found = r.sequence;
        ++count;
    }
    EXPECT_EQ(count, 1) << "removeTransfer calls for one transfer";
    return count == 1 ? found : -1;
}

// The window class is registered once per process; the window belongs to the constructing thread,
// so only that thread's message loop ever runs procedure for it.
Receiver::Receiver() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &Receiver::procedure;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = RECEIVER_CLASS;
        RegisterClassExA(&windowClass);
    });
    window_ = CreateWindowExA(0, RECEIVER_CLASS, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
    EXPECT_NE(window_, nullptr);
    // Registered only after CreateWindowExA returns; messages sent during creation are not
    // WM_DOWNLOAD_EVENT and go straight to DefWindowProcA.
    std::lock_guard<std::mutex> guard(receiversMutex);
    receivers()[window_] = this;
}

Receiver::~Receiver() {
    {
        // Erased before DestroyWindow, so a notification handled during destruction finds no
        // receiver and is dropped instead of reaching a dying object.
        std::lock_guard<std::mutex> guard(receiversMutex);
        receivers().erase(window_);
    }
    DestroyWindow(window_);
}

DownloadRequest* Receiver::makeRequest(DWORD tag) const {
    auto* request = new DownloadRequest(tag);
    request->window = window_;
    request->message = WM_DOWNLOAD_EVENT;
    return request;
}

// Keeps arrival order; there is no lock because events_ is read and written only on the receiver's
// thread.
std::vector<Event> Receiver::eventsOf(DWORD tag) const {
    std::vector<Event> selected;
    for (const Event& e : events_)
        if (e.tag == tag) selected.push_back(e);
    return selected;
}

// wParam carries the request pointer and lParam the status; the request's fields are copied out at
// once because the request is guaranteed valid only during this call.
LRESULT Receiver::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_DOWNLOAD_EVENT) return DefWindowProcA(window, message, wParam, lParam);
    Receiver* self = nullptr;
    {
        std::lock_guard<std::mutex> guard(receiversMutex);
        auto found = receivers().find(window);
        if (found != receivers().end()) self = found->second;
    }
    // Reached when the Receiver is already gone or was never registered: the message is swallowed
    // and nothing is recorded.
    if (self == nullptr) return 0;
    auto* request = reinterpret_cast<DownloadRequest*>(wParam);
    const auto status = static_cast<DownloadStatus>(lParam);
    Event event;
    // Assigns only the TransferNotice part of the event, leaving tag and sequence at their
    // defaults; the braced values must follow TransferNotice's member order.
    static_cast<TransferNotice&>(event) = {status,
                                           request->bytesDone,
                                           request->chunkBytes,
                                           request->fileSize,
                                           request->elapsedMs,
                                           request->errorCode};
    event.tag = request->userValue;
    // Numbered when handled, not when sent, so it can be compared with removal sequence numbers
    // taken on the worker.
    event.sequence = nextSequence();
    self->events_.push_back(event);
    // Called after the push, so a callback that reads events() already sees this notification.
    if (self->onEvent) self->onEvent(request, status);
    return 0;
}

WorkerRun::WorkerRun(Job job) : pumpThread_(GetCurrentThreadId()) {
    MSG msg;
    // PostThreadMessageA fails for a thread that has no queue yet, so without this the worker's
    // WORKER_DONE would be lost and finish would wait until the watchdog fires.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the wake-up below needs our queue
    thread_ = std::thread([this, job = std::move(job)] {
        MSG own;
        PeekMessageA(&own, nullptr, 0, 0, PM_NOREMOVE);
        // Published only after the worker's own queue exists, so a test may post to threadId() as
        // soon as the id is non-zero.
        threadId_.store(GetCurrentThreadId());
        DWORD code = 0;
        status_ = job(&code);
        abortCode_ = code;
        // status_ and abortCode_ are written before this store, so finish sees them once it reads
        // done_; the join adds the same guarantee.
        done_.store(true);
        // Posted after done_ is set, so a GetMessageA blocked in finish wakes up and re-checks the
        // flag.
        PostThreadMessageA(pumpThread_, WORKER_DONE, 0, 0);
    });
    EXPECT_TRUE(fixtures::waitUntil([this] { return threadId_.load() != 0; }));
}

WorkerRun::~WorkerRun() {
    // Without this, a test that never calls finish would destroy a joinable std::thread, and that
    // calls std::terminate.
    if (thread_.joinable()) finish();
}

DownloadStatus WorkerRun::finish() {
    // GetMessageA handles the worker's sent notifications while it waits and
    // wakes for the message the worker posts when it is done; the test's
    // watchdog bounds the wait.
    while (!done_.load()) {
        MSG msg;
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == -1) {
            ADD_FAILURE() << "GetMessageA failed";
            break;
        }
        // got is 0 for WM_QUIT, which is skipped; the loop keeps going until done_ is set.
        if (got != 0 && msg.hwnd != nullptr) DispatchMessageA(&msg);
    }
    // Also reached after a GetMessageA failure, and then blocks until the job returns.
    thread_.join();
    return status_;
}

// Each poll first dispatches every pending message and then evaluates the condition, so a
// condition over events() sees every notification delivered so far.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return fixtures::waitUntil(
        [&] {
            pumpOnce();
            return condition();
        },
        timeout);
}

void expectWellFormed(const std::vector<Event>& events) {
    // ASSERT_FALSE returns from this function, so an empty list is reported once and nothing below
    // runs.
    ASSERT_FALSE(events.empty()) << "no notification at all";
    const Event& last = events.back();
    EXPECT_TRUE(isFinal(last.status)) << "last status " << last.status;
    // expectedBytes is the bytesDone of the last DL_STARTED or DL_PROGRESS; until one of them is
    // seen, haveBase stays false and any first value is accepted.
    DWORD expectedBytes = 0;
    bool haveBase = false;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        SCOPED_TRACE("notification " + std::to_string(i) + " status " + std::to_string(e.status));
        if (i + 1 < events.size()) {
            EXPECT_FALSE(isFinal(e.status));
        }
        if (i > 0) {
            EXPECT_NE(e.status, DL_STARTED);
        }
        if (e.status != DL_PROGRESS) {
            EXPECT_EQ(e.chunkBytes, 0u);
        }
        if (e.status != DL_FAILED) {
            EXPECT_EQ(e.errorCode, 0);
        }
        if (i > 0 && e.status != DL_FAILED) {
            EXPECT_EQ(e.fileSize, events[0].fileSize);
        }
        switch (e.status) {
            case DL_STARTED:
                EXPECT_EQ(e.elapsedMs, 1u);
                expectedBytes = e.bytesDone;
                haveBase = true;
                break;
            case DL_PROGRESS: {
                // A server that ignores the range sends the whole file, which is
                // then stored from the first byte on.
                const bool wholeBodyInstead =
                    i == 1 && events[0].status == DL_STARTED && e.bytesDone == e.chunkBytes;
                if (haveBase && !wholeBodyInstead) {
                    // Example: a previous total of 1000 and a chunk of 400 require bytesDone 1400.
                    EXPECT_EQ(e.bytesDone, expectedBytes + e.chunkBytes);
                }
                expectedBytes = e.bytesDone;
                haveBase = true;
                break;
            }
            case DL_COMPLETED:
                // The bytes that arrived; they match the size whenever one was
                // stated (4294967295 stands for none). Bytes stored since the
                // last DL_PROGRESS come with the final status alone.
                if (e.fileSize != 0xFFFFFFFFu) {
                    EXPECT_EQ(e.bytesDone, e.fileSize);
                } else if (haveBase) {
                    EXPECT_GE(e.bytesDone, expectedBytes);
                }
                break;
            case DL_ABORTED:
                if (haveBase) {
                    EXPECT_GE(e.bytesDone, expectedBytes);
                }
                break;
            case DL_FAILED:
                EXPECT_EQ(e.bytesDone, 0u);
                EXPECT_EQ(e.fileSize, 0u);
                EXPECT_EQ(e.elapsedMs, 1u);
                break;
        }
    }
}

std::string pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every run; each byte
    // takes the top eight bits of the state.
    unsigned state = seed * 2654435761u + 12345u;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Example: 0x01020304 gives the bytes 04 03 02 01.
std::string littleEndian(DWORD value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

// Example: size 10 with validator "abc" and the default identity gives the four bytes 0A 00 00 00,
// then "-\nabc\n".
std::string sizeFile(DWORD size, const std::string& validator, const std::string& identity) {
    return littleEndian(size) + identity + "\n" + validator + "\n";
}

}  // namespace transfertest
