// Whole-program runs that need more than the development server gives: the
// question answered OK (the entry point then starts launcher.exe again), and
// a launcher killed in the middle of a download and started again.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "fixtures/HttpTestServer.h"
#include "fixtures/Watchdog.h"
#include "support/LauncherHarness.h"
#include "update/UpdateRun.h"

using apptest::exitStatusOf;
using apptest::Installation;
using apptest::Release;

namespace {

namespace fs = std::filesystem;

TEST(RestartAndResume, AnsweringOkAfterFailuresStartsTheLauncherAgain) {
    unsetenv("DISPLAY");
    Release release({{"ok.txt", "fine\n"}, {"bad.bin", apptest::sampleBytes(1000, 3)}},
                    {"--fail", "/bad.bin", "--fail-status", "404"});
    Installation install;
    install.writeHostsFor(release);
    // The entry point under test, and a launcher.exe that only records that
    // it was started.
    fs::copy_file(ANSWERING_LAUNCHER_PATH, install.dir().file("answering"));
    install.dir().write("launcher.exe",
                        "#!/bin/sh\necho restarted > \"$(dirname \"$0\")/restarted.txt\"\n");
    fs::permissions(install.dir().file("launcher.exe"), fs::perms::owner_all);

    struct Case {
        const char* answer;
        int quitCode;
        bool restarted;
    } cases[] = {{"ok", QUIT_RESTART, true}, {"cancel", QUIT_CLOSE, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        std::error_code ignored;
        fs::remove(install.dir().file("restarted.txt"), ignored);
        const auto result = fixtures::runSubprocess({install.dir().file("answering"), c.answer},
                                                    std::chrono::seconds(120));
        ASSERT_TRUE(result.exitCode.has_value());
        EXPECT_EQ(*result.exitCode, exitStatusOf(c.quitCode)) << result.err;
        EXPECT_EQ(fixtures::waitUntil([&] { return install.exists("restarted.txt"); },
                                      std::chrono::milliseconds(c.restarted ? 10000 : 1500)),
                  c.restarted);
        EXPECT_FALSE(install.hallStart().has_value());
    }
}

// Killed while a large file is half there, the launcher resumes it on its
// next start: the server sees a ranged request and the installation ends
// byte-identical to the release.
TEST(RestartAndResume, AKilledRunIsResumedByTheNextStart) {
    unsetenv("DISPLAY");
    fixtures::Watchdog watchdog(std::chrono::seconds(180));
    const std::map<std::string, std::string> files = {
        {"hall/big.pak", apptest::sampleBytes(3000000, 1)},
        {"hall/small.txt", "small\n"},
    };
    // The list is made by the operators' tool from a copy of the release.
    fixtures::HttpTestServer server;
    server.serve("/update/hall/update.asp", apptest::fileListFor(files, server.url("/")));
    server.serve("/frmGameDownloadRecord.aspx", "OK");
    server.serve("/hall/small.txt", files.at("hall/small.txt"));
    // The first GET of the big file stops after 200000 bytes and hangs there.
    server.serve("/hall/big.pak", files.at("hall/big.pak"),
                 {.stallAfter = 200000, .faultyGets = 1});

    Installation install;
    install.writeHosts({{"服务器_0", server.url("/update/hall/update.asp")},
                        {"报表地址", server.url("/frmGameDownloadRecord.aspx?downCon=%d")},
                        {"反馈地址", server.url("/update/hall/save_errlog.asp")}});

    auto first = install.start();
    ASSERT_TRUE(fixtures::waitUntil(
        [&] {
            return install.exists("hall/big.pak.~~i") &&
                   fs::file_size(install.dir().file("hall/big.pak.~~i")) == 200000;
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(first->signal(SIGKILL));
    ASSERT_TRUE(first->wait(std::chrono::seconds(10)).has_value());
    EXPECT_FALSE(install.exists("hall/big.pak"));

    const auto second = install.run();
    ASSERT_TRUE(second.exitStatus.has_value());
    EXPECT_EQ(*second.exitStatus, exitStatusOf(QUIT_START_HALL)) << second.err;
    for (const auto& [path, content] : files) {
        EXPECT_EQ(install.file(path), content) << path;
        EXPECT_FALSE(install.exists(path + ".~~i")) << path;
    }
    std::vector<std::string> ranges;
    for (const auto& r : server.requests())
        if (r.method == "GET" && r.path == "/hall/big.pak") ranges.push_back(r.range);
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=200000-"}));
    EXPECT_EQ(install.hallStart(), std::optional<std::string>("-\n"));
}

}  // namespace
