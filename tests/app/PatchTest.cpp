// Whole-program runs against stock nginx (its access log the witness of
// what it sent): a large file changed in a few places is patched from the
// chunks the installation has, and every way a patch cannot work ends in
// the whole, correct file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/NginxServer.h"
#include "fixtures/Subprocess.h"
#include "fixtures/TempDir.h"
#include "fixtures/Watchdog.h"
#include "support/LauncherHarness.h"
#include "update/UpdateRun.h"

using apptest::contains;
using apptest::exitStatusOf;
using apptest::Installation;
using apptest::NginxRelease;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t PACK_SIZE = 16 << 20;
constexpr std::size_t EDIT_SIZE = 16 << 10;

const std::string& packVersion1() {
    static const std::string pack = apptest::sampleBytes(PACK_SIZE, 21);
    return pack;
}

// Ten edits: five overwrite 16 KiB in place, five insert 16 KiB, 1.5 MiB
// apart, except the last two, which are 32 KiB apart (one request).
std::string packVersion2() {
    std::string pack = packVersion1();
    const std::string edit = apptest::sampleBytes(EDIT_SIZE, 22);
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < 9; ++i) at.push_back((i + 1) * (3 << 19));
    at.push_back(at.back() + (32 << 10));
    // From the end, so that each position is one of the first version.
    for (std::size_t i = at.size(); i-- > 0;) {
        if (i % 2 == 0)
            pack.replace(at[i], EDIT_SIZE, edit);
        else
            pack.insert(at[i], edit);
    }
    return pack;
}

long long bodyBytes(const std::vector<fixtures::NginxRequest>& requests) {
    long long total = 0;
    for (const auto& request : requests) total += request.bodyBytes;
    return total;
}

std::string mapTarget(NginxRelease& release) {
    for (const auto& entry : fs::directory_iterator(release.root().file("update.maps")))
        return "/update.maps/" + entry.path().filename().string();
    return "";
}

TEST(Patch, AChangedPackIsBuiltFromTheChunksTheInstallationHas) {
    fixtures::Watchdog watchdog(240s, "patch");
    const std::string version2 = packVersion2();
    NginxRelease release;
    release.root().write("hall/pack.pak", version2);
    release.root().write("readme.txt", "welcome\n");
    ASSERT_TRUE(release.writeList());
    Installation install;
    release.writeHosts(install);
    install.dir().write("hall/pack.pak", packVersion1());
    install.dir().write("readme.txt", "welcome\n");
    install.dir().write("data/install.ins", "2");

    const auto result = install.run();
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
    EXPECT_TRUE(install.file("hall/pack.pak") == version2);
    EXPECT_FALSE(install.exists("hall/pack.pak.~~p"));

    const auto ranges = release.gets("/hall/pack.pak");
    // One request per edit, the two close ones together; each exactly a
    // range, none the whole file.
    EXPECT_EQ(ranges.size(), 9u);
    for (const auto& request : ranges) {
        EXPECT_EQ(request.status, 206);
        EXPECT_FALSE(request.range.empty());
    }
    // Everything nginx sent in the run: list, map and ranges. An edit costs
    // at most the two chunks around it (128 KiB each at most) besides
    // itself.
    const long long sent = bodyBytes(release.requests());
    EXPECT_LT(sent, 10 * (2 * 128 * 1024 + static_cast<long long>(EDIT_SIZE)) + 64 * 1024)
        << "of a pack of " << version2.size();
    EXPECT_EQ(release.gets(mapTarget(release)).size(), 1u);
    EXPECT_EQ(install.exists("data/update.log") ? install.file("data/update.log") : "", "")
        << "no fallback";
}

// Every way a patch cannot work falls back to the whole file, in the same
// attempt, with one line in the log saying why.
TEST(Patch, EveryPatchThatCannotWorkEndsInTheWholeFile) {
    fixtures::Watchdog watchdog(300s, "patch fallbacks");
    const std::string version2 = packVersion2();
    struct Case {
        const char* name;
        std::string serverDirectives;
        bool spoilMap;
        std::string installed;
        const char* reason;
    };
    const Case cases[] = {
        {"a server that answers ranges with the whole file", "max_ranges 0;", false, packVersion1(),
         "范围请求不可用"},
        {"a map that fails its hash", "", true, packVersion1(), "块表无效"},
        {"an installed file with nothing in common", "", false, apptest::sampleBytes(PACK_SIZE, 23),
         "没有相同部分"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NginxRelease release({.serverDirectives = c.serverDirectives});
        release.root().write("hall/pack.pak", version2);
        ASSERT_TRUE(release.writeList());
        if (c.spoilMap) {
            const std::string map = mapTarget(release).substr(1);
            std::string bytes = release.root().read(map);
            bytes[bytes.size() / 2] ^= 1;
            release.root().write(map, bytes);
        }
        Installation install;
        release.writeHosts(install);
        install.dir().write("hall/pack.pak", c.installed);
        install.dir().write("data/install.ins", "2");

        const auto result = install.run();
        ASSERT_TRUE(result.exitStatus.has_value());
        EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
        EXPECT_TRUE(install.file("hall/pack.pak") == version2);
        const auto gets = release.gets("/hall/pack.pak");
        ASSERT_FALSE(gets.empty());
        EXPECT_EQ(gets.back().status, 200);
        EXPECT_TRUE(gets.back().range.empty()) << "the last request is for the whole file";
        const std::string log = apptest::utf8(install.file("data/update.log"));
        EXPECT_TRUE(contains(log, std::string("补丁改为整体下载[") + c.reason + "] " +
                                      release.url("/hall/pack.pak") + " -> "))
            << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

// A kill in the middle of a patch leaves the old file whole; the next start
// patches again and completes.
TEST(Patch, AKilledPatchLeavesTheOldFileAndTheNextStartCompletesIt) {
    fixtures::Watchdog watchdog(240s, "killed patch");
    // A version with 4 MiB new in its middle, fetched slowly.
    std::string version2 = packVersion1();
    version2.replace(PACK_SIZE / 2, 4 << 20, apptest::sampleBytes(4 << 20, 24));
    NginxRelease release({.serverDirectives = "limit_rate 1m;"});
    release.root().write("hall/pack.pak", version2);
    ASSERT_TRUE(release.writeList());
    Installation install;
    release.writeHosts(install);
    install.dir().write("hall/pack.pak", packVersion1());
    install.dir().write("data/install.ins", "2");

    {
        const auto launcher = install.start();
        // The patch file is there (the old file's chunks go in first), and
        // the 4 MiB range takes about four seconds.
        ASSERT_TRUE(fixtures::waitUntil([&] { return install.exists("hall/pack.pak.~~p"); }, 60s));
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(release.gets("/hall/pack.pak").empty()) << "the range was still on its way";
        launcher->signal(SIGKILL);
        ASSERT_TRUE(launcher->wait(10s).has_value());
    }
    EXPECT_TRUE(install.file("hall/pack.pak") == packVersion1()) << "the old file stays whole";

    const auto result = install.run();
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
    EXPECT_TRUE(install.file("hall/pack.pak") == version2);
    EXPECT_FALSE(install.exists("hall/pack.pak.~~p"));
    const std::size_t requests = release.gets("/hall/pack.pak").size();
    for (const auto& request : release.gets("/hall/pack.pak")) {
        EXPECT_FALSE(request.range.empty()) << "patched both times, never fetched whole";
    }

    // A patch file left beside a file that is up to date goes at the next
    // start, which fetches nothing.
    install.dir().write("hall/pack.pak.~~p", std::string(1 << 20, 'x'));
    const auto third = install.run();
    ASSERT_TRUE(third.exitStatus.has_value());
    EXPECT_EQ(*third.exitStatus, exitStatusOf(QUIT_START_HALL)) << third.err;
    EXPECT_FALSE(install.exists("hall/pack.pak.~~p"));
    EXPECT_EQ(release.gets("/hall/pack.pak").size(), requests);
}

}  // namespace
