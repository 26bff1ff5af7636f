// Patches against the scripted test server: the bar counts the new file's
// bytes in place and ends full, every answer a patch cannot use ends in the
// whole download within the same attempt, and a file that is not the
// list's is never installed, patched or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/HttpTestServer.h"
#include "fixtures/TempDir.h"
#include "fixtures/Watchdog.h"
#include "support/TransferSupport.h"
#include "transfer/ChunkMap.h"
#include "transfer/FileTransfer.h"
#include "transfer/Sha256.h"

namespace {

using namespace std::chrono_literals;
using fixtures::HttpRequest;
using fixtures::HttpTestServer;
using fixtures::RangeMode;
using fixtures::ServeOptions;
using transfertest::Event;
using transfertest::pattern;
using transfertest::Receiver;
using transfertest::WorkerRun;
namespace fs = std::filesystem;

constexpr std::size_t PACK = 6 << 20;

const std::string& version1() {
    static const std::string bytes = pattern(PACK, 31);
    return bytes;
}

// Three edits, well apart: 20 KB overwritten, 20 KB inserted, 20 KB removed.
const std::string& version2() {
    static const std::string bytes = [] {
        std::string edited = version1();
        const std::string edit = pattern(20000, 32);
        edited.erase(5 << 20, 20000);
        edited.insert(3 << 20, edit);
        edited.replace(1 << 20, edit.size(), edit);
        return edited;
    }();
    return bytes;
}

std::string mapOf(const std::string& bytes) {
    chunks::ChunkList list;
    list.add(bytes.data(), bytes.size());
    return chunks::writeMap(bytes.size(), list.finish());
}

struct Result {
    DownloadStatus status = DL_FAILED;
    std::vector<Event> events;
    PatchFallback fallback = PatchFallback::NONE;
    long httpStatus = 0;
};

class FilePatchTest : public ::testing::Test {
protected:
    void SetUp() override { dir.write("pack.pak", version1()); }

    // Serves the pack (`served`, scripted by `options`) and the map of
    // version2, and runs one transfer of the pack that may patch.
    Result patch(const std::string& served, ServeOptions options = {},
                 const std::string& listHashOf = version2()) {
        const std::string map = mapOf(version2());
        server.serve("/pack.pak", served, options);
        server.serve("/maps/pack", map);
        Result result;
        receiver.onEvent = [&](DownloadRequest* request, DownloadStatus status) {
            if (!transfertest::isFinal(status)) return;
            result.fallback = request->transfer->patchFallback();
            result.httpStatus = request->transfer->getHttpStatus();
        };
        const std::size_t before = receiver.events().size();
        {
            FileTransfer transfer(nullptr, 0);
            DownloadRequest* request = receiver.makeRequest(1);
            request->transfer = &transfer;
            transfer.addRequest(request);
            transfer.setup(server.url("/pack.pak"), target());
            transfer.setStallLimit();
            transfer.setExpectedHash(Sha256::of(listHashOf.data(), listHashOf.size()));
            transfer.setExpectedSize(static_cast<DWORD>(version2().size()));
            transfer.setPatchMap(server.url("/maps/pack"), Sha256::of(map.data(), map.size()));
            WorkerRun run([&](DWORD* abortCode) { return transfer.run(abortCode); });
            result.status = run.finish();
        }
        result.events.assign(receiver.events().begin() + before, receiver.events().end());
        receiver.onEvent = nullptr;
        return result;
    }

    std::string target() const { return dir.file("pack.pak"); }
    std::vector<HttpRequest> packGets() const {
        std::vector<HttpRequest> selected;
        for (const HttpRequest& r : server.requests())
            if (r.method == "GET" && r.path == "/pack.pak") selected.push_back(r);
        return selected;
    }

    fixtures::Watchdog watchdog{120s, "FilePatchTest"};
    fixtures::TempDir dir;
    HttpTestServer server;
    Receiver receiver;
};

TEST_F(FilePatchTest, TheBarCountsTheNewFilesBytesInPlaceAndEndsFull) {
    const Result result = patch(version2());
    ASSERT_EQ(result.status, DL_COMPLETED);
    EXPECT_EQ(result.fallback, PatchFallback::NONE);
    EXPECT_TRUE(dir.read("pack.pak") == version2());
    EXPECT_FALSE(dir.exists("pack.pak.~~p"));
    const DWORD size = static_cast<DWORD>(version2().size());

    ASSERT_GE(result.events.size(), 2u);
    EXPECT_EQ(result.events.front().status, DL_STARTED);
    EXPECT_EQ(result.events.front().bytesDone, 0u);
    EXPECT_EQ(result.events.front().fileSize, size);
    DWORD done = 0;
    for (std::size_t i = 1; i + 1 < result.events.size(); ++i) {
        const Event& e = result.events[i];
        ASSERT_EQ(e.status, DL_PROGRESS);
        EXPECT_EQ(e.bytesDone, done + e.chunkBytes) << "progress adds up";
        EXPECT_LE(e.bytesDone, size) << "never ahead of the file";
        done = e.bytesDone;
    }
    EXPECT_EQ(result.events.back().status, DL_COMPLETED);
    EXPECT_EQ(result.events.back().bytesDone, size);

    // Only ranges, each a closed one, far less than the file.
    const auto gets = packGets();
    ASSERT_FALSE(gets.empty());
    std::size_t asked = 0;
    for (const HttpRequest& get : gets) {
        ASSERT_EQ(get.range.rfind("bytes=", 0), 0u) << get.range;
        const std::size_t dash = get.range.find('-');
        asked +=
            std::stoul(get.range.substr(dash + 1)) - std::stoul(get.range.substr(6, dash - 6)) + 1;
        EXPECT_EQ(get.status, 206);
    }
    EXPECT_LT(asked, 3u * (2 * chunks::MAX_LENGTH + 20000));
    // After the first answer named the server's file, every range asks for
    // that file.
    for (std::size_t i = 1; i < gets.size(); ++i) EXPECT_FALSE(gets[i].ifRange.empty()) << i;
}

// A server a patch cannot use: the same attempt fetches the file whole, and
// says why.
TEST_F(FilePatchTest, AnAnswerAPatchCannotUseEndsInTheWholeFile) {
    struct Case {
        const char* name;
        ServeOptions options;
        PatchFallback why;
    };
    const Case cases[] = {
        {"the whole file for a range", {.range = RangeMode::Ignore}, PatchFallback::RANGE_REFUSED},
        {"a range from another offset",
         {.range = RangeMode::WrongOffset, .wrongOffset = 4096, .faultyGets = 1},
         PatchFallback::RANGE_REFUSED},
        {"a range of a file of another length",
         {.rangeTotal = PACK + 1},
         PatchFallback::RANGE_REFUSED},
        {"a range cut short", {.dropAfter = 1000, .faultyGets = 1}, PatchFallback::RANGE_REFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("pack.pak", version1());
        const std::size_t before = packGets().size();
        const Result result = patch(version2(), c.options);
        EXPECT_EQ(result.status, DL_COMPLETED);
        EXPECT_EQ(result.fallback, c.why);
        EXPECT_TRUE(dir.read("pack.pak") == version2());
        EXPECT_FALSE(dir.exists("pack.pak.~~p"));
        // One request for the whole file (ranges still on their way when the
        // patch was given up may be recorded after it).
        const auto gets = packGets();
        ASSERT_GT(gets.size(), before);
        EXPECT_EQ(std::count_if(gets.begin() + static_cast<std::ptrdiff_t>(before), gets.end(),
                                [](const HttpRequest& get) { return get.range.empty(); }),
                  1);
        // The bar started again for the whole file, and ended full.
        EXPECT_EQ(result.events.back().bytesDone, version2().size());
    }
}

// A link planted under the patch file's name is never written through: the
// patch makes its file anew.
TEST_F(FilePatchTest, ALinkNamedLikeThePatchFileIsNeverWrittenThrough) {
    fixtures::TempDir outside;
    for (const bool hardLink : {false, true}) {
        SCOPED_TRACE(hardLink ? "second name" : "symbolic link");
        dir.write("pack.pak", version1());
        const std::string victim = outside.file(hardLink ? "hard" : "soft");
        outside.write(hardLink ? "hard" : "soft", "not the launcher's");
        fs::permissions(victim, fs::perms::owner_read | fs::perms::group_read);
        if (hardLink)
            fs::create_hard_link(victim, dir.file("pack.pak.~~p"));
        else
            fs::create_symlink(victim, dir.file("pack.pak.~~p"));

        const Result result = patch(version2());
        EXPECT_EQ(result.status, DL_COMPLETED);
        EXPECT_EQ(result.fallback, PatchFallback::NONE);
        EXPECT_TRUE(dir.read("pack.pak") == version2());
        EXPECT_EQ(outside.read(hardLink ? "hard" : "soft"), "not the launcher's");
        EXPECT_EQ(fs::status(victim).permissions(), fs::perms::owner_read | fs::perms::group_read);
        EXPECT_FALSE(fs::is_symlink(dir.file("pack.pak")));
    }
}

// A range the server fails is a failed attempt like any other (the retry
// rules decide what follows), not a reason to fetch the file whole; the old
// file stays and the patch file goes.
TEST_F(FilePatchTest, ARangeTheServerFailsIsAFailedAttempt) {
    const Result result = patch(version2(), {.getStatus = 503});
    EXPECT_EQ(result.status, DL_FAILED);
    EXPECT_EQ(result.events.back().errorCode, 503);
    EXPECT_EQ(result.httpStatus, 503);
    EXPECT_EQ(result.fallback, PatchFallback::NONE);
    EXPECT_EQ(packGets().size(), 1u);
    EXPECT_TRUE(dir.read("pack.pak") == version1());
    EXPECT_FALSE(dir.exists("pack.pak.~~p"));
}

// A server whose bytes are not what the map and the list say: nothing of
// it is installed, patched or whole; the old file stays.
TEST_F(FilePatchTest, AFileThatIsNotTheListsIsNeverInstalled) {
    std::string other = version2();
    other[(1 << 20) + 100] ^= 1;  // inside the chunk of the first edit
    struct Case {
        const char* name;
        std::string served;
        std::string listed;
        PatchFallback why;
    };
    const Case cases[] = {
        {"a changed chunk", other, version2(), PatchFallback::RANGE_MISMATCH},
        {"a list hash that the map's file does not have", version2(), other,
         PatchFallback::RESULT_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = patch(c.served, {}, c.listed);
        EXPECT_EQ(result.status, DL_FAILED);
        EXPECT_EQ(result.events.back().errorCode, DL_ERROR_CHECKSUM);
        EXPECT_EQ(result.fallback, c.why);
        EXPECT_TRUE(dir.read("pack.pak") == version1());
        EXPECT_FALSE(dir.exists("pack.pak.~~p"));
    }
}

}  // namespace
