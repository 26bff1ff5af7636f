#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "download/Downloader.h"
#include "fixtures/HttpTestServer.h"
#include "fixtures/TempDir.h"
#include "fixtures/Watchdog.h"
#include "support/TransferSupport.h"
#include "transfer/Paths.h"

using fixtures::HttpTestServer;
using fixtures::TempDir;
using fixtures::Watchdog;
using transfertest::Event;
using transfertest::pattern;
using transfertest::pumpUntil;
using transfertest::Receiver;

namespace {

// Windows-style path of a file below a temp dir, with backslashes.
std::string ansiPath(const TempDir& dir, const std::string& relative) {
    std::string path = dir.path() + "\\" + relative;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

std::size_t countRequests(const HttpTestServer& server, const std::string& method,
                          const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : server.requests())
        if (r.method == method && r.path == path) ++n;
    return n;
}

bool hasFinal(const std::vector<Event>& events) {
    return !events.empty() && transfertest::isFinal(events.back().status);
}

TEST(DownloaderTest, PathHashVectors) {
    struct Case {
        const char* text;
        DWORD hash;
    } cases[] = {
        {"", 0x86352107u},
        {"abc", 0x86570421u},
        {"\xD6\xD0", 0x79CAF7A2u},
    };
    for (const auto& c : cases) EXPECT_EQ(Downloader::pathHash(c.text), c.hash) << c.text;
}

TEST(DownloaderTest, RequestsForTheSameTargetShareOneTransferAndOneJob) {
    Watchdog watchdog(std::chrono::seconds(60));
    HttpTestServer server;
    const std::string body = pattern(200000, 3);
    server.serve("/a.txt", body, {.stallAfter = 1000});
    TempDir dir;
    Receiver receiver;
    Downloader downloader;

    // The same file spelled two ways: upper case with backslashes, and lower
    // case with slashes. The first spelling is where the file is written.
    const std::string first = ansiPath(dir, "Data\\A.TXT");
    std::string second = first;
    for (char& c : second) {
        if (c == '\\') c = '/';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }

    FileTransfer* t1 = downloader.downloadAsync(receiver.window(), WM_DOWNLOAD_EVENT, 1,
                                                server.url("/a.txt").c_str(), first.c_str());
    // Wait until the first request has seen data flowing, then join.
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& e : receiver.eventsOf(1))
            if (e.status == DL_PROGRESS) return true;
        return false;
    }));
    const std::size_t eventsBeforeJoin = receiver.eventsOf(1).size();
    FileTransfer* t2 = downloader.downloadAsync(receiver.window(), WM_DOWNLOAD_EVENT, 2,
                                                server.url("/other.txt").c_str(), second.c_str());
    EXPECT_EQ(t1, t2);
    EXPECT_EQ(downloader.runningTransferCount(), 1u);
    server.releaseStalls();
    ASSERT_TRUE(pumpUntil(
        [&] { return hasFinal(receiver.eventsOf(1)) && hasFinal(receiver.eventsOf(2)); }));

    const auto events1 = receiver.eventsOf(1);
    const auto events2 = receiver.eventsOf(2);
    EXPECT_EQ(events1.back().status, DL_COMPLETED);
    EXPECT_EQ(events2.back().status, DL_COMPLETED);
    // The second request saw only what came after it joined: the tail of the
    // first request's notifications, value for value.
    ASSERT_EQ(events2.size(), events1.size() - eventsBeforeJoin);
    for (std::size_t i = 0; i < events2.size(); ++i) {
        const Event& a = events1[eventsBeforeJoin + i];
        const Event& b = events2[i];
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.bytesDone, b.bytesDone);
        EXPECT_EQ(a.chunkBytes, b.chunkBytes);
        EXPECT_LT(a.sequence, b.sequence);
    }
    EXPECT_EQ(countRequests(server, "GET", "/a.txt"), 1u);
    EXPECT_EQ(countRequests(server, "GET", "/other.txt"), 0u);
    EXPECT_EQ(dir.read("Data/A.TXT"), body);
    EXPECT_EQ(downloader.runningTransferCount(), 0u);
}

// Regression: the table was keyed by the 32-bit hash alone, so a second
// path with the same hash joined the first one's transfer and was counted as
// done without ever being written.
TEST(DownloaderTest, PathsWithTheSameHashAreTwoTargets) {
    Watchdog watchdog(std::chrono::seconds(60));
    HttpTestServer server;
    TempDir dir;
    // A pair of names whose full paths' identities collide (ASCII names:
    // the identity of the folder, then the name in upper case).
    std::string folder = pathIdentity(ansiPath(dir, "x"));
    folder.pop_back();
    std::map<DWORD, std::string> seen;
    std::string first, second;
    for (int i = 0; i < 2000000 && second.empty(); ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        std::string upper = name;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        const DWORD hash = Downloader::pathHash((folder + upper).c_str());
        auto [found, inserted] = seen.emplace(hash, name);
        if (!inserted) {
            first = found->second;
            second = name;
        }
    }
    ASSERT_FALSE(second.empty()) << "no colliding pair found";
    server.serve("/" + first, pattern(30000, 31), {.stallAfter = 1000});
    server.serve("/" + second, pattern(40000, 32));
    Receiver receiver;
    Downloader downloader;

    FileTransfer* t1 =
        downloader.downloadAsync(receiver.window(), WM_DOWNLOAD_EVENT, 1,
                                 server.url("/" + first).c_str(), ansiPath(dir, first).c_str());
    FileTransfer* t2 =
        downloader.downloadAsync(receiver.window(), WM_DOWNLOAD_EVENT, 2,
                                 server.url("/" + second).c_str(), ansiPath(dir, second).c_str());
    EXPECT_NE(t1, t2);
    ASSERT_TRUE(pumpUntil([&] { return hasFinal(receiver.eventsOf(2)); }));
    // A stall is released only for requests that arrived: the first file's
    // request may still be on its way.
    ASSERT_TRUE(pumpUntil([&] { return server.count("GET", "/" + first) == 1; }));
    server.releaseStalls();
    ASSERT_TRUE(pumpUntil([&] { return hasFinal(receiver.eventsOf(1)); }));
    EXPECT_EQ(receiver.eventsOf(1).back().status, DL_COMPLETED);
    EXPECT_EQ(receiver.eventsOf(2).back().status, DL_COMPLETED);
    EXPECT_TRUE(dir.read(first) == pattern(30000, 31));
    EXPECT_TRUE(dir.read(second) == pattern(40000, 32));
}

TEST(DownloaderTest, AnEndedTargetGetsANewTransfer) {
    Watchdog watchdog(std::chrono::seconds(60));
    HttpTestServer server;
    server.serve("/b.bin", pattern(5000, 4));
    TempDir dir;
    Receiver receiver;
    Downloader downloader;
    const std::string target = ansiPath(dir, "b.bin");

    downloader.downloadAsync(receiver.window(), WM_DOWNLOAD_EVENT, 1, server.url("/b.bin").c_str(),
                             target.c_str());
    ASSERT_TRUE(pumpUntil([&] { return hasFinal(receiver.eventsOf(1)); }));
    EXPECT_EQ(downloader.runningTransferCount(), 0u);

    downloader.downloadAsync(receiver.window(), WM_DOWNLOAD_EVENT, 2, server.url("/b.bin").c_str(),
                             target.c_str());
    EXPECT_EQ(downloader.runningTransferCount(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return hasFinal(receiver.eventsOf(2)); }));
    EXPECT_EQ(receiver.eventsOf(2).back().status, DL_COMPLETED);
    EXPECT_EQ(countRequests(server, "GET", "/b.bin"), 2u);
}

// The window's retry, made from inside the failure notification, must not
// wait for the notifying worker, and the retry must be a new transfer.
TEST(DownloaderTest, RetriesFromInsideTheFailureNotification) {
    Watchdog watchdog(std::chrono::seconds(60));
    HttpTestServer server;
    const std::string body = pattern(30000, 5);
    // The first three GETs are cut off after 1000 bytes; resume fills the rest.
    server.serve("/c.bin", body, {.dropAfter = 1000, .faultyGets = 3});
    TempDir dir;
    Receiver receiver;
    Downloader downloader;
    const std::string target = ansiPath(dir, "c.bin");
    const std::string url = server.url("/c.bin");

    std::vector<FileTransfer*> retries;
    receiver.onEvent = [&](DownloadRequest* request, DownloadStatus status) {
        if (status != DL_FAILED && status != DL_ABORTED) return;
        if (retries.size() < 100) {
            FileTransfer* next = downloader.downloadAsync(request->window, WM_DOWNLOAD_EVENT, 0,
                                                          request->url.c_str(), target.c_str());
            EXPECT_NE(next, request->transfer);
            retries.push_back(next);
        }
    };
    downloader.downloadAsync(receiver.window(), WM_DOWNLOAD_EVENT, 1, url.c_str(), target.c_str());
    ASSERT_TRUE(pumpUntil([&] {
        const auto& all = receiver.events();
        return !all.empty() && all.back().status == DL_COMPLETED;
    }));
    EXPECT_EQ(retries.size(), 3u);
    EXPECT_EQ(dir.read("c.bin"), body);
    // Every retry after the first cut resumed with a range.
    std::size_t ranged = 0;
    for (const auto& r : server.requests())
        if (r.method == "GET" && !r.range.empty()) ++ranged;
    EXPECT_EQ(ranged, 3u);
}

TEST(DownloaderTest, SynchronousDownloadIntoAFileOrIntoMemory) {
    Watchdog watchdog(std::chrono::seconds(60));
    HttpTestServer server;
    const std::string body = pattern(12345, 6);
    server.serve("/x.ini", body);
    server.serve("/report", "ok");
    TempDir dir;
    Downloader downloader;

    struct Case {
        const char* name;
        std::string url;
        bool toFile;
        bool expected;
    } cases[] = {
        {"file", server.url("/x.ini"), true, true},
        {"memory", server.url("/report?downCon=10043"), false, true},
        {"missing file", server.url("/missing"), true, false},
        {"missing memory", server.url("/missing"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written unchanged: mixed case and forward slashes stay.
        const std::string path = dir.path() + "/Data/X.ini";
        EXPECT_EQ(downloader.download(c.url.c_str(), c.toFile ? path.c_str() : nullptr),
                  c.expected);
    }
    EXPECT_EQ(dir.read("Data/X.ini"), body);
    EXPECT_EQ(countRequests(server, "GET", "/report?downCon=10043"), 1u);
    // Nothing synchronous is filed in the table.
    EXPECT_EQ(downloader.runningTransferCount(), 0u);
}

// The description is small and a partial one of another version must never
// be stitched into it: it is always fetched from byte 0, and a server that
// fails in the middle leaves the earlier description in place.
TEST(DownloaderTest, SynchronousDownloadNeverResumesAndKeepsTheOldFileOnFailure) {
    Watchdog watchdog(std::chrono::seconds(60));
    HttpTestServer server;
    const std::string list = pattern(9000, 7);
    TempDir dir;
    const std::string path = ansiPath(dir, "update.files");
    dir.write("update.files", "the earlier list");
    dir.write("update.files.~~i", pattern(4000, 8));  // left by another version's list
    dir.write("update.files.~~s", transfertest::littleEndian(9000));
    Downloader downloader;

    server.serve("/list", list, {.dropAfter = 5000});
    EXPECT_FALSE(downloader.download(server.url("/list").c_str(), path.c_str()));
    EXPECT_EQ(dir.read("update.files"), "the earlier list");

    server.serve("/list", list);
    EXPECT_TRUE(downloader.download(server.url("/list").c_str(), path.c_str()));
    EXPECT_TRUE(dir.read("update.files") == list);
    for (const auto& r : server.requests()) EXPECT_EQ(r.range, "") << r.method << " " << r.path;
}

// Destroying the manager with eight transfers stalled mid-body and more
// queued: the queued ones never reach the server and are never notified; the
// running ones stop by themselves (their abort flag) well before the stop
// wait runs out, so the wait is set far beyond the watchdog's limit.
TEST(DownloaderTest, DestructionAbortsRunningTransfersAndDropsQueuedOnes) {
    Watchdog watchdog(std::chrono::seconds(40));
    HttpTestServer server;
    TempDir dir;
    const std::string body = pattern(100000, 7);
    for (int i = 0; i < 18; ++i) server.serve("/f" + std::to_string(i), body, {.stallAfter = 500});

    auto receiver = std::make_unique<Receiver>();
    auto downloader = std::make_unique<Downloader>();
    downloader->threadPool().setWaitMs(120000);
    for (int i = 0; i < 18; ++i) {
        const std::string target = ansiPath(dir, "f" + std::to_string(i));
        downloader->downloadAsync(receiver->window(), WM_DOWNLOAD_EVENT, static_cast<DWORD>(i),
                                  server.url("/f" + std::to_string(i)).c_str(), target.c_str());
    }
    // Eight transfers reach their stall.
    ASSERT_TRUE(pumpUntil([&] {
        std::set<DWORD> progressing;
        for (const auto& e : receiver->events())
            if (e.status == DL_PROGRESS) progressing.insert(e.tag);
        return progressing.size() == 8;
    }));
    std::set<DWORD> started;
    for (const auto& e : receiver->events()) started.insert(e.tag);
    ASSERT_EQ(started.size(), 8u);

    // As at the launcher's exit, the window goes first: notifications to it
    // return at once.
    receiver.reset();
    downloader.reset();

    std::size_t gets = 0;
    for (const auto& r : server.requests())
        if (r.method == "GET") ++gets;
    EXPECT_EQ(gets, 8u);
    for (int i = 0; i < 18; ++i) {
        const std::string name = "f" + std::to_string(i);
        if (started.count(static_cast<DWORD>(i))) {
            // Aborted: the partial data stays for a resume.
            EXPECT_TRUE(dir.exists(name + ".~~i")) << name;
            EXPECT_TRUE(dir.exists(name + ".~~s")) << name;
        } else {
            EXPECT_FALSE(dir.exists(name + ".~~i")) << name;
        }
        EXPECT_FALSE(dir.exists(name)) << name;
    }
}

// Many files, each asked for twice, some cut off a few times and retried
// from the window thread inside its handler. Also run under ThreadSanitizer.
TEST(DownloaderTest, ManyFilesDuplicatesAndRetriesFromTheHandler) {
    Watchdog watchdog(std::chrono::seconds(120));
    HttpTestServer server;
    TempDir dir;
    Receiver receiver;
    Downloader downloader;
    constexpr int files = 24;
    std::map<std::string, std::string> bodies;
    for (int i = 0; i < files; ++i) {
        const std::string name = "/m" + std::to_string(i);
        bodies[name] = pattern(20000 + 997 * i, 100 + i);
        fixtures::ServeOptions options;
        if (i % 3 == 0) {
            options.dropAfter = 3000;
            options.faultyGets = 2;
        }
        server.serve(name, bodies[name], options);
    }
    int completed = 0;
    std::map<std::string, int> retries;
    receiver.onEvent = [&](DownloadRequest* request, DownloadStatus status) {
        if (status == DL_COMPLETED) ++completed;
        if (status != DL_FAILED && status != DL_ABORTED) return;
        ASSERT_LT(++retries[request->path], 100);
        downloader.downloadAsync(request->window, WM_DOWNLOAD_EVENT, 0, request->url.c_str(),
                                 request->path.c_str());
    };
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < files; ++i) {
            const std::string name = "m" + std::to_string(i);
            const std::string target = ansiPath(dir, name);
            downloader.downloadAsync(receiver.window(), WM_DOWNLOAD_EVENT, 1,
                                     server.url("/" + name).c_str(), target.c_str());
        }
    }
    // Every request completes, itself or through its retries; the table is
    // empty already while the last notifications are on their way.
    ASSERT_TRUE(
        pumpUntil([&] { return downloader.runningTransferCount() == 0 && completed == 2 * files; },
                  std::chrono::seconds(100)));
    for (const auto& [name, body] : bodies) EXPECT_EQ(dir.read(name.substr(1)), body) << name;
}

}  // namespace
