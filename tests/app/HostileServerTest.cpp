// Whole-program runs against faulty and hostile servers: every answer is
// bounded and every failure ends in reasonable time, with the files the
// installation had kept whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "fixtures/HttpTestServer.h"
#include "fixtures/SmallDisk.h"
#include "fixtures/Subprocess.h"
#include "fixtures/TempDir.h"
#include "fixtures/Watchdog.h"
#include "support/LauncherHarness.h"
#include "update/UpdateRun.h"

using apptest::contains;
using apptest::exitStatusOf;
using apptest::Installation;
using apptest::lineCount;
using apptest::Release;

namespace {

namespace fs = std::filesystem;

// The launcher with its time limits cut to seconds (see the program).
void useHastyLauncher(const Installation& install) {
    fs::copy_file(HASTY_LAUNCHER_PATH, install.dir().file("launcher.exe"),
                  fs::copy_options::overwrite_existing);
}

// Regression: a count of 2^31 or more (or a negative one) checked no file
// and reported success; a count just below 2^31 scanned for hours. A count
// outside 0..1,000,000 makes the list malformed.
TEST(HostileServer, AnOutOfRangeCountIsAMalformedList) {
    for (const char* count : {"2147483648", "-1", "1000001", "4294967297"}) {
        SCOPED_TRACE(count);
        Release release(std::map<std::string, std::string>{{"a.txt", "a\n"}});
        release.root().write("update.files", apptest::ansi("[设置]\r\n远程地址=") +
                                                 release.url("/") + apptest::ansi("\r\n数量=") +
                                                 count + "\r\n_0=1|a.txt\r\n");
        Installation install;
        install.writeHostsFor(release);
        const auto result = install.run();
        ASSERT_TRUE(result.exitStatus.has_value());
        EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_ABORT));
        EXPECT_TRUE(contains(result.err, "获取更新信息失败")) << result.err;
        EXPECT_TRUE(
            contains(apptest::utf8(install.file("data/update.log")), "更新列表被拒绝[格式错误]"));
        EXPECT_FALSE(install.hallStart().has_value());
        EXPECT_FALSE(install.exists("a.txt"));
        EXPECT_FALSE(install.exists("update.files")) << "a list that cannot be used is not kept";
    }
}

// Regression: an endless report answer exhausted memory within seconds, and a
// report address of another protocol sent bytes to any port. Reports are
// fire-and-forget: the run goes on and ends as usual.
TEST(HostileServer, HostileReportAddressesCannotHurtTheRun) {
    fixtures::HttpTestServer reports;
    reports.serve("/endless", "0123456789abcdef", {.endless = true});
    for (const std::string& address :
         {reports.url("/endless?c=%d"), std::string("file:///dev/zero?%d"),
          "gopher://127.0.0.1:" + std::to_string(reports.port()) + "/_%d"}) {
        SCOPED_TRACE(address);
        Release release(std::map<std::string, std::string>{{"a.txt", "a\n"}});
        Installation install;
        install.writeHosts(
            {{"服务器_0", release.url("/update/hall/update.asp")}, {"报表地址", address}});
        const auto result = install.run();
        ASSERT_TRUE(result.exitStatus.has_value());
        EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
        EXPECT_EQ(install.file("a.txt"), "a\n");
        EXPECT_EQ(install.file("data/install.ins"), "2");
    }
    // Only the HTTP address was ever asked.
    for (const auto& r : reports.requests()) EXPECT_EQ(r.path.rfind("/endless", 0), 0u) << r.path;
}

// Regression: reports were sent on the window's thread, so a report server
// that did not answer froze the window for 30 s per report, and the update
// waited behind it. Now the files are fetched while the first report still
// hangs, and the run ends as usual; the reports keep their order.
TEST(HostileServer, AReportServerThatHangsHoldsNothingUp) {
    fixtures::Watchdog watchdog(std::chrono::seconds(120));
    const std::string file = apptest::sampleBytes(50000, 7);
    fixtures::HttpTestServer server;
    server.serve("/list", apptest::fileListFor({{"hall/a.dat", file}}, server.url("/")));
    server.serve("/report", "OK", {.stallAfter = 0});
    server.serve("/hall/a.dat", file);

    Installation install;
    install.writeHosts(
        {{"服务器_0", server.url("/list")}, {"报表地址", server.url("/report?c=%d")}});
    auto launcher = install.start();
    // The file arrives while the first report is still held by the server
    // (the report goes out on its own thread: either may be recorded first).
    ASSERT_TRUE(fixtures::waitUntil(
        [&] {
            return server.count("GET", "/hall/a.dat") > 0 &&
                   server.count("GET", "/report?c=10040") > 0;
        },
        std::chrono::seconds(60)));
    std::vector<std::string> reports;
    for (const auto& r : server.requests())
        if (r.path.rfind("/report", 0) == 0) reports.push_back(r.path);
    EXPECT_EQ(reports, (std::vector<std::string>{"/report?c=10040"}));
    // The first report goes through now; the last one hangs in its turn, and
    // the launcher ends without waiting for it more than a moment.
    server.releaseStalls();

    EXPECT_EQ(launcher->wait(std::chrono::seconds(60)),
              std::optional<int>(exitStatusOf(QUIT_START_HALL)));
    EXPECT_EQ(install.file("hall/a.dat"), file);
    EXPECT_EQ(install.hallStart(), std::optional<std::string>("-\n"));
    reports.clear();
    for (const auto& r : server.requests())
        if (r.path.rfind("/report", 0) == 0) reports.push_back(r.path);
    EXPECT_EQ(reports, (std::vector<std::string>{"/report?c=10040", "/report?c=10043"}));
    server.releaseStalls();
}

// Regression: against a server that takes every connection and never sends
// a byte of any file, each file took 101 attempts of 30 s. Once nothing has
// arrived for a while and every transfer that ended failed, the run gives up
// every remaining file, queued ones included, logs each, uploads the log and
// asks. (Limits in seconds here; the launcher's own are minutes.)
TEST(HostileServer, AStalledServerEndsTheRunWithTheQuestion) {
    fixtures::Watchdog watchdog(std::chrono::seconds(180));
    std::map<std::string, std::string> files;
    for (int i = 0; i < 12; ++i)
        files["hall/part" + std::to_string(i) + ".pak"] = apptest::sampleBytes(20000, 20 + i);
    fixtures::HttpTestServer server;
    server.serve("/list", apptest::fileListFor(files, server.url("/")));
    server.serve("/report", "OK");
    server.serve("/feedback", "");
    for (const auto& [path, content] : files) server.serve("/" + path, content, {.stallAfter = 0});

    Installation install;
    useHastyLauncher(install);
    install.writeHosts({{"服务器_0", server.url("/list")},
                        {"报表地址", server.url("/report?c=%d")},
                        {"反馈地址", server.url("/feedback")}});
    const auto result = install.run(std::chrono::seconds(150));
    ASSERT_TRUE(result.exitStatus.has_value()) << "the run did not end";
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_CLOSE));
    EXPECT_TRUE(contains(result.err, "更新失败")) << result.err;

    const std::string log = install.file("data/update.log");
    EXPECT_EQ(lineCount(log), 12) << apptest::utf8(log);
    int gets = 0;
    bool uploaded = false;
    for (const auto& r : server.requests()) {
        if (r.method == "GET" && r.path.rfind("/hall/", 0) == 0) ++gets;
        if (r.method == "POST" && r.path == "/feedback") uploaded = true;
    }
    EXPECT_TRUE(uploaded);
    EXPECT_LT(gets, 12 * 10) << "retried as if bytes were still arriving";
    for (const auto& [path, content] : files) EXPECT_FALSE(install.exists(path)) << path;
    server.releaseStalls();
}

// Regression: a disk filled by an update stayed full of hidden side files,
// and every later start failed to store the list ("获取更新信息失败"). The
// transfer that hit the full disk gives its space back, the old files and
// the list stay whole, and the next start reads its list and tries again.
TEST(HostileServer, AFullDiskGivesItsSpaceBackAndTheNextStartTriesAgain) {
    // Room for launcher.exe and 4 MiB more.
    fixtures::SmallDisk disk(fs::file_size(LAUNCHER_EXE_PATH) + (4 << 20));
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::map<std::string, std::string> files = {
        {"hall/huge.pak", apptest::sampleBytes(8 << 20, 1)},
        {"hall/small.txt", "small, new\n"},
    };
    Release release(files);

    // The installation lives on the small disk: launcher.exe and the data
    // folder, and an old version of each file.
    const std::string root = disk.path() + "/hall-install";
    fs::create_directories(root + "/data");
    fs::create_directories(root + "/hall");
    fs::copy_file(LAUNCHER_EXE_PATH, root + "/launcher.exe");
    {
        std::ofstream(root + "/hall/small.txt") << "small, old\n";
        std::ofstream(root + "/hall/huge.pak") << "huge, old\n";
    }
    Installation hosts;  // writes update.hosts the harness's way, then moved over
    hosts.writeHostsFor(release);
    fs::copy_file(hosts.dir().file("update.hosts"), root + "/update.hosts");
    const std::uint64_t before = disk.freeBytes();
    ASSERT_LT(before, std::uint64_t{8 << 20}) << "the disk is not small enough to fill";

    const auto run = [&] {
        return fixtures::runSubprocess({root + "/launcher.exe"}, std::chrono::seconds(240));
    };
    const auto first = run();
    ASSERT_TRUE(first.exitCode.has_value());
    EXPECT_EQ(*first.exitCode, exitStatusOf(QUIT_CLOSE)) << apptest::utf8(first.err);
    std::ifstream huge(root + "/hall/huge.pak");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(huge), {}), "huge, old\n");
    for (const auto& entry : fs::recursive_directory_iterator(root))
        EXPECT_EQ(entry.path().string().find(".~~"), std::string::npos) << entry.path();
    EXPECT_GE(disk.freeBytes() + (64 << 10), before) << "the space did not come back";

    const auto second = run();
    ASSERT_TRUE(second.exitCode.has_value());
    EXPECT_EQ(*second.exitCode, exitStatusOf(QUIT_CLOSE)) << apptest::utf8(second.err);
    EXPECT_FALSE(contains(second.err, "获取更新信息失败")) << second.err;
    EXPECT_EQ(release.gets("/update/hall/update.asp"), 2);
    EXPECT_GE(release.gets("/hall/huge.pak"), 2);
}

}  // namespace
