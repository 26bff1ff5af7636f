// Whole-program runs about what an update must never do to an installation:
// leave a file missing, install a file that is not the release's, leave a
// program that cannot start, fetch names a stock server cannot find, or let
// two launchers fight over one directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>

#include "download/Downloader.h"
#include "fixtures/HttpTestServer.h"
#include "fixtures/NginxServer.h"
#include "fixtures/Subprocess.h"
#include "fixtures/TempDir.h"
#include "fixtures/Watchdog.h"
#include "support/LauncherHarness.h"
#include "transfer/DownloadRequest.h"
#include "transfer/Paths.h"
#include "update/UpdateRun.h"

using apptest::contains;
using apptest::exitStatusOf;
using apptest::Installation;
using apptest::Release;

namespace {

namespace fs = std::filesystem;

// A hall that appends its start to varo-started.txt, marked with `version`.
std::string hallScript(const std::string& version) {
    return "#!/bin/sh\nprintf '" + version +
           " %s\\n' \"$@\" >> \"$(dirname \"$0\")/varo-started.txt\"\n";
}

// Regression: an updated varo.exe was installed as -rw-r--r-- and could not
// be started (report 10048). The new hall starts, replaced or new.
TEST(Integrity, AnUpdatedHallStarts) {
    for (const bool hallPresent : {true, false}) {
        SCOPED_TRACE(hallPresent ? "replacing the hall" : "a hall not yet installed");
        Release release({{"varo.exe", hallScript("new")}, {"readme.txt", "hello\n"}});
        Installation install;
        install.writeHostsFor(release);
        if (!hallPresent) fs::remove(install.dir().file("varo.exe"));

        const auto result = install.run();
        ASSERT_TRUE(result.exitStatus.has_value());
        EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
        EXPECT_EQ(install.hallStart(), std::optional<std::string>("new -\n"));
        EXPECT_EQ(release.reports(), (std::vector<std::string>{"10040", "10043"}));
    }
}

// Regression: a served file that did not match its list was installed and
// the run reported success; the next start fetched it again, for ever. Now
// the old file stays, the file is fetched whole three times and given up.
TEST(Integrity, AServedFileThatMismatchesItsListIsNeverInstalled) {
    Release release({{"hall/game.dat", apptest::sampleBytes(90000, 1)}, {"ok.txt", "ok\n"}});
    release.root().write("hall/game.dat", apptest::sampleBytes(90000, 2));  // after listing
    Installation install;
    install.writeHostsFor(release);
    install.dir().write("hall/game.dat", "the version before");
    install.dir().write("data/install.ins", "2");

    const auto result = install.run(std::chrono::seconds(240));
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_CLOSE)) << result.err;
    EXPECT_EQ(install.file("hall/game.dat"), "the version before");
    EXPECT_FALSE(install.exists("hall/game.dat.~~i"));
    EXPECT_EQ(release.gets("/hall/game.dat"), 3);
    for (const auto& line : release.record())
        if (contains(line, "GET /hall/game.dat")) {
            EXPECT_TRUE(contains(line, "range=-")) << line;
        }
    EXPECT_EQ(install.file("ok.txt"), "ok\n");

    const std::string log = install.file("data/update.log");
    EXPECT_EQ(apptest::lineCount(log), 1) << log;
    EXPECT_TRUE(
        contains(apptest::utf8(log), "下载文件失败[5][" + std::to_string(DL_ERROR_CHECKSUM) + "] "))
        << apptest::utf8(log);
    EXPECT_EQ(release.reports(), (std::vector<std::string>{"10041"}));
    EXPECT_FALSE(install.hallStart().has_value());
}

// Killed in the middle of an update of existing files, the launcher leaves
// each file old or new, never missing; the next start completes the update.
TEST(Integrity, AKilledUpdateLeavesEveryFileOldOrNew) {
    fixtures::Watchdog watchdog(std::chrono::seconds(180));
    const std::map<std::string, std::string> newer = {
        {"hall/big.pak", apptest::sampleBytes(2000000, 3)},
        {"hall/small.txt", "small, new\n"},
        {"varo.exe", hallScript("new")},
    };
    fixtures::HttpTestServer server;
    server.serve("/update/hall/update.asp", apptest::fileListFor(newer, server.url("/")));
    server.serve("/frmGameDownloadRecord.aspx", "OK");
    for (const auto& [path, content] : newer)
        server.serve("/" + path, content,
                     {.stallAfter = path == "hall/big.pak" ? std::optional<std::size_t>(300000)
                                                           : std::nullopt,
                      .faultyGets = 1});

    Installation install;
    install.writeHosts({{"服务器_0", server.url("/update/hall/update.asp")},
                        {"报表地址", server.url("/frmGameDownloadRecord.aspx?downCon=%d")}});
    const std::map<std::string, std::string> older = {
        {"hall/big.pak", apptest::sampleBytes(1500000, 4)},
        {"hall/small.txt", "small, old\n"},
    };
    for (const auto& [path, content] : older) install.dir().write(path, content);
    install.dir().write("data/install.ins", "2");

    auto first = install.start();
    ASSERT_TRUE(fixtures::waitUntil(
        [&] {
            return install.exists("hall/big.pak.~~i") &&
                   fs::file_size(install.dir().file("hall/big.pak.~~i")) == 300000;
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(first->signal(SIGKILL));
    ASSERT_TRUE(first->wait(std::chrono::seconds(10)).has_value());
    for (const auto& [path, content] : older) {
        const std::string now = install.file(path);
        EXPECT_TRUE(now == content || now == newer.at(path)) << path << " is neither version";
    }
    EXPECT_TRUE(install.file("hall/big.pak") == older.at("hall/big.pak"));

    const auto second = install.run();
    ASSERT_TRUE(second.exitStatus.has_value());
    EXPECT_EQ(*second.exitStatus, exitStatusOf(QUIT_START_HALL)) << second.err;
    for (const auto& [path, content] : newer) EXPECT_TRUE(install.file(path) == content) << path;
    EXPECT_EQ(install.hallStart(), std::optional<std::string>("new -\n"));
}

// Regression: names went out as raw CP936 bytes, which stock servers (they
// name files in UTF-8) never find, and a space made the address unusable.
// Stock nginx serves the release here, as operators run it.
TEST(Integrity, NamesOfEveryKindAreFetchedFromAStockServer) {
    const std::map<std::string, std::string> files = {
        {"斗地主/规则 说明.txt", "rules\n"},
        {"100%#1?.txt", "odd name\n"},
        {"昞.dat", apptest::sampleBytes(5000, 5)},  // trail byte 0x5C
        {"a+b&c=d.txt", "plus\n"},
        {"plain.txt", "plain\n"},
    };
    fixtures::TempDir releaseDir;
    for (const auto& [path, content] : files) releaseDir.write(path, content);
    fixtures::NginxServer nginx(releaseDir.path());
    const auto made =
        fixtures::runSubprocess({MAKE_FILE_LIST_PATH, "--base", nginx.url("/"), releaseDir.path()});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    Installation install;
    install.writeHosts({{"服务器_0", nginx.url("/update.files")},
                        {"报表地址", nginx.url("/report?code=%d")},
                        {"反馈地址", nginx.url("/feedback")}});
    const auto result = install.run();
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
    for (const auto& [path, content] : files) EXPECT_TRUE(install.file(path) == content) << path;
    for (const auto& line : nginx.requests())
        if (line.rfind("GET", 0) == 0 && !contains(line, "/report")) {
            EXPECT_TRUE(contains(line, " 200") || contains(line, " 206")) << line;
        }
    EXPECT_EQ(install.hallStart(), std::optional<std::string>("-\n"));
}

// Regression: two launchers in one installation (a double click) started
// two halls and removed each other's files. The second one stands back.
TEST(Integrity, ASecondLauncherInTheSameInstallationStandsBack) {
    fixtures::Watchdog watchdog(std::chrono::seconds(180));
    std::map<std::string, std::string> files;
    for (int i = 0; i < 6; ++i)
        files["hall/part" + std::to_string(i) + ".pak"] = apptest::sampleBytes(400000, 10 + i);
    Release release(files);
    Installation install;
    install.writeHostsFor(release);
    install.dir().write("varo.exe", hallScript("hall"));
    fs::permissions(install.dir().file("varo.exe"), fs::perms::owner_all);

    auto first = install.start();
    ASSERT_TRUE(fixtures::waitUntil([&] { return release.gets("/update/hall/update.asp") == 1; },
                                    std::chrono::seconds(30)));
    fixtures::Subprocess second({install.dir().file("launcher.exe")},
                                install.dir().file("second.out"), install.dir().file("second.err"));
    EXPECT_EQ(second.wait(std::chrono::seconds(60)), std::optional<int>(exitStatusOf(QUIT_ABORT)));
    EXPECT_EQ(first->wait(std::chrono::seconds(120)),
              std::optional<int>(exitStatusOf(QUIT_START_HALL)));

    for (const auto& [path, content] : files) EXPECT_TRUE(install.file(path) == content) << path;
    EXPECT_EQ(release.gets("/update/hall/update.asp"), 1);
    EXPECT_EQ(release.reports(), (std::vector<std::string>{"10040", "10043"}));
    ASSERT_TRUE(install.hallStart().has_value());
    EXPECT_EQ(*install.hallStart(), "hall -\n");
}

// Regression: two list paths with the same 32-bit hash shared one transfer;
// the second was counted as done and never written.
TEST(Integrity, PathsWithTheSameHashAreBothWritten) {
    Installation install;
    // exeRelativePath turns the installation's folder into an ANSI path
    // with '\'; the table key is that path's identity.
    std::string directory = install.dir().path() + "/";
    std::replace(directory.begin(), directory.end(), '/', '\\');
    const std::string folder = pathIdentity(directory);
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
    Release release({{first, "first\n"}, {second, "second\n"}});
    install.writeHostsFor(release);

    const auto result = install.run();
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
    EXPECT_EQ(install.file(first), "first\n");
    EXPECT_EQ(install.file(second), "second\n");
}

}  // namespace
