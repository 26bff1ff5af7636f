/*
 * Runs every asynchronous transfer's request on one thread over a single libcurl multi handle,
 * while other threads hand work to it only through `added`, `preparedOnes` and `stopsToLookFor`
 * under `lock`, waking the poll with curl_multi_wakeup. Each transfer moves from `added` to
 * `ready` or `delayed`, then to a pool job that prepares it (counted in `preparing`), back through
 * `prepared`, into `running` with its easy handle, and out through `release`, or back into
 * `running` when finish asks for another request. Each turn of `run` takes the handovers, drives
 * libcurl, ends finished and stalled requests, then admits waiting transfers before it polls.
 * `stop` only sets `stopped`; the thread then leaves its loop and `shutDown` ends or drops
 * whatever it still holds.
 */
#include "download/NetworkLoop.h"

#include <algorithm>
#include <set>

#include "transfer/TransferLimits.h"

NetworkLoop::NetworkLoop(PoolSubmit submit, NoticeQueue& notices)
    : submit(std::move(submit)), notices(notices) {}

// Waits without limit, so the thread has left `run` before the members it uses are destroyed.
NetworkLoop::~NetworkLoop() { (void)stop(INFINITE); }

bool NetworkLoop::start() {
    multi = curl_multi_init();
    if (multi == nullptr) return false;
    // Streams of one server share a connection where it multiplexes; an
    // HTTP/1.1 server gets at most eight connections, as many as the
    // launcher ever ran requests at once before.
    (void)curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    (void)curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 8L);
    (void)curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 16L);
    // Set before the thread starts, so the first stall check comes a full second after start.
    lastStallCheck = Clock::now();
    unsigned id = 0;
    thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &threadEntry, this, 0, &id));
    // Without a thread the multi handle is freed and cleared, so every later `add` takes the
    // refused path.
    if (thread == nullptr) {
        (void)curl_multi_cleanup(multi);
        multi = nullptr;
        return false;
    }
    return true;
}

unsigned THREAD_CALL NetworkLoop::threadEntry(void* loop) {
    static_cast<NetworkLoop*>(loop)->run();
    return 0;
}

void NetworkLoop::add(FileTransfer* transfer, DWORD delayMs) {
    bool refused = false;
    {
        SectionLock held(lock);
        refused = stopped || multi == nullptr;
        if (!refused) {
            added.emplace_back(transfer, delayMs);
            (void)curl_multi_wakeup(multi);
        }
    }
    // Done after `lock` is left: finishing and releasing a transfer take other locks (the notices'
    // among them). An aborted transfer goes through `prepare`, which sees its flag; any other ends
    // as CURLE_FAILED_INIT.
    if (refused) {
        // No loop to run it: it fails (or ends as stopped) at once.
        if (transfer->abortRequested())
            (void)transfer->prepare();
        else
            (void)transfer->finish(CURLE_FAILED_INIT);
        release(transfer);
    }
}

void NetworkLoop::lookForStops() {
    SectionLock held(lock);
    if (stopped || multi == nullptr) return;
    stopsToLookFor = true;
    (void)curl_multi_wakeup(multi);
}

// A second call returns true at once. When the wait times out, `thread` is kept open and false is
// returned.
bool NetworkLoop::stop(DWORD waitMs) {
    {
        SectionLock held(lock);
        if (stopped) return true;
        stopped = true;
        if (multi != nullptr) (void)curl_multi_wakeup(multi);
    }
    if (thread == nullptr) return true;
    if (WaitForSingleObject(thread, waitMs) != WAIT_OBJECT_0) return false;
    (void)CloseHandle(thread);
    thread = nullptr;
    return true;
}

// The job is freed first and only its two pointers are kept. A value from `prepare` means the
// transfer already ended on the pool and needs no request. The stop code goes back to the pool,
// which ends the worker with it.
DWORD NetworkLoop::prepareJob(void* argument) {
    auto* job = static_cast<Prepared*>(argument);
    NetworkLoop* const loop = job->loop;
    FileTransfer* const transfer = job->transfer;
    delete job;
    DWORD stopCode = 0;
    const bool ended = transfer->prepare(&stopCode).has_value();
    loop->prepared(transfer, ended);
    return stopCode;
}

// The pool dropped the job unrun. A transfer with an end signal is signalled, and one without is
// deleted here instead of passing through the NoticeQueue.
void NetworkLoop::discardPrepared(void* argument) {
    auto* job = static_cast<Prepared*>(argument);
    if (HANDLE signal = job->transfer->getEndSignal())
        (void)SetEvent(signal);  // its caller owns it
    else
        delete job->transfer;  // its requests go untold
    delete job;
}

void NetworkLoop::release(FileTransfer* transfer) {
    // A caller waiting for it owns it; any other goes after its last
    // notification.
    if (HANDLE signal = transfer->getEndSignal())
        (void)SetEvent(signal);
    else
        notices.retire(transfer);
}

// Pool thread. A transfer that comes back after `stop` has set `stopped` is finished here, because
// `shutDown` has already taken its last handovers.
void NetworkLoop::prepared(FileTransfer* transfer, bool ended) {
    {
        SectionLock held(lock);
        if (!stopped) {
            preparedOnes.emplace_back(transfer, ended);
            (void)curl_multi_wakeup(multi);
            return;
        }
    }
    // The loop has gone: a request that was about to run ends as stopped.
    if (!ended) {
        transfer->setAbortFlag(true);
        (void)transfer->finish(CURLE_ABORTED_BY_CALLBACK);
    }
    release(transfer);
}

// The lists are swapped out under `lock` so the loop's own work runs outside it. False once
// stopped, which ends `run`. A delay of 1500 ms added at time t becomes a `delayed` entry due at t
// + 1.5 s, and `admit` moves it to `ready` after that.
bool NetworkLoop::takeHandovers() {
    std::vector<std::pair<FileTransfer*, DWORD>> newOnes;
    std::vector<std::pair<FileTransfer*, bool>> preparedNow;
    bool lookForStopped = false;
    {
        SectionLock held(lock);
        if (stopped) return false;
        newOnes.swap(added);
        preparedNow.swap(preparedOnes);
        lookForStopped = stopsToLookFor;
        stopsToLookFor = false;
    }
    const Clock::time_point now = Clock::now();
    for (const auto& [transfer, delayMs] : newOnes) {
        if (delayMs == 0)
            ready.push_back(transfer);
        else
            delayed.emplace(now + std::chrono::milliseconds(delayMs), transfer);
    }
    for (const auto& [transfer, ended] : preparedNow) {
        --preparing;
        if (ended)
            release(transfer);
        else
            launch(transfer);
    }
    if (lookForStopped) endStopped();
    return true;
}

// `countedBytes` starts at what the transfer already holds, so bytes from a resumed partial file
// do not count as progress. Both stall clocks start now.
void NetworkLoop::launch(FileTransfer* transfer) {
    // Told to stop while it was prepared, after the loop last looked.
    if (transfer->abortRequested()) {
        (void)transfer->finish(CURLE_ABORTED_BY_CALLBACK);
        release(transfer);
        return;
    }
    CURL* handle = transfer->easyHandle();
    const CURLMcode added = curl_multi_add_handle(multi, handle);
    if (added != CURLM_OK) {
        (void)transfer->finish(CURLE_OUT_OF_MEMORY);
        release(transfer);
        return;
    }
    const Clock::time_point now = Clock::now();
    running[handle] = {transfer, transfer->bytesReceived(), now, now};
}

// Due transfers move to `ready` in due order. Places are counted over running and preparing
// together: with 98 running and 1 preparing, only one more is submitted.
void NetworkLoop::admit() {
    const Clock::time_point now = Clock::now();
    while (!delayed.empty() && delayed.begin()->first <= now) {
        ready.push_back(delayed.begin()->second);
        delayed.erase(delayed.begin());
    }
    while (!ready.empty() && running.size() + preparing < ACTIVE_LIMIT) {
        FileTransfer* transfer = ready.front();
        ready.pop_front();
        ++preparing;
        if (!submit(&NetworkLoop::prepareJob, &NetworkLoop::discardPrepared,
                    new Prepared{this, transfer})) {
            // Queued all the same: the next free worker takes it.
        }
    }
}

// An unknown handle is ignored. The handle leaves the multi before `finish`, because a transfer
// that wants another request is launched again on the same handle.
void NetworkLoop::endRunning(CURL* handle, CURLcode result) {
    const auto found = running.find(handle);
    if (found == running.end()) return;
    FileTransfer* transfer = found->second.transfer;
    running.erase(found);
    (void)curl_multi_remove_handle(multi, handle);
    if (transfer->finish(result)) {
        release(transfer);
    } else {
        // A new request from byte 0 on the same handle.
        launch(transfer);
    }
}

// Waiting transfers that were told to stop end without taking a place. Running ones are collected
// first, because `endRunning` erases from `running` and would invalidate the iteration.
void NetworkLoop::endStopped() {
    // Waiting ones end without a request (prepare sees the flag at once).
    for (auto it = ready.begin(); it != ready.end();) {
        if ((*it)->abortRequested()) {
            (void)(*it)->prepare();
            release(*it);
            it = ready.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = delayed.begin(); it != delayed.end();) {
        if (it->second->abortRequested()) {
            (void)it->second->prepare();
            release(it->second);
            it = delayed.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<CURL*> stoppedOnes;
    for (const auto& [handle, entry] : running)
        if (entry.transfer->abortRequested()) stoppedOnes.push_back(handle);
    for (CURL* handle : stoppedOnes) endRunning(handle, CURLE_ABORTED_BY_CALLBACK);
}

// The address is the peer's IP, a space and its port, and stays empty when either is unknown. The
// version stays 0 when libcurl cannot give it.
NetworkLoop::Carrying NetworkLoop::carryingOf(CURL* handle) {
    Carrying carrying;
    char* ip = nullptr;
    long port = 0;
    if (curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr &&
        *ip != '\0' && curl_easy_getinfo(handle, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK)
        carrying.address = std::string(ip) + " " + std::to_string(port);
    long version = 0;
    if (curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version) == CURLE_OK)
        carrying.version = version;
    return carrying;
}

// Runs at most once a second, and the floor scales with the real time elapsed. For example, with a
// stall rate of 1000 bytes/s and 1.5 s elapsed the floor is 1500, so two streams on one HTTP/2
// connection bringing 900 and 700 bytes (1600) both keep speed. The multiplexed set is completed
// in the first pass, before any request is grouped in the second.
void NetworkLoop::checkStalls(Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - lastStallCheck).count();
    if (seconds < 1.0) return;
    lastStallCheck = now;
    const TransferTimings& timings = transferTimings();
    struct Carrier {
        std::uint64_t bytes = 0;
        std::vector<CURL*> handles;
    };
    std::vector<std::pair<CURL*, Carrying>> underWay;
    std::set<std::string> multiplexed;  // addresses with an HTTP/2 answer running
    for (auto& [handle, entry] : running) {
        curl_off_t sent = 0;
        // Not under way yet (waiting for a connection or a free stream):
        // nothing to judge, and its clocks start when it is.
        if (curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &sent) != CURLE_OK ||
            sent == 0) {
            entry.keptSpeed = now;
            entry.lastByte = now;
            entry.countedBytes = entry.transfer->bytesReceived();
            continue;
        }
        const Carrying carrying = carryingOf(handle);
        if (carrying.version == CURL_HTTP_VERSION_2_0 && !carrying.address.empty())
            multiplexed.insert(carrying.address);
        underWay.emplace_back(handle, carrying);
    }
    std::map<std::string, Carrier> carriers;
    for (const auto& [handle, carrying] : underWay) {
        Running& entry = running[handle];
        // An HTTP/2 stream (or one whose head has not come yet, to an
        // address whose connection is HTTP/2) shares that connection; any
        // other request has its own.
        const bool shared = (carrying.version == CURL_HTTP_VERSION_2_0 || carrying.version == 0) &&
                            multiplexed.count(carrying.address) != 0;
        // A request that is not shared gets a name of its own: its transfer's address written as a
        // number.
        const std::string name =
            shared ? carrying.address
                   : std::to_string(reinterpret_cast<std::uintptr_t>(entry.transfer));
        const std::uint64_t bytes = entry.transfer->bytesReceived();
        if (bytes != entry.countedBytes) entry.lastByte = now;
        Carrier& carrier = carriers[name];
        carrier.bytes += bytes - entry.countedBytes;
        carrier.handles.push_back(handle);
        entry.countedBytes = bytes;
    }
    // Collected first, because `endRunning` changes `running`.
    std::vector<CURL*> stalled;
    const double floor = static_cast<double>(timings.stallBytesPerSecond) * seconds;
    const auto stallTime = std::chrono::seconds(timings.stallSeconds);
    for (const auto& [name, carrier] : carriers) {
        const bool keepsSpeed = static_cast<double>(carrier.bytes) >= floor;
        for (CURL* handle : carrier.handles) {
            Running& entry = running[handle];
            if (keepsSpeed) entry.keptSpeed = now;
            if (now - entry.keptSpeed >= stallTime || now - entry.lastByte >= 4 * stallTime)
                stalled.push_back(handle);
        }
    }
    for (CURL* handle : stalled) endRunning(handle, CURLE_OPERATION_TIMEDOUT);
}

// The default of 1000 ms keeps the stall check near once a second. The extra 1 ms covers the
// rounding down of duration_cast, so the earliest delayed transfer is due when the poll wakes: due
// in 250 ms gives 251, and an overdue one gives 0.
int NetworkLoop::waitMs(Clock::time_point now) const {
    auto wait = std::chrono::milliseconds(1000);
    if (!delayed.empty()) {
        const auto due =
            std::chrono::duration_cast<std::chrono::milliseconds>(delayed.begin()->first - now);
        wait = std::clamp(due + std::chrono::milliseconds(1), std::chrono::milliseconds(0), wait);
    }
    return static_cast<int>(wait.count());
}

// A wakeup from another thread cuts the poll short, so handovers are taken at the top of every
// turn.
void NetworkLoop::run() {
    for (;;) {
        if (!takeHandovers()) break;
        int stillRunning = 0;
        (void)curl_multi_perform(multi, &stillRunning);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE)
                endRunning(message->easy_handle, message->data.result);
        }
        const Clock::time_point now = Clock::now();
        checkStalls(now);
        // After the ends: the places they freed are taken before the wait.
        admit();
        (void)curl_multi_poll(multi, nullptr, 0, waitMs(now), nullptr);
    }
    shutDown();
}

// Leftover handovers are taken once more. Running requests end with their abort flag set, and
// returned ones that had not ended are finished as stopped.
void NetworkLoop::shutDown() {
    std::vector<std::pair<FileTransfer*, DWORD>> newOnes;
    std::vector<std::pair<FileTransfer*, bool>> preparedNow;
    {
        SectionLock held(lock);
        newOnes.swap(added);
        preparedNow.swap(preparedOnes);
    }
    // Running requests end as stopped: their partial data stays for a
    // resume, as at any stop.
    while (!running.empty()) {
        auto first = running.begin();
        first->second.transfer->setAbortFlag(true);
        endRunning(first->first, CURLE_ABORTED_BY_CALLBACK);
    }
    for (const auto& [transfer, ended] : preparedNow) {
        if (!ended) {
            transfer->setAbortFlag(true);
            (void)transfer->finish(CURLE_ABORTED_BY_CALLBACK);
        }
        release(transfer);
    }
    // Never started: dropped untold, as queued jobs always were.
    for (const auto& [transfer, delayMs] : newOnes) release(transfer);
    for (FileTransfer* transfer : ready) release(transfer);
    for (const auto& [due, transfer] : delayed) release(transfer);
    ready.clear();
    delayed.clear();
    // The multi handle is cleared under the same lock that `add`, `lookForStops` and `prepared`
    // read it under.
    SectionLock held(lock);
    (void)curl_multi_cleanup(multi);
    multi = nullptr;
}
