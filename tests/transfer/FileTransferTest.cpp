// File transfers against the scripted test server: the size query, the side
// files and resume, the answers that must not corrupt partial data, local
// file failures, stopping (mid-body, stalled, killed process) and the target
// path forms.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/ChildProcess.h"
#include "fixtures/HttpTestServer.h"
#include "fixtures/SmallDisk.h"
#include "fixtures/TempDir.h"
#include "fixtures/Watchdog.h"
#include "support/TransferSupport.h"
#include "transfer/FileTransfer.h"
#include "transfer/Sha256.h"
#include "transfer/ThreadMessages.h"

namespace {

using namespace std::chrono_literals;
using fixtures::HttpRequest;
using fixtures::HttpTestServer;
using fixtures::RangeMode;
using fixtures::ServeOptions;
using transfertest::Event;
using transfertest::expectWellFormed;
using transfertest::littleEndian;
using transfertest::pattern;
using transfertest::Receiver;
using transfertest::RecordingOwner;
using transfertest::sizeFile;
using transfertest::WorkerRun;
namespace fs = std::filesystem;

constexpr DWORD TAG = 1;
constexpr LONG FILE_ERROR = -1;
constexpr LONG ANSWER_REFUSED = DL_ERROR_ANSWER;

struct Outcome {
    DownloadStatus status = DL_FAILED;
    DWORD abortCode = 0;
    std::vector<Event> events;
    int removal = -1;
};

class FileTransferTest : public ::testing::Test {
protected:
    // Runs one transfer of `url` into `target` on a worker thread, with one
    // request for the receiver, and checks the shape of its notifications.
    Outcome fetch(const std::string& url, const std::string& target,
                  const std::function<DWORD()>& afterRun = {}) {
        Outcome outcome;
        const std::size_t before = receiver.events().size();
        const std::size_t removalsBefore = owner.removals().size();
        {
            FileTransfer transfer(&owner, 42);
            DownloadRequest* request = receiver.makeRequest(TAG);
            request->transfer = &transfer;
            transfer.addRequest(request);
            transfer.setup(url, target);
            if (expectedChecksum) transfer.setExpectedChecksum(*expectedChecksum);
            if (configure) configure(transfer);
            WorkerRun run([&](DWORD* abortCode) {
                const DownloadStatus status = transfer.run(abortCode);
                if (afterRun) leftInQueue = afterRun();
                return status;
            });
            worker = run.threadId();
            outcome.status = run.finish();
            outcome.abortCode = run.abortCode();
            outcome.removal = owner.onlyRemovalOf(&transfer, removalsBefore);
        }
        outcome.events.assign(receiver.events().begin() + before, receiver.events().end());
        expectWellFormed(outcome.events);
        if (!outcome.events.empty()) {
            EXPECT_LT(outcome.removal, outcome.events.back().sequence);
        }
        return outcome;
    }

    std::vector<HttpRequest> gets() const {
        std::vector<HttpRequest> selected;
        for (const HttpRequest& r : server.requests())
            if (r.method == "GET") selected.push_back(r);
        return selected;
    }

    static const Event* first(const Outcome& outcome, DownloadStatus status) {
        for (const Event& e : outcome.events)
            if (e.status == status) return &e;
        return nullptr;
    }

    static std::uintmax_t sizeOf(const std::string& path) {
        std::error_code error;
        const auto size = fs::file_size(path, error);
        return error ? 0 : size;
    }

    fixtures::Watchdog watchdog{120s, "FileTransferTest"};
    fixtures::TempDir dir;
    HttpTestServer server;
    Receiver receiver;
    RecordingOwner owner;
    std::atomic<DWORD> worker{0};
    DWORD leftInQueue = 0;
    // Runs a transfer of `url` into `target` in a child process and kills
    // it once `before` bytes of the body are in the data file.
    void killMidBody(const std::string& url, const std::string& target, std::size_t before) {
        fixtures::ChildProcess child([&] {
            FileTransfer transfer(nullptr, 0);
            transfer.setup(url, target);
            (void)transfer.run(nullptr);
        });
        ASSERT_TRUE(fixtures::waitUntil([&] { return sizeOf(target + ".~~i") == before; }, 30s));
        EXPECT_TRUE(child.kill()) << "the child ended before it was killed";
    }

    std::optional<DWORD> expectedChecksum;         // given to every transfer that fetch makes
    std::function<void(FileTransfer&)> configure;  // applied to it after setup
};

// Short limits for the tests of stalls and slow servers; the launcher's own
// come back at the end of the test.
class ShortTimings {
public:
    explicit ShortTimings(const TransferTimings& timings) : saved_(transferTimings()) {
        setTransferTimings(timings);
    }
    ~ShortTimings() { setTransferTimings(saved_); }

private:
    TransferTimings saved_;
};

DWORD checksumOf(const std::string& bytes) {
    Checksum sum;
    sum.add(bytes.data(), bytes.size());
    return sum.value();
}

// ---------------------------------------------------------------- one request

// Each file is one GET; its answer's head says how long the file is (the
// Content-Length of a 200, the total of the Content-Range of a 206), and
// says it before a byte is stored. What the answers lead to, notifications
// and values included; no HEAD is ever made.
TEST_F(FileTransferTest, OneRequestPerFileAndWhatItsAnswerLeadsTo) {
    const std::string body = pattern(50000);
    const DWORD size = static_cast<DWORD>(body.size());
    const std::string etag = HttpTestServer::etagOf(body);
    std::string deadUrl;
    {
        HttpTestServer gone;
        deadUrl = gone.url("/x.bin");
    }
    struct Case {
        const char* name;
        std::string body;
        ServeOptions options;
        std::string partial;     // data of an earlier attempt; empty: none
        std::string sizeRecord;  // its size file
        DownloadStatus status;
        LONG errorCode;
        bool started;
        DWORD startedAt;                  // bytesDone of DL_STARTED
        DWORD fileSize;                   // announced in DL_STARTED
        std::vector<std::string> ranges;  // of the GETs made, in order
        bool deadServer = false;
    };
    const std::string valid = sizeFile(size, etag);
    const Case cases[] = {
        {"a fresh file", body, {}, "", "", DL_COMPLETED, 0, true, 0, size, {""}},
        {"a resume",
         body,
         {},
         body.substr(0, 20000),
         valid,
         DL_COMPLETED,
         0,
         true,
         20000,
         size,
         {"bytes=20000-"}},
        {"404", body, {.getStatus = 404}, "", "", DL_FAILED, 404, false, 0, 0, {""}},
        {"500", body, {.getStatus = 500}, "", "", DL_FAILED, 500, false, 0, 0, {""}},
        {"no length stated",
         body,
         {.getNoLength = true},
         "",
         "",
         DL_COMPLETED,
         0,
         true,
         0,
         0xFFFFFFFFu,
         {""}},
        {"length 0", "", {}, "", "", DL_COMPLETED, 0, true, 0, 0, {""}},
        // The server's file is another size than the partial data was
        // recorded for: asked again, whole.
        {"206 with another total",
         body,
         {},
         body.substr(0, 20000),
         sizeFile(size + 100, etag),
         DL_COMPLETED,
         0,
         true,
         0,
         size,
         {"bytes=20000-", ""}},
        {"200 to a range",
         body,
         {.range = RangeMode::Ignore},
         body.substr(0, 20000),
         valid,
         DL_COMPLETED,
         0,
         true,
         0,
         size,
         {"bytes=20000-"}},
        {"HEAD refused with 405",
         body,
         {.headStatus = 405},
         "",
         "",
         DL_COMPLETED,
         0,
         true,
         0,
         size,
         {""}},
        {"a refused connection",
         body,
         {},
         "",
         "",
         DL_FAILED,
         CURLE_COULDNT_CONNECT,
         false,
         0,
         0,
         {},
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "answer" + std::to_string(++n) + ".bin";
        const std::string target = dir.file(name);
        server.serve("/" + name, c.body, c.options);
        dir.write(name, "old target");
        if (!c.partial.empty()) {
            dir.write(name + ".~~i", c.partial);
            dir.write(name + ".~~s", c.sizeRecord);
        }
        const std::size_t before = server.requests().size();

        const Outcome outcome = fetch(c.deadServer ? deadUrl : server.url("/" + name), target);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.events.back().status, c.status);
        EXPECT_EQ(outcome.events.back().errorCode, c.errorCode);
        const Event* started = first(outcome, DL_STARTED);
        EXPECT_EQ(started != nullptr, c.started);
        if (started) {
            EXPECT_EQ(started->bytesDone, c.startedAt);
            EXPECT_EQ(started->fileSize, c.fileSize);
        }
        std::vector<std::string> ranges;
        const auto requests = server.requests();
        for (std::size_t r = before; r < requests.size(); ++r) {
            EXPECT_EQ(requests[r].method, "GET");
            ranges.push_back(requests[r].range);
        }
        EXPECT_EQ(ranges, c.ranges);
        if (c.status == DL_COMPLETED) {
            EXPECT_TRUE(dir.read(name) == c.body);
            // What arrived, also when no length was stated.
            EXPECT_EQ(outcome.events.back().bytesDone, c.body.size());
            EXPECT_FALSE(fs::exists(target + ".~~s"));
            EXPECT_FALSE(fs::exists(target + ".~~i"));
        } else {
            // A failed transfer leaves the old target as it was, and an error
            // page is no data: no side file.
            EXPECT_EQ(dir.read(name), "old target");
            EXPECT_FALSE(fs::exists(target + ".~~i"));
            EXPECT_FALSE(fs::exists(target + ".~~s"));
        }
    }
}

// A file whose answer states another length than the list gives is another
// version of it: refused as a mismatch before a byte is stored.
TEST_F(FileTransferTest, ALengthOtherThanTheListsIsAMismatch) {
    const std::string body = pattern(30000, 2);
    server.serve("/other.bin", body);
    dir.write("other.bin", "the version before");
    configure = [](FileTransfer& t) { t.setExpectedSize(29999); };
    const Outcome outcome = fetch(server.url("/other.bin"), dir.file("other.bin"));
    EXPECT_EQ(outcome.status, DL_FAILED);
    EXPECT_EQ(outcome.events.back().errorCode, DL_ERROR_CHECKSUM);
    EXPECT_EQ(first(outcome, DL_STARTED), nullptr);
    EXPECT_EQ(dir.read("other.bin"), "the version before");
    EXPECT_FALSE(dir.exists("other.bin.~~i"));
}

TEST_F(FileTransferTest, UnstatedLengthIsKeptAsAllOnesInTheSizeFile) {
    ShortTimings timings({.requestSeconds = 2, .connectSeconds = 5, .stallSeconds = 1});
    const std::string body = pattern(100000);
    server.serve("/nolength.bin", body, {.getNoLength = true, .stallAfter = 30000});
    const std::string target = dir.file("nolength.bin");

    const Outcome outcome = fetch(server.url("/nolength.bin"), target);
    server.releaseStalls();
    EXPECT_EQ(outcome.status, DL_FAILED);
    EXPECT_EQ(outcome.events.back().errorCode, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(dir.read("nolength.bin.~~s"),
              transfertest::sizeFile(0xFFFFFFFFu, HttpTestServer::etagOf(body)) +
                  server.url("/nolength.bin") + "\n");
    EXPECT_EQ(dir.read("nolength.bin.~~i"), body.substr(0, 30000));
}

TEST_F(FileTransferTest, UnreachableServerFailsWithTheConnectionError) {
    std::string url;
    {
        HttpTestServer gone;
        url = gone.url("/x.bin");
    }
    const Outcome outcome = fetch(url, dir.file("x.bin"));
    EXPECT_EQ(outcome.status, DL_FAILED);
    EXPECT_EQ(outcome.events.size(), 1u);
    EXPECT_EQ(outcome.events.back().errorCode, 7);  // could not connect
}

// ---------------------------------------------------------------- resume

TEST_F(FileTransferTest, ResumeOnlyFromMatchingPartialData) {
    const std::string body = pattern(120000, 7);
    const DWORD size = static_cast<DWORD>(body.size());
    struct Case {
        const char* name;
        bool sizeFile;
        std::string sizeBytes;
        std::string data;
        DWORD resumeFrom;  // 0: fresh start without a range
    };
    const std::string etag = HttpTestServer::etagOf(body);
    const std::string valid = sizeFile(size, etag);
    const Case cases[] = {
        {"valid partial data", true, valid, body.substr(0, 45000), 45000},
        {"one byte present", true, valid, body.substr(0, 1), 1},
        {"data as long as the file", true, valid, std::string(size, 'x'), 0},
        {"data longer than the file", true, valid, std::string(size + 5, 'x'), 0},
        {"data empty", true, valid, "", 0},
        {"size file short", true, littleEndian(size).substr(0, 3), std::string(500, 'x'), 0},
        {"no size file", false, "", std::string(500, 'x'), 0},
        // Partial data the server cannot be asked about is never resumed.
        {"size file of earlier launchers", true, littleEndian(size), body.substr(0, 45000), 0},
        {"no validator recorded", true, sizeFile(size, ""), body.substr(0, 45000), 0},
        {"recorded for another file", true, sizeFile(size, etag, "sum:7"), body.substr(0, 45000),
         0},
        {"size file with something after it", true, valid + "x", body.substr(0, 45000), 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "resume" + std::to_string(++n) + ".bin";
        server.serve("/" + name, body);
        if (c.sizeFile) dir.write(name + ".~~s", c.sizeBytes);
        dir.write(name + ".~~i", c.data);
        const std::size_t getsBefore = gets().size();

        const Outcome outcome = fetch(server.url("/" + name), dir.file(name));
        EXPECT_EQ(outcome.status, DL_COMPLETED);
        EXPECT_EQ(dir.read(name), body);
        EXPECT_FALSE(dir.exists(name + ".~~s"));
        EXPECT_FALSE(dir.exists(name + ".~~i"));

        ASSERT_EQ(gets().size(), getsBefore + 1);
        const std::string range = gets().back().range;
        EXPECT_EQ(range, c.resumeFrom ? "bytes=" + std::to_string(c.resumeFrom) + "-" : "");
        EXPECT_EQ(gets().back().ifRange, c.resumeFrom ? etag : "");
        const Event* started = first(outcome, DL_STARTED);
        ASSERT_NE(started, nullptr);
        EXPECT_EQ(started->bytesDone, c.resumeFrom);
        EXPECT_EQ(started->fileSize, size);
        const Event* completed = first(outcome, DL_COMPLETED);
        ASSERT_NE(completed, nullptr);
        EXPECT_EQ(completed->bytesDone, size);
    }
}

// Partial data recorded at another address (a mirror of the list): its
// server's validator means nothing here. With a hash the rest is fetched
// without If-Range and the hash decides; without one the file starts again.
TEST_F(FileTransferTest, PartialDataFromAnotherAddressResumesOnlyWhereTheHashDecides) {
    const std::string body = pattern(120000, 9);
    const std::string older = pattern(120000, 10);  // another version, same length
    const DWORD size = static_cast<DWORD>(body.size());
    const Sha256::Digest hash = Sha256::of(body.data(), body.size());
    const std::string hashIdentity = "sha256:" + Sha256::toHex(hash);
    const std::string sumIdentity = "sum:" + std::to_string(checksumOf(body));
    struct Case {
        const char* name;
        bool withHash;
        bool sameAddress;
        const std::string* partialOf;
        DownloadStatus status;
        DWORD resumeFrom;  // 0: a fresh start without a range
        bool ifRange;
        const std::string* served = nullptr;  // what this address serves; the body when null
    };
    const std::string longer = body + "more";  // a mirror still on another release
    const Case cases[] = {
        {"hash, same address", true, true, &body, DL_COMPLETED, 45000, true},
        {"hash, another address", true, false, &body, DL_COMPLETED, 45000, false},
        {"hash, another address's older version", true, false, &older, DL_FAILED, 45000, false},
        {"sum, same address", false, true, &body, DL_COMPLETED, 45000, true},
        {"sum, another address", false, false, &body, DL_COMPLETED, 0, false},
        {"hash, an address serving another length", true, false, &body, DL_FAILED, 45000, false,
         &longer},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "mirror" + std::to_string(++n) + ".bin";
        server.serve("/" + name, c.served != nullptr ? *c.served : body);
        const std::string url = server.url("/" + name);
        const std::string recordedAt = c.sameAddress ? url : "http://127.0.0.1:9/" + name;
        dir.write(name + ".~~s",
                  sizeFile(size, "\"recorded\"", c.withHash ? hashIdentity : sumIdentity) +
                      recordedAt + "\n");
        dir.write(name + ".~~i", c.partialOf->substr(0, 45000));
        configure = [&](FileTransfer& t) {
            t.setExpectedSize(size);
            if (c.withHash)
                t.setExpectedHash(hash);
            else
                t.setExpectedChecksum(checksumOf(body));
        };
        const std::size_t getsBefore = gets().size();
        const Outcome outcome = fetch(url, dir.file(name));
        EXPECT_EQ(outcome.status, c.status);
        ASSERT_EQ(gets().size(), getsBefore + 1);
        EXPECT_EQ(gets().back().range,
                  c.resumeFrom ? "bytes=" + std::to_string(c.resumeFrom) + "-" : "");
        EXPECT_EQ(gets().back().ifRange, c.ifRange ? "\"recorded\"" : "");
        if (c.status == DL_COMPLETED) {
            EXPECT_EQ(dir.read(name), body);
            EXPECT_FALSE(dir.exists(name + ".~~s"));
        } else if (c.served != nullptr) {
            // Refused at its head: the partial data is right and stays for an
            // address that has the file.
            EXPECT_EQ(outcome.events.back().errorCode, DL_ERROR_CHECKSUM);
            EXPECT_EQ(dir.read(name + ".~~i"), body.substr(0, 45000));
            EXPECT_TRUE(dir.exists(name + ".~~s"));
        } else {
            EXPECT_EQ(outcome.events.back().errorCode, DL_ERROR_CHECKSUM);
            EXPECT_FALSE(dir.exists(name));
            EXPECT_FALSE(dir.exists(name + ".~~i"));
        }
    }
}

// A server that ignores the range sends the whole file with 200; appending it
// to the partial data would make a file that is too long and wrong.
TEST_F(FileTransferTest, WholeBodyAnsweringARangeReplacesThePartialData) {
    const std::string body = pattern(90000, 3);
    server.serve("/ignored.bin", body, {.range = RangeMode::Ignore});
    dir.write("ignored.bin.~~s",
              sizeFile(static_cast<DWORD>(body.size()), HttpTestServer::etagOf(body)));
    dir.write("ignored.bin.~~i", std::string(20000, 'x'));  // not what the server has

    const Outcome outcome = fetch(server.url("/ignored.bin"), dir.file("ignored.bin"));
    EXPECT_EQ(outcome.status, DL_COMPLETED);
    EXPECT_EQ(dir.read("ignored.bin"), body);
    EXPECT_EQ(gets().back().range, "bytes=20000-");
    const Event* started = first(outcome, DL_STARTED);
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->bytesDone, 0u) << "stored from the first byte on";
    EXPECT_EQ(outcome.events.back().bytesDone, body.size());
}

// Bytes from another offset would be stored in the wrong place; the attempt
// fails and the next one starts afresh.
TEST_F(FileTransferTest, RangeAnsweredFromTheWrongOffsetFailsAndEmptiesThePartialData) {
    const std::string body = pattern(90000, 4);
    const DWORD size = static_cast<DWORD>(body.size());
    server.serve("/misplaced.bin", body, {.range = RangeMode::WrongOffset, .wrongOffset = 10000});
    dir.write("misplaced.bin.~~s", sizeFile(size, HttpTestServer::etagOf(body)));
    dir.write("misplaced.bin.~~i", body.substr(0, 30000));

    const Outcome failed = fetch(server.url("/misplaced.bin"), dir.file("misplaced.bin"));
    EXPECT_EQ(failed.status, DL_FAILED);
    EXPECT_EQ(failed.events.back().errorCode, ANSWER_REFUSED);
    EXPECT_EQ(first(failed, DL_PROGRESS), nullptr);
    EXPECT_FALSE(dir.exists("misplaced.bin"));
    EXPECT_TRUE(dir.exists("misplaced.bin.~~i"));
    EXPECT_EQ(dir.read("misplaced.bin.~~i"), "");
    EXPECT_FALSE(dir.exists("misplaced.bin.~~s")) << "it described the data thrown away";

    server.serve("/misplaced.bin", body);
    const Outcome retried = fetch(server.url("/misplaced.bin"), dir.file("misplaced.bin"));
    EXPECT_EQ(retried.status, DL_COMPLETED);
    EXPECT_EQ(gets().back().range, "");
    EXPECT_EQ(dir.read("misplaced.bin"), body);
}

// ---------------------------------------------------------------- local failures

// Regression: a target that could not be replaced (a folder in its place, a
// file in use) was fetched whole again at every attempt. The verified file
// stays beside it, recorded as complete, and the next attempt installs it
// without a request once the target can be replaced.
TEST_F(FileTransferTest, AVerifiedFileThatCannotReplaceTheTargetIsKeptForTheNextAttempt) {
    const std::string body = pattern(20000, 5);
    server.serve("/blocked.bin", body);
    dir.write("blocked.bin/occupant", "a directory is in the way");
    const Sha256::Digest hash = Sha256::of(body.data(), body.size());
    configure = [&](FileTransfer& t) { t.setExpectedHash(hash); };

    const Outcome blocked = fetch(server.url("/blocked.bin"), dir.file("blocked.bin"));
    EXPECT_EQ(blocked.status, DL_FAILED);
    EXPECT_EQ(blocked.events.back().errorCode, DL_ERROR_REPLACE);
    EXPECT_EQ(first(blocked, DL_COMPLETED), nullptr);
    EXPECT_EQ(dir.read("blocked.bin.~~i"), body);
    EXPECT_TRUE(dir.exists("blocked.bin.~~s"));
    EXPECT_EQ(gets().size(), 1u);

    // Still in the way: no request, the same failure, the file still kept.
    const Outcome again = fetch(server.url("/blocked.bin"), dir.file("blocked.bin"));
    EXPECT_EQ(again.events.back().errorCode, DL_ERROR_REPLACE);
    EXPECT_EQ(gets().size(), 1u);
    EXPECT_EQ(dir.read("blocked.bin.~~i"), body);

    fs::remove_all(dir.file("blocked.bin"));
    const Outcome installed = fetch(server.url("/blocked.bin"), dir.file("blocked.bin"));
    EXPECT_EQ(installed.status, DL_COMPLETED);
    EXPECT_EQ(gets().size(), 1u) << "installed without fetching it again";
    EXPECT_TRUE(dir.read("blocked.bin") == body);
    EXPECT_FALSE(dir.exists("blocked.bin.~~i"));
    EXPECT_FALSE(dir.exists("blocked.bin.~~s"));

    // A kept file that no longer matches is not installed, but fetched.
    dir.write("blocked.bin.~~i", std::string(body.size(), 'x'));
    dir.write("blocked.bin.~~s", sizeFile(static_cast<DWORD>(body.size()), "",
                                          FileTransfer::resumeIdentity(std::nullopt, hash)));
    dir.write("blocked.bin", "the version before");
    const Outcome refetched = fetch(server.url("/blocked.bin"), dir.file("blocked.bin"));
    EXPECT_EQ(refetched.status, DL_COMPLETED);
    EXPECT_EQ(gets().size(), 2u);
    EXPECT_TRUE(dir.read("blocked.bin") == body);
}

// Regression: a link planted under a side file's name (a symbolic link, or
// a second name of a file elsewhere) made the download truncate and write
// the file it pointed to, outside the installation, and change its mode.
// Side files are made anew, never written through a link.
TEST_F(FileTransferTest, ALinkNamedLikeASideFileIsNeverWrittenThrough) {
    const std::string body = pattern(150000, 28);
    fixtures::TempDir outside;
    struct Case {
        const char* name;
        const char* sideFile;
        bool hardLink;
    };
    const Case cases[] = {
        {"symbolic link as the data file", ".~~i", false},
        {"second name as the data file", ".~~i", true},
        {"symbolic link as the size file", ".~~s", false},
        {"second name as the size file", ".~~s", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "linked" + std::to_string(++n) + ".bin";
        const std::string victim = outside.file("victim" + std::to_string(n));
        outside.write("victim" + std::to_string(n), "not the launcher's");
        fs::permissions(victim, fs::perms::owner_read | fs::perms::group_read);
        if (c.hardLink)
            fs::create_hard_link(victim, dir.file(name + c.sideFile));
        else
            fs::create_symlink(victim, dir.file(name + c.sideFile));
        server.serve("/" + name, body);

        const Outcome outcome = fetch(server.url("/" + name), dir.file(name));
        EXPECT_EQ(outcome.status, DL_COMPLETED);
        EXPECT_TRUE(dir.read(name) == body);
        EXPECT_EQ(outside.read("victim" + std::to_string(n)), "not the launcher's");
        EXPECT_EQ(fs::status(victim).permissions(), fs::perms::owner_read | fs::perms::group_read);
        EXPECT_FALSE(fs::is_symlink(dir.file(name)));
    }
}

// Regression: the side files of a transfer that filled the disk stayed, so
// the space never came back and every later start failed.
TEST_F(FileTransferTest, AWriteFailingForLackOfSpaceDiscardsTheSideFiles) {
    fixtures::SmallDisk disk(64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string body = pattern(200000, 6);
    server.serve("/full.bin", body);
    const std::string target = disk.path() + "/full.bin";
    {
        std::ofstream before(target, std::ios::binary);
        before << "the version before";
    }

    const Outcome outcome = fetch(server.url("/full.bin"), target);
    EXPECT_EQ(outcome.status, DL_FAILED);
    EXPECT_EQ(outcome.events.back().errorCode, FILE_ERROR);
    EXPECT_EQ(outcome.abortCode, 0u);
    EXPECT_EQ(first(outcome, DL_ABORTED), nullptr);
    std::ifstream after(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), "the version before");
    EXPECT_FALSE(fs::exists(target + ".~~i"));
    EXPECT_FALSE(fs::exists(target + ".~~s"));
}

// A resumed answer whose body runs past the total its head states (a broken
// server, or another file behind the same validator) is refused at that
// size; one that ends short of it fails as short and is resumed later.
TEST_F(FileTransferTest, ARangeAnswerIsHeldToTheTotalItStates) {
    const std::string body = pattern(80000, 8);
    const std::string etag = HttpTestServer::etagOf(body);
    struct Case {
        const char* name;
        std::size_t total;  // stated by the 206
        LONG errorCode;
    };
    const Case cases[] = {
        {"longer than stated", 50000, ANSWER_REFUSED},
        {"shorter than stated", 90000, DL_ERROR_SHORT},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "range" + std::to_string(++n) + ".bin";
        server.serve("/" + name, body, {.rangeTotal = c.total});
        dir.write(name + ".~~i", body.substr(0, 10000));
        dir.write(name + ".~~s", sizeFile(static_cast<DWORD>(c.total), etag));

        const Outcome outcome = fetch(server.url("/" + name), dir.file(name));
        EXPECT_EQ(outcome.status, DL_FAILED);
        EXPECT_EQ(outcome.events.back().errorCode, c.errorCode);
        EXPECT_EQ(gets().back().range, "bytes=10000-");
        EXPECT_FALSE(dir.exists(name));
        const std::string kept = dir.read(name + ".~~i");
        EXPECT_LE(kept.size(), c.total);
        EXPECT_EQ(kept, body.substr(0, kept.size()));
        for (const Event& e : outcome.events) EXPECT_LE(e.bytesDone, c.total);
    }
}

// ---------------------------------------------------------------- stopping

TEST_F(FileTransferTest, StopMessageMidBodyAbortsAndTheNextTransferResumes) {
    const std::string body = pattern(1 << 20, 9);
    // Slow enough to be under way when progress is first told.
    server.serve("/big.bin", body, {.bytesPerSecond = 1 << 20});
    bool posted = false;
    receiver.onEvent = [&](DownloadRequest*, DownloadStatus status) {
        if (status != DL_PROGRESS || posted) return;
        posted = true;
        // A message that is not a stop request must stay in the queue.
        EXPECT_TRUE(PostThreadMessageA(worker.load(), WM_USER + 50, 0, 0));
        EXPECT_TRUE(PostThreadMessageA(worker.load(), WTM_STOP, 0, 0));
    };
    dir.write("big.bin", "the version before");
    const Outcome aborted = fetch(server.url("/big.bin"), dir.file("big.bin"), [] {
        MSG msg;
        return PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) ? msg.message : 0u;
    });
    receiver.onEvent = nullptr;

    EXPECT_EQ(aborted.status, DL_ABORTED);
    EXPECT_EQ(aborted.abortCode, 1025u);
    EXPECT_EQ(leftInQueue, WM_USER + 50u);
    const DWORD present = aborted.events.back().bytesDone;
    EXPECT_GT(present, 0u);
    EXPECT_LT(present, body.size());
    EXPECT_EQ(sizeOf(dir.file("big.bin.~~i")), present);
    EXPECT_TRUE(dir.exists("big.bin.~~s"));
    EXPECT_EQ(dir.read("big.bin"), "the version before");

    const Outcome resumed = fetch(server.url("/big.bin"), dir.file("big.bin"));
    EXPECT_EQ(resumed.status, DL_COMPLETED);
    EXPECT_EQ(gets().back().range, "bytes=" + std::to_string(present) + "-");
    EXPECT_EQ(resumed.events.front().bytesDone, present);
    EXPECT_TRUE(dir.read("big.bin") == body) << "resumed file differs from the server's";
}

// No data flows, so only libcurl's progress callback can see the stop.
TEST_F(FileTransferTest, StalledTransferAbortsOnAStopMessage) {
    const std::string body = pattern(40000, 10);
    server.serve("/stalled.bin", body, {.stallAfter = 0});
    const std::string target = dir.file("stalled.bin");

    FileTransfer transfer(&owner, 1);
    DownloadRequest* request = receiver.makeRequest(TAG);
    request->transfer = &transfer;
    transfer.addRequest(request);
    transfer.setup(server.url("/stalled.bin"), target);
    WorkerRun run([&](DWORD* abortCode) { return transfer.run(abortCode); });
    ASSERT_TRUE(transfertest::pumpUntil([&] { return !gets().empty(); }));
    EXPECT_TRUE(PostThreadMessageA(run.threadId(), WTM_STOP, 0, 0));
    EXPECT_EQ(run.finish(), DL_ABORTED);
    EXPECT_EQ(run.abortCode(), 1025u);

    const std::vector<Event>& events = receiver.events();
    expectWellFormed(events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.back().status, DL_ABORTED);
    EXPECT_EQ(events.back().bytesDone, 0u);
    EXPECT_FALSE(dir.exists("stalled.bin.~~s")) << "nothing arrived: nothing to resume";
    EXPECT_TRUE(dir.exists("stalled.bin.~~i"));
    EXPECT_LT(owner.onlyRemovalOf(&transfer), events.back().sequence);
}

// A process killed mid-body leaves only what reached the disk; a new transfer
// must resume from exactly that and produce the server's file.
TEST_F(FileTransferTest, TransferKilledInAChildProcessIsResumedByTheNextOne) {
    const std::string body = pattern(300000, 11);
    const std::size_t before = 70000;
    server.serve("/killed.bin", body, {.stallAfter = before});
    const std::string target = dir.file("killed.bin");
    const std::string url = server.url("/killed.bin");
    dir.write("killed.bin", "the version before");
    killMidBody(url, target, before);
    EXPECT_EQ(dir.read("killed.bin"), "the version before");

    server.serve("/killed.bin", body);
    const Outcome resumed = fetch(url, target);
    EXPECT_EQ(resumed.status, DL_COMPLETED);
    EXPECT_EQ(gets().back().range, "bytes=" + std::to_string(before) + "-");
    EXPECT_TRUE(dir.read("killed.bin") == body) << "resumed file differs from the server's";
}

// The size file is written only once a body is worth resuming. A size file
// left from an earlier attempt must not survive the start of a new one: a
// process killed early would leave it beside data it does not describe.
TEST_F(FileTransferTest, AnEarlyKillLeavesNoSizeFileToResumeFrom) {
    const std::string body = pattern(300000, 12);
    const std::size_t before = 30000;  // well short of what earns a size file
    server.serve("/early.bin", body, {.stallAfter = before});
    const std::string target = dir.file("early.bin");
    const std::string url = server.url("/early.bin");
    dir.write("early.bin.~~s", littleEndian(static_cast<DWORD>(body.size())));
    killMidBody(url, target, before);
    EXPECT_FALSE(dir.exists("early.bin.~~s"));

    server.serve("/early.bin", body);
    const Outcome fetched = fetch(url, target);
    EXPECT_EQ(fetched.status, DL_COMPLETED);
    EXPECT_EQ(gets().back().range, "") << "started again from byte 0";
    EXPECT_TRUE(dir.read("early.bin") == body);
}

// ---------------------------------------------------------------- old or new, never missing

// Regression: the target was deleted when a transfer began, so every
// unfinished transfer left the installation without the file, and a short
// or corrupted body was installed as if it were the release's file.
TEST_F(FileTransferTest, TheTargetStaysUntilAVerifiedReplacementIsComplete) {
    const std::string body = pattern(60000, 21);
    struct Case {
        const char* name;
        ServeOptions options;
        std::optional<DWORD> checksum;
        LONG errorCode;
        bool dataFileKept;
        bool sizeFileKept;  // only beside data a resume can build on
    };
    const Case cases[] = {
        {"GET answered 500", {.getStatus = 500}, {}, 500, false, false},
        {"connection dropped mid-body", {.dropAfter = 20000}, {}, CURLE_PARTIAL_FILE, true, true},
        {"body that fails its checksum", {}, checksumOf(body) + 1, DL_ERROR_CHECKSUM, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "kept" + std::to_string(++n) + ".bin";
        server.serve("/" + name, body, c.options);
        dir.write(name, "the version before");
        expectedChecksum = c.checksum;
        const Outcome outcome = fetch(server.url("/" + name), dir.file(name));
        EXPECT_EQ(outcome.status, DL_FAILED);
        EXPECT_EQ(outcome.events.back().errorCode, c.errorCode);
        EXPECT_EQ(dir.read(name), "the version before");
        EXPECT_EQ(dir.exists(name + ".~~i"), c.dataFileKept);
        EXPECT_EQ(dir.exists(name + ".~~s"), c.sizeFileKept);
    }

    // With the right checksum the same body replaces the target.
    server.serve("/kept1.bin", body);
    expectedChecksum = checksumOf(body);
    EXPECT_EQ(fetch(server.url("/kept1.bin"), dir.file("kept1.bin")).status, DL_COMPLETED);
    EXPECT_TRUE(dir.read("kept1.bin") == body);
}

// Partial data of an older version of the same size passes the resume test.
// The server tells it apart through If-Range and sends the whole new file;
// where it cannot (the partial data itself went bad, under the server's
// own validator), the checksum of the whole catches it, and the next
// attempt fetches the file whole. A mixed file is never installed.
TEST_F(FileTransferTest, ResumeFromAnOlderVersionOfTheSameSizeIsCaught) {
    const std::string older = pattern(80000, 22);
    const std::string newer = pattern(80000, 23);
    struct Case {
        const char* name;
        std::string validator;  // recorded with the partial data
        DownloadStatus first;
    };
    const Case cases[] = {
        {"partial data of the older file", HttpTestServer::etagOf(older), DL_COMPLETED},
        {"partial data gone bad under the file's own validator", HttpTestServer::etagOf(newer),
         DL_FAILED},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "version" + std::to_string(++n) + ".bin";
        server.serve("/" + name, newer);
        dir.write(name, older);
        dir.write(name + ".~~i", older.substr(0, 30000));
        expectedChecksum = checksumOf(newer);
        dir.write(name + ".~~s",
                  sizeFile(80000, c.validator,
                           FileTransfer::resumeIdentity(expectedChecksum, std::nullopt)));

        const Outcome mixed = fetch(server.url("/" + name), dir.file(name));
        EXPECT_EQ(gets().back().range, "bytes=30000-");
        EXPECT_EQ(gets().back().ifRange, c.validator);
        EXPECT_EQ(mixed.status, c.first);
        if (c.first == DL_COMPLETED) {
            EXPECT_TRUE(dir.read(name) == newer);
            continue;
        }
        EXPECT_EQ(mixed.events.back().errorCode, DL_ERROR_CHECKSUM);
        EXPECT_TRUE(dir.read(name) == older);
        EXPECT_FALSE(dir.exists(name + ".~~i"));

        const Outcome whole = fetch(server.url("/" + name), dir.file(name));
        EXPECT_EQ(gets().back().range, "");
        EXPECT_EQ(whole.status, DL_COMPLETED);
        EXPECT_TRUE(dir.read(name) == newer);
    }
}

// A server that gives no validator cannot be asked whether its file is
// still the one a partial download came from: nothing is resumed from it.
TEST_F(FileTransferTest, NothingIsResumedFromAServerWithoutValidators) {
    const std::string body = pattern(300000, 27);
    server.serve("/plain.bin", body, {.dropAfter = 200000, .faultyGets = 1, .validators = false});
    const Outcome cut = fetch(server.url("/plain.bin"), dir.file("plain.bin"));
    EXPECT_EQ(cut.status, DL_FAILED);
    EXPECT_FALSE(dir.exists("plain.bin.~~s"));

    const Outcome again = fetch(server.url("/plain.bin"), dir.file("plain.bin"));
    EXPECT_EQ(again.status, DL_COMPLETED);
    EXPECT_EQ(gets().back().range, "") << "fetched whole again";
    EXPECT_TRUE(dir.read("plain.bin") == body);
}

// A body rewritten from byte 0 (the server ignored the range) is summed
// from byte 0 as well.
TEST_F(FileTransferTest, ChecksumRestartsWhenTheRangeIsIgnored) {
    const std::string body = pattern(50000, 24);
    server.serve("/norange.bin", body, {.range = RangeMode::Ignore});
    dir.write("norange.bin.~~i", pattern(10000, 99));
    expectedChecksum = checksumOf(body);
    dir.write("norange.bin.~~s",
              sizeFile(50000, HttpTestServer::etagOf(body),
                       FileTransfer::resumeIdentity(expectedChecksum, std::nullopt)));
    const Outcome outcome = fetch(server.url("/norange.bin"), dir.file("norange.bin"));
    EXPECT_EQ(outcome.status, DL_COMPLETED);
    EXPECT_TRUE(dir.read("norange.bin") == body);
}

// A signed list's SHA-256 is checked like the checksum: a body whose 32-bit
// sum is right but whose hash is not (a sum is easy to forge) is never
// installed; a resumed body is hashed from byte 0.
TEST_F(FileTransferTest, TheExpectedHashIsCheckedOverTheWholeFile) {
    const std::string body = pattern(90000, 26);
    const auto digestOf = [](const std::string& bytes) {
        Sha256 hash;
        hash.add(bytes.data(), bytes.size());
        return hash.finish();
    };
    struct Case {
        const char* name;
        std::string partial;  // a data file from an earlier attempt
        Sha256::Digest hash;
        DownloadStatus status;
    };
    const Case cases[] = {
        {"right hash", "", digestOf(body), DL_COMPLETED},
        {"hash of other bytes", "", digestOf(body + "x"), DL_FAILED},
        {"right hash, resumed", body.substr(0, 70000), digestOf(body), DL_COMPLETED},
        {"hash of other bytes, resumed", body.substr(0, 70000), digestOf("x"), DL_FAILED},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "hashed" + std::to_string(++n) + ".bin";
        server.serve("/" + name, body);
        dir.write(name, "the version before");
        if (!c.partial.empty()) {
            dir.write(name + ".~~i", c.partial);
            dir.write(name + ".~~s",
                      sizeFile(static_cast<DWORD>(body.size()), HttpTestServer::etagOf(body),
                               FileTransfer::resumeIdentity(std::nullopt, c.hash)));
        }
        expectedChecksum = checksumOf(body);
        configure = [&](FileTransfer& t) { t.setExpectedHash(c.hash); };
        const Outcome outcome = fetch(server.url("/" + name), dir.file(name));
        if (!c.partial.empty()) {
            EXPECT_EQ(gets().back().range, "bytes=70000-");
        }
        EXPECT_EQ(outcome.status, c.status);
        if (c.status == DL_COMPLETED) {
            EXPECT_TRUE(dir.read(name) == body);
        } else {
            EXPECT_EQ(outcome.events.back().errorCode, DL_ERROR_CHECKSUM);
            EXPECT_EQ(dir.read(name), "the version before");
            EXPECT_FALSE(dir.exists(name + ".~~i"));
        }
    }
}

// Regression: an updated varo.exe came out as -rw-r--r-- and the hall could
// no longer start. A replaced file keeps its permission bits; a new program
// is executable, any other new file is not.
TEST_F(FileTransferTest, ReplacedFilesKeepTheirModeAndNewProgramsRun) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct Case {
        const char* name;
        int oldMode;  // -1: no old file
        mode_t mode;
    };
    const Case cases[] = {
        {"hall.exe", 0750, 0750},
        {"notes.txt", 0600, 0600},
        // Regression: a read-only target came out 0644.
        {"tool.exe", 0444, 0444},
        {"fresh.exe", -1, 0755 & ~mask},
        {"FRESH2.EXE", -1, 0755 & ~mask},
        {"fresh.txt", -1, 0644 & ~mask},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = pattern(3000, 25);
        server.serve(std::string("/") + c.name, body);
        if (c.oldMode >= 0) {
            dir.write(c.name, "old");
            fs::permissions(dir.file(c.name), static_cast<fs::perms>(c.oldMode));
        }
        EXPECT_EQ(fetch(server.url(std::string("/") + c.name), dir.file(c.name)).status,
                  DL_COMPLETED);
        struct stat status {};
        ASSERT_EQ(::stat(dir.file(c.name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.mode);
        EXPECT_TRUE(dir.read(c.name) == body);
    }
}

// ---------------------------------------------------------------- paths and modes

TEST_F(FileTransferTest, TargetDirectoriesAreCreatedAndTheCaseKept) {
    const std::string body = pattern(5000, 12);
    server.serve("/nested.bin", body);
    struct Case {
        const char* name;
        char separator;
        const char* relative;
    };
    const Case cases[] = {
        {"slashes", '/', "One/Two/Three/Data.BIN"},
        {"backslashes", '\\', "Four\\Five\\Six\\Data.BIN"},
        {"mixed", 0, "Seven/Eight\\Nine/Data.BIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string target = dir.path() + "/" + c.relative;
        if (c.separator != 0)
            for (char& ch : target)
                if (ch == '/' || ch == '\\') ch = c.separator;
        const Outcome outcome = fetch(server.url("/nested.bin"), target);
        EXPECT_EQ(outcome.status, DL_COMPLETED);
        EXPECT_EQ(dir.read(c.relative), body);
        std::string lower = dir.file(c.relative);
        for (char& ch : lower)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        EXPECT_FALSE(fs::exists(lower)) << "the file must keep the case it was given";
    }
}

TEST(EnsureDirectoryTest, CreatesEveryMissingLevel) {
    fixtures::TempDir dir;
    const struct {
        std::string path;
        const char* directory;
    } cases[] = {
        {dir.path() + "/a/b/c/file.txt", "a/b/c"},
        {dir.path() + "\\d\\e\\file.txt", "d/e"},
        {dir.path() + "/f\\G/", "f/G"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ensureDirectory(c.path);
        EXPECT_TRUE(fs::is_directory(dir.file(c.directory)));
    }
    EXPECT_FALSE(fs::exists(dir.file("a/b/c/file.txt")));
}

TEST_F(FileTransferTest, MemoryModeKeepsTheBody) {
    const std::string body = pattern(30000, 13);
    server.serve("/report", body);
    FileTransfer* kept = nullptr;
    std::string memory;
    {
        FileTransfer transfer(&owner, 0);
        DownloadRequest* request = receiver.makeRequest(TAG);
        request->transfer = &transfer;
        transfer.addRequest(request);
        transfer.setup(server.url("/report"), "");
        WorkerRun run([&](DWORD* abortCode) { return transfer.run(abortCode); });
        EXPECT_EQ(run.finish(), DL_COMPLETED);
        memory = transfer.getMemoryBody();
        kept = &transfer;
        EXPECT_LT(owner.onlyRemovalOf(kept), receiver.events().back().sequence);
    }
    expectWellFormed(receiver.events());
    EXPECT_EQ(memory, body);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(receiver.events().front().fileSize, 1u);
    EXPECT_EQ(receiver.events().back().status, DL_COMPLETED);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---------------------------------------------------------------- hostile servers

// Regression: answers kept in memory had no cap, so an endless report answer
// exhausted memory within seconds. The answer is cut at its limit and the
// request ends as if the server had ended it.
TEST_F(FileTransferTest, AnEndlessAnswerInMemoryIsCutAndEndsNormally) {
    server.serve("/report", pattern(10000, 40), {.endless = true});
    FileTransfer transfer(&owner, 0);
    transfer.setup(server.url("/report"), "");
    WorkerRun run([&](DWORD* abortCode) { return transfer.run(abortCode); });
    EXPECT_EQ(run.finish(), DL_COMPLETED);
    EXPECT_EQ(transfer.getMemoryBody().size(), MEMORY_BODY_LIMIT);
}

// Regression: a body of no stated length grew without bound, and across
// attempts (a lying 206 resumed from the junk of the last one). Past the
// ceiling the body is refused and its data discarded; data already past
// the ceiling is never resumed.
TEST_F(FileTransferTest, ABodyOfNoStatedLengthStopsAtTheCeiling) {
    constexpr std::uint64_t ceiling = 100000;
    configure = [](FileTransfer& t) { t.setSizeLimit(ceiling); };
    struct Case {
        const char* name;
        std::size_t partial;  // bytes of an earlier attempt; 0: none
        const char* range;    // what the first GET asks for
    };
    const Case cases[] = {
        {"endless body", 0, ""},
        {"earlier data past the ceiling", 200000, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "endless" + std::to_string(++n) + ".bin";
        server.serve("/" + name, pattern(7000, 41), {.endless = true});
        dir.write(name, "the version before");
        if (c.partial != 0) {
            dir.write(name + ".~~i", pattern(c.partial, 42));
            dir.write(name + ".~~s",
                      sizeFile(0xFFFFFFFFu, HttpTestServer::etagOf(pattern(7000, 41))));
        }
        const Outcome outcome = fetch(server.url("/" + name), dir.file(name));
        EXPECT_EQ(outcome.status, DL_FAILED);
        EXPECT_EQ(outcome.events.back().errorCode, DL_ERROR_ANSWER);
        EXPECT_EQ(gets().back().range, c.range);
        EXPECT_LE(outcome.events[outcome.events.size() - 2].bytesDone, ceiling);
        EXPECT_FALSE(dir.exists(name + ".~~i"));
        EXPECT_FALSE(dir.exists(name + ".~~s"));
        EXPECT_EQ(dir.read(name), "the version before");
    }
}

// A stated length past the ceiling fails at the answer's head, before any
// file is touched.
TEST_F(FileTransferTest, AStatedLengthPastTheCeilingIsRefusedAtOnce) {
    server.serve("/huge.bin", pattern(5000, 43), {.getLength = 1u << 30});
    configure = [](FileTransfer& t) { t.setSizeLimit(1u << 20); };
    const Outcome outcome = fetch(server.url("/huge.bin"), dir.file("huge.bin"));
    EXPECT_EQ(outcome.status, DL_FAILED);
    EXPECT_EQ(outcome.events.back().errorCode, DL_ERROR_ANSWER);
    EXPECT_EQ(first(outcome, DL_STARTED), nullptr);
    EXPECT_EQ(gets().size(), 1u);
    EXPECT_FALSE(dir.exists("huge.bin.~~i"));
}

// Regression: redirects were followed without limit and to any protocol, and
// any address was fetched, file:// and gopher:// included. HTTP and HTTPS
// only, at most ten redirects.
TEST_F(FileTransferTest, OnlyHttpAndAFewRedirectsAreFollowed) {
    HttpTestServer elsewhere;
    elsewhere.serve("/x", "not for you");
    server.serve("/loop", "", {.redirectTo = "/loop"});
    server.serve("/to-ftp", "",
                 {.redirectTo = "ftp://127.0.0.1:" + std::to_string(elsewhere.port()) + "/x"});
    server.serve("/to-http", "", {.redirectTo = elsewhere.url("/x")});
    struct Case {
        const char* name;
        std::string url;
        DownloadStatus status;
        LONG errorCode;
    };
    const Case cases[] = {
        {"redirect loop", server.url("/loop"), DL_FAILED, CURLE_TOO_MANY_REDIRECTS},
        {"redirect to ftp", server.url("/to-ftp"), DL_FAILED, CURLE_UNSUPPORTED_PROTOCOL},
        {"file address", "file:///etc/hostname", DL_FAILED, CURLE_UNSUPPORTED_PROTOCOL},
        {"gopher address", "gopher://127.0.0.1:" + std::to_string(elsewhere.port()) + "/_hello",
         DL_FAILED, CURLE_UNSUPPORTED_PROTOCOL},
        {"redirect to http", server.url("/to-http"), DL_COMPLETED, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "proto" + std::to_string(++n) + ".bin";
        const Outcome outcome = fetch(c.url, dir.file(name));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.events.back().errorCode, c.errorCode);
    }
    // One request and ten follow-ups for the loop; nothing but the HTTP
    // redirect ever reached the other server.
    const auto requests = server.requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const HttpRequest& r) { return r.path == "/loop"; }),
              11);
    EXPECT_EQ(elsewhere.requests().size(), 1u);  // the GET the HTTP redirect led to
    EXPECT_EQ(dir.read("proto5.bin"), "not for you");
}

// Regression: a 30-second limit on every whole request cut an honest slow
// server off at every attempt, so a large file never arrived. A listed file
// has only the stall limit: slow is fine, stalled ends the attempt.
TEST_F(FileTransferTest, SlowTransfersGoOnAndStalledOnesEnd) {
    ShortTimings timings(
        {.requestSeconds = 1, .connectSeconds = 5, .stallSeconds = 1, .stallBytesPerSecond = 1024});
    const std::string body = pattern(60000, 44);
    // About three seconds at 20 KB/s, with no ranges to resume from.
    server.serve("/slow.bin", body, {.range = RangeMode::Ignore, .bytesPerSecond = 20000});
    server.serve("/stalled.bin", body, {.stallAfter = 1000});
    struct Case {
        const char* name;
        const char* path;
        bool stallLimit;  // as the download manager sets it for listed files
        DownloadStatus status;
        LONG errorCode;
    };
    const Case cases[] = {
        {"slow, whole-request limit", "/slow.bin", false, DL_FAILED, CURLE_OPERATION_TIMEDOUT},
        {"slow, stall limit", "/slow.bin", true, DL_COMPLETED, 0},
        {"stalled, stall limit", "/stalled.bin", true, DL_FAILED, CURLE_OPERATION_TIMEDOUT},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure = [&](FileTransfer& t) {
            if (c.stallLimit) t.setStallLimit();
        };
        const std::string name = "pace" + std::to_string(++n) + ".bin";
        const Outcome outcome = fetch(server.url(c.path), dir.file(name));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.events.back().errorCode, c.errorCode);
        if (c.status == DL_COMPLETED) {
            EXPECT_TRUE(dir.read(name) == body);
        }
    }
    server.releaseStalls();
}

}  // namespace
