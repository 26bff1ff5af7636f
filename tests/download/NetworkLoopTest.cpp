// The network loop against stock nginx over https with HTTP/2: many files
// share one connection, a slow link shared by a hundred streams still
// delivers every file, a stop ends every stream at once, and a connection
// that brings nothing ends its transfers.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "download/Downloader.h"
#include "fixtures/HttpTestServer.h"
#include "fixtures/NginxServer.h"
#include "fixtures/TempDir.h"
#include "fixtures/Watchdog.h"
#include "support/TransferSupport.h"

using fixtures::TempDir;
using fixtures::Watchdog;
using transfertest::Event;
using transfertest::pattern;
using transfertest::pumpUntil;
using transfertest::Receiver;

namespace {

using namespace std::chrono_literals;

// The timings a test sets for itself, put back afterwards.
class Timings {
public:
    explicit Timings(const TransferTimings& timings) : saved_(transferTimings()) {
        setTransferTimings(timings);
    }
    ~Timings() { setTransferTimings(saved_); }

private:
    TransferTimings saved_;
};

// Trusts the certificate of one nginx for the length of a test.
class Trust {
public:
    explicit Trust(const fixtures::NginxServer& server) {
        setTrustedCertificates(server.certificate());
    }
    ~Trust() { setTrustedCertificates(""); }
};

std::string target(const TempDir& dir, const std::string& name) { return dir.path() + "\\" + name; }

std::size_t finals(const Receiver& receiver) {
    std::size_t n = 0;
    for (const Event& e : receiver.events())
        if (transfertest::isFinal(e.status)) ++n;
    return n;
}

struct Served {
    TempDir root;
    std::map<std::string, std::string> files;  // name -> content
};

void serve(Served& served, int count, std::size_t size) {
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        served.files[name] = pattern(size + i, 500 + i);
        served.root.write("slow/" + name, served.files[name]);
    }
}

// Each stream of nginx here gets 300 bytes a second, under the stall rate
// of 1 KB/s; a hundred of them bring 30 KB/s over their one connection.
// Judged per stream, every file would end as stalled after two seconds;
// judged per connection, each is simply slow, and arrives.
TEST(NetworkLoop, AHundredStreamsOnASlowSharedLinkAllDeliver) {
    Watchdog watchdog(120s, "slow shared link");
    Served served;
    serve(served, 100, 1500);
    fixtures::NginxServer nginx(
        served.root.path(),
        {.serverDirectives = "location /slow/ { limit_rate 300; }", .tls = true});
    Trust trust(nginx);
    Timings timings({.requestSeconds = 30,
                     .connectSeconds = 30,
                     .stallSeconds = 2,
                     .stallBytesPerSecond = 1024});
    TempDir dir;
    Receiver receiver;
    Downloader downloader;
    DWORD tag = 0;
    std::map<DWORD, std::string> names;
    for (const auto& [name, content] : served.files) {
        names[tag] = name;
        downloader.downloadAsync(receiver.window(), WM_DOWNLOAD_EVENT, tag++,
                                 nginx.url("/slow/" + name).c_str(), target(dir, name).c_str());
    }
    ASSERT_TRUE(pumpUntil([&] { return finals(receiver) == served.files.size(); }, 90s));

    for (const auto& [tag, name] : names) {
        const std::vector<Event> events = receiver.eventsOf(tag);
        transfertest::expectWellFormed(events);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().status, DL_COMPLETED)
            << name << " error " << events.back().errorCode;
        EXPECT_TRUE(dir.read(name) == served.files[name]) << name;
    }
    // One request per file, all on one connection, as HTTP/2.
    std::set<long long> connections;
    std::size_t gets = 0;
    for (const fixtures::NginxRequest& request : nginx.entries()) {
        if (request.method != "GET") continue;
        ++gets;
        connections.insert(request.connection);
        EXPECT_EQ(request.protocol, "HTTP/2.0");
        EXPECT_EQ(request.status, 200) << request.target;
    }
    EXPECT_EQ(gets, served.files.size());
    EXPECT_EQ(connections.size(), 1u);
}

// A stop while a hundred streams are on their way (each would take minutes)
// ends every one of them as DL_ABORTED, its partial data kept for a resume.
TEST(NetworkLoop, AStopEndsEveryMultiplexedTransferAtOnce) {
    Watchdog watchdog(120s, "stop multiplexed");
    Served served;
    serve(served, 100, 30000);
    fixtures::NginxServer nginx(
        served.root.path(),
        {.serverDirectives = "location /slow/ { limit_rate 200; }", .tls = true});
    Trust trust(nginx);
    TempDir dir;
    Receiver receiver;
    Downloader downloader;
    DWORD tag = 0;
    for (const auto& [name, content] : served.files)
        downloader.downloadAsync(receiver.window(), WM_DOWNLOAD_EVENT, tag++,
                                 nginx.url("/slow/" + name).c_str(), target(dir, name).c_str());
    // Every stream has started and stored something.
    ASSERT_TRUE(pumpUntil(
        [&] {
            std::set<DWORD> flowing;
            for (const Event& e : receiver.events())
                if (e.status == DL_PROGRESS) flowing.insert(e.tag);
            return flowing.size() == served.files.size();
        },
        60s));

    downloader.abortAll();
    // The files would need minutes more; the stop takes effect at once.
    ASSERT_TRUE(pumpUntil([&] { return finals(receiver) == served.files.size(); }, 10s));
    for (DWORD t = 0; t < tag; ++t) {
        const std::vector<Event> events = receiver.eventsOf(t);
        transfertest::expectWellFormed(events);
        EXPECT_EQ(events.back().status, DL_ABORTED) << t;
        EXPECT_GT(events.back().bytesDone, 0u) << t;
    }
    for (const auto& [name, content] : served.files) {
        EXPECT_FALSE(dir.exists(name)) << name;
        EXPECT_TRUE(dir.exists(name + ".~~i")) << name;
    }
    EXPECT_EQ(downloader.runningTransferCount(), 0u);
}

// A server that stops sending ends its transfers after the stall time, as a
// time-out, with what arrived kept for a resume; the other server's file,
// slow but flowing, arrives meanwhile.
TEST(NetworkLoop, AConnectionThatBringsNothingEndsItsTransfers) {
    Watchdog watchdog(60s, "stalled connection");
    fixtures::HttpTestServer stalled;
    const std::string body = pattern(100000, 9);
    stalled.serve("/a.bin", body, {.stallAfter = 2000});
    stalled.serve("/b.bin", body, {.stallAfter = 2000});
    Served served;
    serve(served, 1, 6000);
    fixtures::NginxServer slow(served.root.path(),
                               {.serverDirectives = "location /slow/ { limit_rate 2000; }"});
    Timings timings({.requestSeconds = 30,
                     .connectSeconds = 30,
                     .stallSeconds = 2,
                     .stallBytesPerSecond = 1024});
    TempDir dir;
    Receiver receiver;
    Downloader downloader;
    downloader.downloadAsync(receiver.window(), WM_DOWNLOAD_EVENT, 1, stalled.url("/a.bin").c_str(),
                             target(dir, "a.bin").c_str());
    downloader.downloadAsync(receiver.window(), WM_DOWNLOAD_EVENT, 2, stalled.url("/b.bin").c_str(),
                             target(dir, "b.bin").c_str());
    downloader.downloadAsync(receiver.window(), WM_DOWNLOAD_EVENT, 3,
                             slow.url("/slow/f0.bin").c_str(), target(dir, "f0.bin").c_str());
    ASSERT_TRUE(pumpUntil([&] { return finals(receiver) == 3; }, 30s));
    for (DWORD tag : {1u, 2u}) {
        const std::vector<Event> events = receiver.eventsOf(tag);
        transfertest::expectWellFormed(events);
        EXPECT_EQ(events.back().status, DL_FAILED);
        EXPECT_EQ(events.back().errorCode, CURLE_OPERATION_TIMEDOUT);
    }
    EXPECT_EQ(receiver.eventsOf(3).back().status, DL_COMPLETED);
    EXPECT_TRUE(dir.read("f0.bin") == served.files["f0.bin"]);
    for (const char* name : {"a.bin", "b.bin"}) {
        EXPECT_FALSE(dir.exists(name)) << name;
        EXPECT_TRUE(dir.exists(std::string(name) + ".~~i")) << name;
    }
    stalled.releaseStalls();
}

}  // namespace
