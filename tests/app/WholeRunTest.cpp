// The built launcher.exe in a temporary installation, against the
// development update server, headless.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "fixtures/FileLock.h"
#include "fixtures/Watchdog.h"
#include "support/LauncherHarness.h"
#include "update/UpdateRun.h"

using apptest::contains;
using apptest::exitStatusOf;
using apptest::Installation;
using apptest::Release;

namespace {

const std::map<std::string, std::string>& sampleRelease() {
    static const std::map<std::string, std::string> files = {
        {"hall/game.dat", apptest::sampleBytes(300000, 1)},
        {"hall/rules.txt", "Mahjong, Go, Landlord.\n"},
        {"data/cards.pak", apptest::sampleBytes(70000, 2)},
        {"readme.txt", "welcome\n"},
    };
    return files;
}

TEST(WholeRun, FirstInstallationFetchesEverythingAndStartsTheHall) {
    Release release(sampleRelease());
    Installation install;
    install.writeHostsFor(release);

    const auto result = install.run();
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
    for (const auto& [path, content] : sampleRelease()) {
        EXPECT_EQ(install.file(path), content) << path;
        EXPECT_FALSE(install.exists(path + ".~~i")) << path;
        EXPECT_FALSE(install.exists(path + ".~~s")) << path;
    }
    EXPECT_EQ(release.reports(), (std::vector<std::string>{"10040", "10043"}));
    EXPECT_EQ(install.file("data/install.ins"), "2");
    EXPECT_EQ(install.file("data/update.log"), "");
    EXPECT_EQ(install.hallStart(), std::optional<std::string>("-\n"));
    EXPECT_TRUE(release.uploads().empty());
}

TEST(WholeRun, AnUpToDateInstallationDownloadsNothingAndReportsNothing) {
    Release release(sampleRelease());
    Installation install;
    install.writeHostsFor(release);
    for (const auto& [path, content] : sampleRelease()) install.dir().write(path, content);
    install.dir().write("data/install.ins", "2");

    const auto result = install.run();
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
    for (const auto& [path, content] : sampleRelease())
        EXPECT_EQ(release.gets("/" + path), 0) << path;
    EXPECT_EQ(release.gets("/update/hall/update.asp"), 1);
    EXPECT_TRUE(release.reports().empty());
    EXPECT_EQ(install.file("data/install.ins"), "2");
    EXPECT_EQ(install.hallStart(), std::optional<std::string>("-\n"));
}

// The up-to-date check runs on the pool; what it decides is what the
// synchronous check decided: only files that differ are fetched, a file in
// use by another process counts as up to date, an empty list fetches
// nothing, and every case ends with the hall.
TEST(WholeRun, TheCheckFetchesExactlyTheFilesThatDiffer) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> present;  // in the installation beforehand
        std::string locked;                          // held by another process
        std::vector<std::string> fetched;
    };
    const auto& files = sampleRelease();
    const Case cases[] = {
        {"a mix",
         {{"hall/game.dat", files.at("hall/game.dat")},
          {"hall/rules.txt", "an older version\n"},
          {"readme.txt", files.at("readme.txt")}},
         "",
         {"/data/cards.pak", "/hall/rules.txt"}},
        // Of the release's length, so that only reading it tells.
        {"a file in use",
         {{"hall/game.dat", files.at("hall/game.dat")},
          {"hall/rules.txt", "In use, and different!\n"},
          {"data/cards.pak", files.at("data/cards.pak")},
          {"readme.txt", files.at("readme.txt")}},
         "hall/rules.txt",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Release release(files);
        Installation install;
        install.writeHostsFor(release);
        install.dir().write("data/install.ins", "2");
        for (const auto& [path, content] : c.present) install.dir().write(path, content);
        std::unique_ptr<fixtures::FileLock> lock;
        if (!c.locked.empty()) {
            lock = std::make_unique<fixtures::FileLock>(install.dir().file(c.locked));
            ASSERT_TRUE(lock->held());
        }
        const auto result = install.run();
        ASSERT_TRUE(result.exitStatus.has_value());
        EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
        for (const auto& [path, content] : files) {
            const bool expected =
                std::find(c.fetched.begin(), c.fetched.end(), "/" + path) != c.fetched.end();
            EXPECT_EQ(release.gets("/" + path), expected ? 1 : 0) << path;
        }
        EXPECT_TRUE(release.reports().empty());
        EXPECT_EQ(install.hallStart(), std::optional<std::string>("-\n"));
    }

    // An empty list: nothing checked, nothing fetched, the hall all the same.
    Release release(files);
    release.root().write("update.files", apptest::ansi("[设置]\r\n远程地址=") + release.url("/") +
                                             apptest::ansi("\r\n数量=0\r\n"));
    Installation install;
    install.writeHostsFor(release);
    const auto result = install.run();
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
    for (const auto& [path, content] : files) EXPECT_EQ(release.gets("/" + path), 0) << path;
}

// One file whose every GET fails: 101 attempts, one log line, the partial
// report, the log uploaded, and the question answered Cancel (headless).
// A 404 is retried at once (a server error would be retried after a
// growing wait), so the hundred retries take little time.
TEST(WholeRun, AFileThatAlwaysFailsIsLoggedUploadedAndEndsTheLauncher) {
    Release release(sampleRelease(), {"--fail", "/hall/rules.txt", "--fail-status", "404"});
    Installation install;
    install.writeHostsFor(release);

    const auto result = install.run(std::chrono::seconds(240));
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_CLOSE)) << result.err;
    EXPECT_EQ(release.gets("/hall%5Crules.txt") + release.gets("/hall/rules.txt"), 101);
    EXPECT_EQ(release.reports(), (std::vector<std::string>{"10040", "10046"}));
    EXPECT_EQ(install.file("data/install.ins"), "1");

    const std::string log = install.file("data/update.log");
    ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    // [yyyy/mm/dd hh:mm:ss(mmm)] 下载文件失败[5][404] address -> target, CR LF
    EXPECT_EQ(log.front(), '[');
    EXPECT_TRUE(contains(apptest::utf8(log),
                         "] 下载文件失败[5][404] " + release.url("/hall/rules.txt") + " -> "))
        << apptest::utf8(log);
    EXPECT_TRUE(contains(log, "rules.txt\r\n"));

    const auto uploads = release.uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_TRUE(
        contains(uploads[0], "field=file filename=update.log size=" + std::to_string(log.size())))
        << uploads[0];
    EXPECT_TRUE(contains(uploads[1], "field=submit value=send")) << uploads[1];

    // The question, as the headless message box prints it.
    EXPECT_TRUE(contains(result.err, "更新失败")) << result.err;
    EXPECT_TRUE(contains(result.err, "①点击[确定]继续尝试更新")) << result.err;
    EXPECT_FALSE(install.hallStart().has_value());
    // The other files are in place.
    EXPECT_EQ(install.file("hall/game.dat"), sampleRelease().at("hall/game.dat"));
}

// A port nobody listens on.
int deadPort() {
    Release probe(std::map<std::string, std::string>{{"x", "y"}});
    return probe.port();  // the server is gone when probe goes
}

TEST(WholeRun, NoServerReachable) {
    const int port = deadPort();
    const std::string dead = "http://127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* name;
        bool earlierList;
        int expected;
    } cases[] = {
        {"an earlier update.files is used", true, QUIT_START_HALL},
        {"without one the run cannot start", false, QUIT_ABORT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Release release(sampleRelease());
        Installation install;
        install.writeHosts({{"服务器_0", dead + "/update/hall/update.asp"},
                            {"报表地址", release.url("/frmGameDownloadRecord.aspx?downCon=%d")}});
        if (c.earlierList) install.dir().write("update.files", release.root().read("update.files"));
        const auto result = install.run();
        ASSERT_TRUE(result.exitStatus.has_value());
        EXPECT_EQ(*result.exitStatus, exitStatusOf(c.expected)) << result.err;
        if (c.earlierList) {
            EXPECT_EQ(install.file("hall/game.dat"), sampleRelease().at("hall/game.dat"));
            EXPECT_EQ(release.reports(), (std::vector<std::string>{"10040", "10043"}));
        } else {
            EXPECT_TRUE(contains(result.err, "获取更新信息失败")) << result.err;
            EXPECT_TRUE(contains(result.err, "失败"));
            EXPECT_EQ(release.reports(), (std::vector<std::string>{"10040"}));
            EXPECT_FALSE(install.hallStart().has_value());
        }
    }
}

// Each file is one request (its size comes with its body): nginx's access
// log shows a first installation asking for every file once, by GET, and
// for nothing else but the list and the reports; an up-to-date run asks for
// no file at all.
TEST(WholeRun, EachFileIsOneRequest) {
    apptest::NginxRelease release;
    std::map<std::string, std::string> files;
    for (int i = 0; i < 12; ++i)
        files["hall/part" + std::to_string(i) + ".dat"] = apptest::sampleBytes(20000 + 997 * i, i);
    files["empty.txt"] = "";
    for (const auto& [path, content] : files) release.root().write(path, content);
    ASSERT_TRUE(release.writeList());
    Installation install;
    release.writeHosts(install);

    const auto first = install.run();
    ASSERT_TRUE(first.exitStatus.has_value());
    EXPECT_EQ(*first.exitStatus, exitStatusOf(QUIT_START_HALL)) << first.err;
    for (const auto& [path, content] : files) EXPECT_TRUE(install.file(path) == content) << path;
    std::map<std::string, int> asked;
    std::set<long long> fileConnections;
    for (const auto& request : release.requests()) {
        if (request.target.rfind("/report", 0) == 0) continue;
        EXPECT_EQ(request.method, "GET") << request.target;
        ++asked[request.target];
        if (request.target != "/update.files") fileConnections.insert(request.connection);
    }
    EXPECT_EQ(asked["/update.files"], 1);
    for (const auto& [path, content] : files) EXPECT_EQ(asked["/" + path], 1) << path;
    EXPECT_EQ(asked.size(), files.size() + 1) << "something else was asked for";
    // Connections are kept for the next file: no more than the transfers
    // that run at once.
    EXPECT_LE(fileConnections.size(), 8u);

    const std::size_t before = release.requests().size();
    const auto second = install.run();
    ASSERT_TRUE(second.exitStatus.has_value());
    EXPECT_EQ(*second.exitStatus, exitStatusOf(QUIT_START_HALL)) << second.err;
    const auto requests = release.requests();
    for (std::size_t i = before; i < requests.size(); ++i)
        EXPECT_TRUE(requests[i].target == "/update.files" ||
                    requests[i].target.rfind("/report", 0) == 0)
            << requests[i].target;
}

// A hall that cannot be started: the run itself succeeded, and report
// 10048 tells the operators what went wrong after it.
TEST(WholeRun, AHallThatCannotStartIsReported) {
    Release release(sampleRelease());
    Installation install;
    install.writeHostsFor(release);
    std::filesystem::remove(install.dir().file("varo.exe"));
    const auto result = install.run();
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
    EXPECT_EQ(release.reports(), (std::vector<std::string>{"10040", "10043", "10048"}));
}

TEST(WholeRun, ServerCountZeroTriesNoServer) {
    Release release(sampleRelease());
    Installation install;
    install.writeHosts({{"数量", "0"},
                        {"服务器_0", release.url("/update/hall/update.asp")},
                        {"报表地址", release.url("/frmGameDownloadRecord.aspx?downCon=%d")}});
    install.dir().write("update.files", release.root().read("update.files"));
    const auto result = install.run();
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
    EXPECT_EQ(release.gets("/update/hall/update.asp"), 0);
    EXPECT_EQ(install.file("readme.txt"), "welcome\n");
}

// Only the first "%d" of a report address is the code; every other '%' is
// sent as it stands and nothing is read from the stack.
TEST(WholeRun, AReportAddressIsNeverUsedAsAFormat) {
    Release release(sampleRelease());
    Installation install;
    install.writeHosts(
        {{"服务器_0", release.url("/update/hall/update.asp")},
         {"报表地址", release.url("/frmGameDownloadRecord.aspx?downCon=%d&s=%s&n=%n&d=%d")}});
    const auto result = install.run();
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
    int seen = 0;
    for (const auto& line : release.record()) {
        if (line.rfind("GET /frmGameDownloadRecord.aspx", 0) != 0) continue;
        ++seen;
        EXPECT_TRUE(contains(line, "&s=%s&n=%n&d=%d ")) << line;
    }
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(release.reports(), (std::vector<std::string>{"10040", "10043"}));
}

}  // namespace
