// One thread that runs the requests of every asynchronous transfer on one
// libcurl multi handle: where the server speaks HTTP/2 (negotiated over
// https) many files share one connection; HTTP/1.1 servers get up to eight
// connections each. The checks and other work around a request stay on the
// pool: a transfer is prepared there (stop check, kept file, partial data
// hashed, patch made) and comes back ready for its request.
//
// At most ACTIVE_LIMIT transfers are prepared or running at once; the rest
// wait here, holding neither a handle nor a file. A transfer's start delay
// (a retry after a server error) is served here too, without a thread.
//
// Stalls are judged per connection: every second the bytes of each running
// request are summed by what carries them (every HTTP/2 stream to one
// address and port shares its connection; an HTTP/1.1 request has its own),
// and only what brought less than the stall rate for the whole stall time
// ends, as a time-out. A stream whose head has not come yet counts with the
// HTTP/2 connection to its address and port where there is one. A request
// still waiting for a connection is not judged (the connect limit covers
// connecting). A single stream that gets no byte at all for four times the
// stall time ends too, however busy its connection: the server is not
// serving it.
//
// Threads: add, lookForStops and prepared from any thread; stop from the
// owner; everything else on the loop's own thread, which never waits for
// another thread (notifications are posted to the NoticeQueue). A transfer
// that ends is retired to the NoticeQueue, which destroys it after its last
// notification; one with an end signal (FileTransfer::setEndSignal) belongs
// to a caller waiting for it, and is signalled instead.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "download/NoticeQueue.h"
#include "download/PoolJob.h"
#include "platform/SectionLock.h"
#include "platform/win32.h"
#include "transfer/FileTransfer.h"

class NetworkLoop {
public:
    // The most transfers prepared or running at once: about what one HTTP/2
    // connection carries at a time.
    static constexpr std::size_t ACTIVE_LIMIT = 100;

    NetworkLoop(PoolSubmit submit, NoticeQueue& notices);
    ~NetworkLoop();
    NetworkLoop(const NetworkLoop&) = delete;
    NetworkLoop& operator=(const NetworkLoop&) = delete;

    // Makes the multi handle and starts the thread; false when either
    // failed (every transfer added then fails at once).
    bool start();
    // Any thread. Takes over `transfer` (loop-driven, see
    // FileTransfer::setLoopDriven): after `delayMs` it is prepared and run.
    void add(FileTransfer* transfer, DWORD delayMs);
    // Whether the thread runs (start succeeded).
    bool started() const { return thread != nullptr; }
    // Any thread: some transfers were told to stop (their abort flag); the
    // loop ends those it holds at once, as DL_ABORTED.
    void lookForStops();
    // The owner, at its end, after the transfers' abort flags are set: ends
    // the running requests as DL_ABORTED (their partial data kept), drops the
    // waiting transfers untold, and waits up to `waitMs` for the thread.
    // False when the thread did not end in time: it is then left as it is,
    // and libcurl must stay.
    bool stop(DWORD waitMs);

private:
    struct Running {
        FileTransfer* transfer = nullptr;
        std::uint64_t countedBytes = 0;                   // bytesReceived at the last stall check
        std::chrono::steady_clock::time_point keptSpeed;  // last second at the stall rate
        std::chrono::steady_clock::time_point lastByte;   // when its own bytes last grew
    };
    struct Prepared {
        NetworkLoop* loop;
        FileTransfer* transfer;
    };
    using Clock = std::chrono::steady_clock;

    static unsigned THREAD_CALL threadEntry(void* loop);
    void run();
    // Loop thread: what other threads handed over since the last look.
    bool takeHandovers();
    void admit();
    void launch(FileTransfer* transfer);
    void endRunning(CURL* handle, CURLcode result);
    void endStopped();
    void checkStalls(Clock::time_point now);
    void shutDown();
    // What a request's bytes travel on, for the stall watch: the address
    // and port it is connected to (empty while unknown), and the HTTP
    // version of its answer (0 until its head has come).
    struct Carrying {
        std::string address;
        long version = 0;
    };
    static Carrying carryingOf(CURL* handle);
    int waitMs(Clock::time_point now) const;
    // Any thread: a transfer that ended (or is dropped) leaves the loop.
    void release(FileTransfer* transfer);

    // Pool side.
    static DWORD prepareJob(void* prepared);
    static void discardPrepared(void* prepared);
    void prepared(FileTransfer* transfer, bool ended);

    PoolSubmit submit;
    NoticeQueue& notices;
    CURLM* multi = nullptr;
    HANDLE thread = nullptr;

    // Handed over by other threads.
    CriticalSection lock;
    bool stopped GUARDED_BY(lock) = false;
    bool stopsToLookFor GUARDED_BY(lock) = false;
    std::vector<std::pair<FileTransfer*, DWORD>> added GUARDED_BY(lock);
    std::vector<std::pair<FileTransfer*, bool>> preparedOnes GUARDED_BY(lock);

    // The loop thread's own.
    std::deque<FileTransfer*> ready;
    std::multimap<Clock::time_point, FileTransfer*> delayed;
    std::size_t preparing = 0;
    std::map<CURL*, Running> running;
    Clock::time_point lastStallCheck;
};
