// latency_proxy: a TCP relay on 127.0.0.1 that gives a loopback benchmark a
// player's network link of a chosen round trip.
//
// Every accepted client gets its own connection to the upstream. Each byte
// reaches the other side half a round trip after the relay read it, in both
// directions, in order. A new connection first waits one whole round trip, as
// its handshake would: what either side sends meanwhile is held and leaves half
// a round trip after that, so a client's first answer comes two round trips
// after it connected. Throughput is not limited: the relay reads whatever
// arrives at once, keeps it until it is due and writes it then. It sees only
// bytes, so TLS passes through untouched and one relay serves http and https.
//
// An end of stream travels like a byte: the other side's writing is shut down
// half a round trip after it was read, after the data before it. The pair is
// closed when both directions have ended; a reset or error on either side
// resets both at once.
//
// Usage: latency_proxy --listen-port-file FILE --upstream HOST:PORT --rtt-ms N [--port N]
// The listening port (any free one unless --port) is written to FILE once the
// relay accepts. SIGTERM or SIGINT closes every connection and exits with 0.
//
// Limits: one thread, which copies every byte into its buffers and out again;
// it keeps up with hundreds of connections and far more than a player's
// bandwidth, not with everything loopback can carry. Only delay is emulated,
// added to what loopback costs; no loss, jitter or bandwidth limit. Each
// side's TCP talks to the relay over loopback, so slow start and the window
// limits of a real link of that round trip are not reproduced. Buffering is
// unbounded: a receiver that stops reading makes the relay hold everything its
// peer sends. A refused or failed upstream connection resets the client at
// once, not a round trip later.

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t BLOCK_SIZE = 64 * 1024;
// Blocks kept for reuse once drained (16 MB), so a steady stream does not
// allocate; beyond that they go back to the system.
constexpr std::size_t BLOCK_SPARE_MAX = 256;
// What one socket may read before the others get a turn; the rest of its data
// is read in the next round.
constexpr std::size_t READ_BURST_MAX = 1024 * 1024;
constexpr int WRITE_IOV_MAX = 64;
constexpr int EVENTS_MAX = 256;
// Out of descriptors, accepting waits this long instead of spinning on the
// level-triggered listening socket.
constexpr std::int64_t ACCEPT_PAUSE_NS = 100'000'000;
constexpr std::int64_t NO_WAKE = INT64_MAX;

constexpr int SIDE_CLIENT = 0;
constexpr int SIDE_UPSTREAM = 1;

// The relay's own descriptors have these epoll tokens; a socket of a pair has
// (id << 1 | side), and pair ids start high enough never to meet them.
constexpr std::uint64_t TOKEN_LISTEN = 0;
constexpr std::uint64_t TOKEN_TIMER = 1;
constexpr std::uint64_t TOKEN_SIGNAL = 2;
constexpr std::uint64_t PAIR_ID_FIRST = 2;
// A wake with this id resumes accepting.
constexpr std::uint64_t WAKE_ACCEPT = 0;

std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

using Block = std::unique_ptr<char[]>;

class BlockPool {
public:
    Block take() {
        if (spare_.empty()) return std::make_unique_for_overwrite<char[]>(BLOCK_SIZE);
        Block block = std::move(spare_.back());
        spare_.pop_back();
        return block;
    }
    void give(Block block) {
        if (block && spare_.size() < BLOCK_SPARE_MAX) spare_.push_back(std::move(block));
    }

private:
    std::vector<Block> spare_;
};

// Bytes of the stream up to `end` (a count from its start) may be written
// from `due` on.
struct Mark {
    std::int64_t due;
    std::uint64_t end;
};

// One direction of a pair: what was read from one socket and is not yet
// written to the other. The bytes sit in a chain of blocks, written to where
// the reads left them; marks say when each read's bytes fall due.
struct Direction {
    std::deque<Block> blocks;
    std::size_t headPos = 0;  // first unwritten byte in blocks.front()
    std::size_t tailPos = 0;  // bytes filled in blocks.back()
    std::uint64_t readTotal = 0;
    std::uint64_t writtenTotal = 0;
    std::uint64_t releasedEnd = 0;  // bytes that are due
    std::deque<Mark> marks;
    std::int64_t wakeAt = NO_WAKE;  // the pending wake, if any
    bool eofRead = false;
    bool shutDown = false;
    bool writeBlocked = false;  // until the destination reports room
};

struct Pair {
    std::uint64_t id = 0;
    int fd[2] = {-1, -1};
    std::int64_t openAt = 0;  // end of the emulated handshake
    bool upstreamConnected = false;
    Direction dir[2];  // dir[s] carries what fd[s] sends
};

struct Wake {
    std::int64_t due;
    std::uint64_t id;
    int side;
    bool operator>(const Wake& other) const { return due > other.due; }
};

struct Options {
    std::string portFile;
    std::string upstreamHost;
    std::string upstreamPort;
    int port = 0;
    long rttMs = -1;
};

class Relay {
public:
    Relay(std::int64_t rttNs, const sockaddr_storage& upstream, socklen_t upstreamLen)
        : rttNs_(rttNs), halfNs_(rttNs / 2), upstream_(upstream), upstreamLen_(upstreamLen) {}
    ~Relay();

    // Listens on 127.0.0.1:port (0: any free port) and takes SIGTERM and
    // SIGINT over. Returns the port in use, or -1 with errno set.
    int start(int port);
    // Relays until SIGTERM or SIGINT (0) or a failure of the relay itself (1,
    // errno set).
    int run();

private:
    void acceptAll();
    void openPair(int clientFd);
    void handleSocket(Pair& pair, int side, std::uint32_t events);
    bool readSide(Pair& pair, int side, bool& more);
    bool flush(Pair& pair, int side, std::int64_t now);
    void consume(Direction& dir, std::size_t count);
    void schedule(Pair& pair, int side, std::int64_t due);
    void runDueWakes();
    void armTimer();
    void finishIfDone(Pair& pair);
    void closePair(Pair& pair, bool reset);
    void pauseAccept();
    Pair* find(std::uint64_t id);

    const std::int64_t rttNs_;
    const std::int64_t halfNs_;
    const sockaddr_storage upstream_;
    const socklen_t upstreamLen_;
    int listenFd_ = -1;
    int epollFd_ = -1;
    int timerFd_ = -1;
    int signalFd_ = -1;
    bool acceptPaused_ = false;
    std::int64_t timerArmedAt_ = NO_WAKE;
    std::uint64_t nextId_ = PAIR_ID_FIRST;
    std::unordered_map<std::uint64_t, std::unique_ptr<Pair>> pairs_;
    std::priority_queue<Wake, std::vector<Wake>, std::greater<Wake>> wakes_;
    std::vector<std::uint64_t> readAgain_;  // tokens cut short by READ_BURST_MAX
    BlockPool pool_;
    Block spare_;  // the second target of every read, so reads stay block-sized
};

Relay::~Relay() {
    for (auto& [id, pair] : pairs_) {
        for (int fd : pair->fd) close(fd);
    }
    for (int fd : {listenFd_, epollFd_, timerFd_, signalFd_}) {
        if (fd >= 0) close(fd);
    }
}

int Relay::start(int port) {
    // The signals become readable events, so a stop is seen between two
    // rounds and never interrupts a half-done one; blocked before the port
    // file exists, so that no script can stop the relay without a clean exit.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) return -1;
    signalFd_ = signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    // timerfd rather than epoll_wait's timeout: its deadline is absolute and
    // finer than a millisecond.
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (signalFd_ < 0 || epollFd_ < 0 || timerFd_ < 0 || listenFd_ < 0) return -1;
    const int on = 1;
    (void)setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // best effort
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    if (listen(listenFd_, SOMAXCONN) != 0) return -1;
    socklen_t length = sizeof address;
    if (getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    const std::pair<int, std::uint64_t> own[] = {
        {listenFd_, TOKEN_LISTEN}, {timerFd_, TOKEN_TIMER}, {signalFd_, TOKEN_SIGNAL}};
    for (const auto& [fd, token] : own) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = token;
        if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) return -1;
    }
    return ntohs(address.sin_port);
}

int Relay::run() {
    epoll_event events[EVENTS_MAX];
    for (;;) {
        const int count = epoll_wait(epollFd_, events, EVENTS_MAX, readAgain_.empty() ? -1 : 0);
        if (count < 0 && errno != EINTR) return 1;
        for (int i = 0; i < count; ++i) {
            const std::uint64_t token = events[i].data.u64;
            if (token == TOKEN_SIGNAL) return 0;
            if (token == TOKEN_LISTEN) {
                acceptAll();
            } else if (token == TOKEN_TIMER) {
                std::uint64_t expirations = 0;
                (void)read(timerFd_, &expirations, sizeof expirations);  // only clears it
                timerArmedAt_ = NO_WAKE;
            } else if (Pair* pair = find(token >> 1)) {
                handleSocket(*pair, static_cast<int>(token & 1), events[i].events);
            }
        }
        std::vector<std::uint64_t> again;
        again.swap(readAgain_);
        for (const std::uint64_t token : again) {
            Pair* pair = find(token >> 1);
            if (!pair) continue;
            bool more = false;
            if (!readSide(*pair, static_cast<int>(token & 1), more)) {
                closePair(*pair, true);
            } else if (more) {
                readAgain_.push_back(token);
            }
        }
        runDueWakes();
        armTimer();
    }
}

Pair* Relay::find(std::uint64_t id) {
    const auto it = pairs_.find(id);
    return it == pairs_.end() ? nullptr : it->second.get();
}

void Relay::acceptAll() {
    for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            openPair(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        std::perror("latency_proxy: accept");
        pauseAccept();
        return;
    }
}

void Relay::pauseAccept() {
    if (acceptPaused_) return;
    (void)epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);  // fails only if absent
    acceptPaused_ = true;
    wakes_.push({monotonicNs() + ACCEPT_PAUSE_NS, WAKE_ACCEPT, 0});
}

void Relay::openPair(int clientFd) {
    const std::int64_t acceptedAt = monotonicNs();
    const int upstreamFd =
        socket(upstream_.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (upstreamFd < 0) {
        const int error = errno;
        std::fprintf(stderr, "latency_proxy: socket: %s\n", std::strerror(error));
        close(clientFd);
        if (error == EMFILE || error == ENFILE) pauseAccept();
        return;
    }
    // Without it a small write waits for the peer's delayed ACK whenever an
    // earlier one is unacknowledged, adding up to 40 ms the link does not have.
    const int on = 1;
    for (int fd : {clientFd, upstreamFd}) {
        (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // best effort
    }
    // The outcome arrives as the first EPOLLOUT, checked in handleSocket.
    if (connect(upstreamFd, reinterpret_cast<const sockaddr*>(&upstream_), upstreamLen_) != 0 &&
        errno != EINPROGRESS) {
        std::perror("latency_proxy: connect to upstream");
        const linger resetOnClose{1, 0};
        (void)setsockopt(clientFd, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
        close(clientFd);
        close(upstreamFd);
        return;
    }
    auto pair = std::make_unique<Pair>();
    pair->id = nextId_++;
    pair->fd[SIDE_CLIENT] = clientFd;
    pair->fd[SIDE_UPSTREAM] = upstreamFd;
    pair->openAt = acceptedAt + rttNs_;
    Pair& added = *pair;
    pairs_.emplace(added.id, std::move(pair));
    for (int side : {SIDE_CLIENT, SIDE_UPSTREAM}) {
        epoll_event event{};
        // Edge-triggered: a read goes on until EAGAIN (or is queued in
        // readAgain_), and a write waits for room only after it failed with
        // EAGAIN, so no registration ever changes.
        event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        event.data.u64 = added.id << 1 | static_cast<std::uint64_t>(side);
        if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, added.fd[side], &event) != 0) {
            std::perror("latency_proxy: epoll_ctl");
            closePair(added, true);
            return;
        }
    }
}

void Relay::handleSocket(Pair& pair, int side, std::uint32_t events) {
    const int fd = pair.fd[side];
    if (side == SIDE_UPSTREAM && !pair.upstreamConnected) {
        if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            std::fprintf(stderr, "latency_proxy: connect to upstream: %s\n",
                         std::strerror(error ? error : errno));
            closePair(pair, true);
            return;
        }
        pair.upstreamConnected = true;
    } else if (events & EPOLLERR) {
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            closePair(pair, true);
            return;
        }
    }
    // EPOLLHUP alone is also the normal end of a pair whose both directions
    // were shut down; reading and writing tell that apart from a failure.
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) {
        bool more = false;
        if (!readSide(pair, side, more)) {
            closePair(pair, true);
            return;
        }
        if (more) readAgain_.push_back(pair.id << 1 | static_cast<std::uint64_t>(side));
    }
    if (events & (EPOLLOUT | EPOLLHUP)) {
        // This socket has room: the direction that writes to it may go on.
        const int towards = 1 - side;
        pair.dir[towards].writeBlocked = false;
        if (!flush(pair, towards, monotonicNs())) {
            closePair(pair, true);
            return;
        }
    }
    finishIfDone(pair);
}

// Reads what fd[side] has into dir[side], each read's bytes due half a round
// trip later (counted from the end of the handshake for bytes read before
// it). Sets `more` when READ_BURST_MAX cut the reading short. Returns false
// when the pair must be reset.
bool Relay::readSide(Pair& pair, int side, bool& more) {
    Direction& dir = pair.dir[side];
    std::size_t burst = 0;
    while (!dir.eofRead) {
        if (burst >= READ_BURST_MAX) {
            more = true;
            return true;
        }
        if (!spare_) spare_ = pool_.take();
        iovec iov[2];
        int count = 0;
        std::size_t tailRoom = 0;
        if (!dir.blocks.empty() && dir.tailPos < BLOCK_SIZE) {
            tailRoom = BLOCK_SIZE - dir.tailPos;
            iov[count++] = {dir.blocks.back().get() + dir.tailPos, tailRoom};
        }
        iov[count++] = {spare_.get(), BLOCK_SIZE};
        const ssize_t got = readv(pair.fd[side], iov, count);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        const std::int64_t now = monotonicNs();
        const std::int64_t due = std::max(now, pair.openAt) + halfNs_;
        if (got == 0) {
            // The end of stream is a mark of its own, so the shutdown that
            // passes it on falls due like a byte read now.
            dir.eofRead = true;
        } else {
            const auto bytes = static_cast<std::size_t>(got);
            const std::size_t inTail = std::min(bytes, tailRoom);
            dir.tailPos += inTail;
            if (bytes > inTail) {
                dir.blocks.push_back(std::move(spare_));
                dir.tailPos = bytes - inTail;
            }
            dir.readTotal += bytes;
            burst += bytes;
        }
        dir.marks.push_back({due, dir.readTotal});
        schedule(pair, side, due);
    }
    return true;
}

// Writes what is due of dir[side] to the other socket and passes the end of
// stream on once everything before it is written. Returns false when the pair
// must be reset.
bool Relay::flush(Pair& pair, int side, std::int64_t now) {
    Direction& dir = pair.dir[side];
    while (!dir.marks.empty() && dir.marks.front().due <= now) {
        dir.releasedEnd = dir.marks.front().end;
        dir.marks.pop_front();
    }
    const int to = pair.fd[1 - side];
    const bool destinationReady = side == SIDE_UPSTREAM || pair.upstreamConnected;
    if (destinationReady && !dir.writeBlocked && !dir.shutDown) {
        while (dir.writtenTotal < dir.releasedEnd) {
            iovec iov[WRITE_IOV_MAX];
            int count = 0;
            std::uint64_t left = dir.releasedEnd - dir.writtenTotal;
            for (std::size_t i = 0; i < dir.blocks.size() && count < WRITE_IOV_MAX && left; ++i) {
                const std::size_t begin = i == 0 ? dir.headPos : 0;
                const std::size_t end = i + 1 == dir.blocks.size() ? dir.tailPos : BLOCK_SIZE;
                const std::size_t length = std::min<std::uint64_t>(end - begin, left);
                iov[count++] = {dir.blocks[i].get() + begin, length};
                left -= length;
            }
            const ssize_t sent = writev(to, iov, count);
            if (sent < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    dir.writeBlocked = true;
                    break;
                }
                return false;
            }
            consume(dir, static_cast<std::size_t>(sent));
        }
        if (dir.eofRead && dir.marks.empty() && dir.writtenTotal == dir.readTotal) {
            // ENOTCONN here means the peer is gone, which its own socket
            // reports as an error or end of stream.
            (void)shutdown(to, SHUT_WR);
            dir.shutDown = true;
        }
    }
    if (!dir.marks.empty()) schedule(pair, side, dir.marks.front().due);
    return true;
}

void Relay::consume(Direction& dir, std::size_t count) {
    dir.writtenTotal += count;
    while (count > 0) {
        const std::size_t end = dir.blocks.size() == 1 ? dir.tailPos : BLOCK_SIZE;
        const std::size_t taken = std::min(count, end - dir.headPos);
        dir.headPos += taken;
        count -= taken;
        if (dir.headPos == end) {
            pool_.give(std::move(dir.blocks.front()));
            dir.blocks.pop_front();
            dir.headPos = 0;
            if (dir.blocks.empty()) dir.tailPos = 0;
        }
    }
}

// One wake per direction is pending at a time: a direction's marks fall due
// in the order they were made, so its earliest is the only one to wait for.
void Relay::schedule(Pair& pair, int side, std::int64_t due) {
    Direction& dir = pair.dir[side];
    if (due >= dir.wakeAt) return;
    dir.wakeAt = due;
    wakes_.push({due, pair.id, side});
}

void Relay::runDueWakes() {
    const std::int64_t now = monotonicNs();
    while (!wakes_.empty() && wakes_.top().due <= now) {
        const Wake wake = wakes_.top();
        wakes_.pop();
        if (wake.id == WAKE_ACCEPT) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = TOKEN_LISTEN;
            if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &event) == 0) {
                acceptPaused_ = false;
            } else {
                wakes_.push({now + ACCEPT_PAUSE_NS, WAKE_ACCEPT, 0});
            }
            continue;
        }
        Pair* pair = find(wake.id);
        // Wakes of closed pairs and superseded ones are left in the queue and
        // skipped here, which is cheaper than removing them.
        if (!pair || pair->dir[wake.side].wakeAt != wake.due) continue;
        pair->dir[wake.side].wakeAt = NO_WAKE;
        if (!flush(*pair, wake.side, now)) {
            closePair(*pair, true);
            continue;
        }
        finishIfDone(*pair);
    }
}

void Relay::armTimer() {
    const std::int64_t next = wakes_.empty() ? NO_WAKE : wakes_.top().due;
    if (next == timerArmedAt_) return;
    itimerspec deadline{};
    if (next != NO_WAKE) {
        deadline.it_value.tv_sec = static_cast<time_t>(next / 1'000'000'000);
        deadline.it_value.tv_nsec = static_cast<long>(next % 1'000'000'000);
    }
    // An all-zero value disarms the timer when nothing waits.
    (void)timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &deadline, nullptr);  // cannot fail here
    timerArmedAt_ = next;
}

void Relay::finishIfDone(Pair& pair) {
    if (pair.dir[SIDE_CLIENT].shutDown && pair.dir[SIDE_UPSTREAM].shutDown) {
        closePair(pair, false);
    }
}

// `pair` is destroyed.
void Relay::closePair(Pair& pair, bool reset) {
    for (int fd : pair.fd) {
        if (reset) {
            // A reset on one side is passed on as a reset, not as an orderly end.
            const linger resetOnClose{1, 0};
            (void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
        }
        close(fd);
    }
    for (Direction& dir : pair.dir) {
        for (Block& block : dir.blocks) pool_.give(std::move(block));
    }
    pairs_.erase(pair.id);
}

void printUsage(std::FILE* out) {
    std::fputs(
        "usage: latency_proxy --listen-port-file FILE --upstream HOST:PORT --rtt-ms N [--port N]\n"
        "  --listen-port-file FILE  write the listening port to FILE once accepting\n"
        "  --upstream HOST:PORT     where each accepted connection is relayed to\n"
        "  --rtt-ms N               round trip to emulate, in milliseconds\n"
        "  --port N                 port to listen on at 127.0.0.1 (default 0: any free port)\n"
        "Stops on SIGINT/SIGTERM.\n",
        out);
}

bool parseNumber(const std::string& text, long max, long& value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= max;
}

// HOST:PORT, or [HOST]:PORT for an IPv6 address.
bool splitHostPort(const std::string& text, std::string& host, std::string& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return true;
}

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
    bool haveUpstream = false;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        bool inlineValue = false;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            inlineValue = true;
        }
        if (name == "--help" || name == "-h") {
            error.clear();
            return false;
        }
        if (name != "--listen-port-file" && name != "--upstream" && name != "--rtt-ms" &&
            name != "--port") {
            error = "unknown option '" + name + "'";
            return false;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        long number = 0;
        if (name == "--listen-port-file") {
            options.portFile = value;
        } else if (name == "--upstream") {
            if (!splitHostPort(value, options.upstreamHost, options.upstreamPort)) {
                error = "invalid upstream '" + value + "' (HOST:PORT)";
                return false;
            }
            haveUpstream = true;
        } else if (name == "--rtt-ms") {
            if (!parseNumber(value, 3'600'000, number)) {
                error = "invalid round trip '" + value + "'";
                return false;
            }
            options.rttMs = number;
        } else if (name == "--port") {
            if (!parseNumber(value, 65535, number)) {
                error = "invalid port '" + value + "'";
                return false;
            }
            options.port = static_cast<int>(number);
        }
    }
    if (options.portFile.empty() || !haveUpstream || options.rttMs < 0) {
        error = "--listen-port-file, --upstream and --rtt-ms are required";
        return false;
    }
    return true;
}

// Written whole under a temporary name and renamed, so that a script polling
// for the file never reads half a number.
bool writePortFile(const std::string& file, int port) {
    const std::string temporary = file + ".tmp";
    std::FILE* out = std::fopen(temporary.c_str(), "w");
    if (!out) return false;
    const bool written = std::fprintf(out, "%d\n", port) > 0;
    if (std::fclose(out) != 0 || !written) return false;
    return std::rename(temporary.c_str(), file.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        if (error.empty()) {
            printUsage(stdout);
            return 0;
        }
        std::fprintf(stderr, "latency_proxy: %s\n", error.c_str());
        printUsage(stderr);
        return 2;
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved =
        getaddrinfo(options.upstreamHost.c_str(), options.upstreamPort.c_str(), &hints, &found);
    if (resolved != 0 || !found) {
        std::fprintf(stderr, "latency_proxy: cannot resolve '%s': %s\n",
                     options.upstreamHost.c_str(), gai_strerror(resolved));
        return 1;
    }
    sockaddr_storage upstream{};
    std::memcpy(&upstream, found->ai_addr, found->ai_addrlen);
    const socklen_t upstreamLen = found->ai_addrlen;
    freeaddrinfo(found);

    // Two descriptors a connection: the usual soft limit of 1024 would stop
    // at about 500 connections.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &files);  // the old limit still works
    }
    // A peer gone while we write is seen as EPIPE and resets its pair.
    std::signal(SIGPIPE, SIG_IGN);

    Relay relay(static_cast<std::int64_t>(options.rttMs) * 1'000'000, upstream, upstreamLen);
    const int port = relay.start(options.port);
    if (port <= 0) {
        std::fprintf(stderr, "latency_proxy: cannot listen on 127.0.0.1:%d: %s\n", options.port,
                     std::strerror(errno));
        return 1;
    }
    if (!writePortFile(options.portFile, port)) {
        std::fprintf(stderr, "latency_proxy: cannot write port file '%s'\n",
                     options.portFile.c_str());
        return 1;
    }
    const int result = relay.run();
    if (result != 0) std::perror("latency_proxy");
    return result;
}
