// launcher.exe on the fixture's Xvfb server, in a temporary installation
// against the development update server: its window as the player sees it,
// cancelled with the keyboard and the mouse, and its failure question
// answered with xdotool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "fixtures/HttpTestServer.h"
#include "fixtures/NginxServer.h"
#include "fixtures/Subprocess.h"
#include "fixtures/TempDir.h"
#include "fixtures/Watchdog.h"
#include "fixtures/XvfbDisplay.h"
#include "support/LauncherHarness.h"
#include "update/UpdateRun.h"

namespace {

using apptest::exitStatusOf;
using apptest::Installation;
using apptest::Release;
using fixtures::XvfbDisplay;

constexpr const char* LIST_PATH = "/update/hall/update.asp";
constexpr int WINDOW_WIDTH = 413;
constexpr int WINDOW_HEIGHT = 267;

// The end of the launcher's error output (libcurl's verbose trace first).
std::string errTail(const Installation& install) {
    const std::string err = install.file("launcher.err");
    return err.size() > 3000 ? err.substr(err.size() - 3000) : err;
}

std::map<std::string, std::string> release() {
    return {{"hall/game.dat", apptest::sampleBytes(4 << 20, 1)},
            {"hall/rules.txt", "Mahjong, Go, Landlord.\n"},
            {"readme.txt", "welcome\n"}};
}

class LauncherOnX11 : public fixtures::XvfbTest {
protected:
    // Windows left by a launcher that a failed test did not end: killing its
    // X client ends it (its display is gone).
    void TearDown() override {
        if (!HasFailure()) return;
        for (unsigned long window : strays_)
            (void)fixtures::runTool({"xdotool", "windowkill", std::to_string(window)});
    }

    // The visible window of the launcher process `pid`, once it shows.
    static unsigned long windowOf(int pid) {
        unsigned long window = 0;
        fixtures::waitUntil(
            [&] {
                const auto found =
                    fixtures::searchWindows({"--onlyvisible", "--pid", std::to_string(pid)});
                if (found.empty()) return false;
                window = found.front();
                return true;
            },
            std::chrono::seconds(30));
        return window;
    }

    static unsigned long dialogNamed(const std::string& caption) {
        return fixtures::waitForWindowNamed(caption, std::chrono::seconds(90));
    }

    static void expectCentredPopup(unsigned long window) {
        const auto geometry = fixtures::windowGeometry(window);
        ASSERT_TRUE(geometry);
        EXPECT_EQ(geometry->width, WINDOW_WIDTH);
        EXPECT_EQ(geometry->height, WINDOW_HEIGHT);
        EXPECT_EQ(geometry->x, (XvfbDisplay::SCREEN_WIDTH - WINDOW_WIDTH) / 2);
        EXPECT_EQ(geometry->y, (XvfbDisplay::SCREEN_HEIGHT - WINDOW_HEIGHT) / 2);
        EXPECT_TRUE(geometry->viewable);
    }

    std::vector<unsigned long> strays_;
};

TEST_F(LauncherOnX11, ADisplayThatCannotBeOpenedLeavesTheLauncherHeadless) {
    Installation install;
    // Nothing listens there: the run cannot start and says so in a box.
    install.writeHosts({{"数量", "1"}, {"服务器_0", "http://127.0.0.1:9/update/hall/update.asp"}});
    const std::string display = std::getenv("DISPLAY");
    setenv("DISPLAY", ":4093", 1);  // no such server
    const auto launcher = install.start();
    setenv("DISPLAY", display.c_str(), 1);
    ASSERT_TRUE(launcher->started());

    const auto status = launcher->wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "the launcher did not end";
    EXPECT_EQ(*status, exitStatusOf(QUIT_ABORT));
    // The headless box: caption and text on stderr, answered at once.
    EXPECT_NE(install.file("launcher.err").find("[失败]\n获取更新信息失败"), std::string::npos)
        << errTail(install);
}

// Whether the first bytes of hall/game.dat arrive within a minute: what
// shows the file on its way (the server records a request only once it
// has answered it whole).
bool gameDataArriving(const Installation& install) {
    return fixtures::waitUntil(
        [&] {
            std::error_code error;
            return std::filesystem::file_size(install.dir().file("hall/game.dat.~~i"), error) > 0 &&
                   !error;
        },
        std::chrono::seconds(60));
}

struct CancelCase {
    const char* name;
    std::vector<std::string> xdotool;  // WINDOW stands for the launcher window
};

class LauncherCancel : public LauncherOnX11, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(LauncherCancel, TheUsersCancelEndsAFirstInstallationWithQuitAbort) {
    const CancelCase& c = GetParam();
    fixtures::Watchdog watchdog(std::chrono::seconds(200), "launcher cancel");
    // Paced, so that the click lands while the file is still on its way (at
    // full speed on loopback it could arrive after the last byte).
    Release server(release(), {"--rate", "400000"});
    Installation install;
    install.writeHostsFor(server);
    const auto launcher = install.start();
    ASSERT_TRUE(launcher->started());

    const unsigned long window = windowOf(launcher->pid());
    ASSERT_NE(window, 0u) << "no window: " << errTail(install);
    strays_.push_back(window);
    expectCentredPopup(window);
    // Under way: the list is read and the files are requested. (While the
    // list itself downloads, input may be lost by design.)
    ASSERT_TRUE(gameDataArriving(install)) << "the run did not get under way: " << errTail(install);

    std::vector<std::string> argv = {"xdotool"};
    for (const std::string& arg : c.xdotool)
        argv.push_back(arg == "WINDOW" ? std::to_string(window) : arg);
    ASSERT_TRUE(fixtures::runTool(argv).ok);

    const auto status = launcher->wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "the launcher did not end";
    EXPECT_EQ(*status, exitStatusOf(QUIT_ABORT)) << errTail(install);
    const auto reports = server.reports();
    EXPECT_NE(std::find(reports.begin(), reports.end(), "10047"), reports.end());
    EXPECT_EQ(install.file("data/install.ins"), "1");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LauncherCancel,
    ::testing::Values(
        // The keyboard goes to the launcher: it took the focus when shown.
        CancelCase{"EscapeKey", {"key", "Escape"}},
        CancelCase{"ClickOnTheCloseButton",
                   {"mousemove", "--window", "WINDOW", "399", "13", "click", "1"}},
        // The close rectangle (391, 5)-(408, 22) is inclusive.
        CancelCase{"ClickOnTheCloseButtonsLastPixel",
                   {"mousemove", "--window", "WINDOW", "408", "22", "click", "1"}}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

// The player's cancel of an update of a complete installation: report
// 10042, the install state left as it was.
TEST_F(LauncherOnX11, TheUsersCancelOfAnUpdateReportsIt) {
    fixtures::Watchdog watchdog(std::chrono::seconds(200), "update cancel");
    // Slow, so that the file is still arriving when Escape comes.
    Release server(release(), {"--rate", "100000"});
    Installation install;
    install.writeHostsFor(server);
    install.dir().write("hall/rules.txt", "Mahjong, Go, Landlord.\n");
    install.dir().write("readme.txt", "welcome\n");
    install.dir().write("data/install.ins", "2");
    const auto launcher = install.start();
    const unsigned long window = windowOf(launcher->pid());
    ASSERT_NE(window, 0u) << "no window: " << errTail(install);
    strays_.push_back(window);
    ASSERT_TRUE(gameDataArriving(install)) << errTail(install);
    ASSERT_TRUE(fixtures::runTool({"xdotool", "key", "Escape"}).ok);

    const auto status = launcher->wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "the launcher did not end";
    EXPECT_EQ(*status, exitStatusOf(QUIT_ABORT)) << errTail(install);
    EXPECT_EQ(server.reports(), (std::vector<std::string>{"10042"}));
    EXPECT_EQ(install.file("data/install.ins"), "2");
}

// The up-to-date check runs on the pool while the window answers: Escape in
// the middle of checking a file far too large to finish (a sparse terabyte)
// ends the run at once, with 10047 and nothing installed.
TEST_F(LauncherOnX11, EscapeDuringALongCheckEndsTheRun) {
    fixtures::Watchdog watchdog(std::chrono::seconds(200), "escape during the check");
    Release server(std::map<std::string, std::string>{{"hall/huge.pak", "the release's version\n"},
                                                      {"readme.txt", "welcome\n"}});
    // A list of earlier tools: only reading the whole file tells (a file
    // past any length a list can give is told apart by its hash and length
    // without a read).
    server.dropListKeys("长度_");
    server.dropListKeys("哈希_");
    Installation install;
    install.writeHostsFor(server);
    install.dir().write("hall/huge.pak", "");
    std::filesystem::resize_file(install.dir().file("hall/huge.pak"), 1ull << 40);
    const auto launcher = install.start();
    const unsigned long window = windowOf(launcher->pid());
    ASSERT_NE(window, 0u) << "no window: " << errTail(install);
    strays_.push_back(window);
    // Under way: the small file is fetched while the huge one is checked.
    ASSERT_TRUE(fixtures::waitUntil([&] { return server.gets("/readme.txt") == 1; },
                                    std::chrono::seconds(60)))
        << errTail(install);
    ASSERT_TRUE(fixtures::runTool({"xdotool", "key", "Escape"}).ok);

    // Reading the whole terabyte would take many minutes.
    const auto status = launcher->wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "the check did not stop";
    EXPECT_EQ(*status, exitStatusOf(QUIT_ABORT)) << errTail(install);
    EXPECT_EQ(server.reports(), (std::vector<std::string>{"10040", "10047"}));
    EXPECT_EQ(install.file("data/install.ins"), "1");
    EXPECT_EQ(server.gets("/hall/huge.pak"), 0);
}

// Escape while a hundred files are on their way over one HTTP/2 connection
// (each would need a minute more) ends the run at once: the network thread
// stops every stream together.
TEST_F(LauncherOnX11, EscapeDuringAMultiplexedDownloadEndsTheRunAtOnce) {
    fixtures::Watchdog watchdog(std::chrono::seconds(200), "escape during multiplexing");
    apptest::NginxRelease release(
        {.serverDirectives = "location /hall/ { limit_rate 1k; }", .tls = true});
    for (int i = 0; i < 100; ++i)
        release.root().write("hall/f" + std::to_string(i) + ".dat",
                             apptest::sampleBytes(60000 + i, i));
    ASSERT_TRUE(release.writeList());
    Installation install;
    std::filesystem::copy_file(TRUSTING_LAUNCHER_PATH, install.dir().file("launcher.exe"),
                               std::filesystem::copy_options::overwrite_existing);
    setenv("LAUNCHER_BENCH_CERTIFICATES", release.nginx().certificate().c_str(), 1);
    release.writeHosts(install);
    const auto launcher = install.start();
    const unsigned long window = windowOf(launcher->pid());
    ASSERT_NE(window, 0u) << "no window: " << errTail(install);
    strays_.push_back(window);
    // Under way: every file has started to arrive.
    ASSERT_TRUE(fixtures::waitUntil(
        [&] {
            for (int i = 0; i < 100; ++i) {
                std::error_code error;
                const auto size = std::filesystem::file_size(
                    install.dir().file("hall/f" + std::to_string(i) + ".dat.~~i"), error);
                if (error || size == 0) return false;
            }
            return true;
        },
        std::chrono::seconds(90)))
        << errTail(install);
    ASSERT_TRUE(fixtures::runTool({"xdotool", "key", "Escape"}).ok);

    const auto status = launcher->wait(std::chrono::seconds(15));
    ASSERT_TRUE(status.has_value()) << "the run did not stop";
    EXPECT_EQ(*status, exitStatusOf(QUIT_ABORT)) << errTail(install);
    EXPECT_EQ(install.file("data/install.ins"), "1");
    // All of them came over one connection.
    std::set<long long> connections;
    for (const fixtures::NginxRequest& request : release.requests())
        if (request.path.rfind("/hall/", 0) == 0) connections.insert(request.connection);
    EXPECT_EQ(connections.size(), 1u);
}

struct QuestionCase {
    const char* name;
    const char* key;
    int quitCode;
};

class LauncherQuestion : public LauncherOnX11,
                         public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(LauncherQuestion, ThePartialFailureQuestionIsADialogAnsweredWithTheKeyboard) {
    const QuestionCase& c = GetParam();
    fixtures::Watchdog watchdog(std::chrono::seconds(280), "launcher question");
    Release server(release(), {"--fail", "/hall/rules.txt", "--fail-status", "404"});
    Installation install;
    install.writeHostsFor(server);
    const auto launcher = install.start();
    ASSERT_TRUE(launcher->started());
    const unsigned long window = windowOf(launcher->pid());
    ASSERT_NE(window, 0u) << "no window: " << errTail(install);
    strays_.push_back(window);

    const unsigned long question = dialogNamed("更新失败");
    ASSERT_NE(question, 0u) << "no question: " << errTail(install);
    strays_.push_back(question);
    const auto type =
        fixtures::runTool({"xprop", "-id", std::to_string(question), "_NET_WM_WINDOW_TYPE"});
    EXPECT_NE(type.out.find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << type.out;
    const auto owner =
        fixtures::runTool({"xprop", "-id", std::to_string(question), "WM_TRANSIENT_FOR"});
    char ownerId[32];
    std::snprintf(ownerId, sizeof ownerId, "0x%lx", window);
    EXPECT_NE(owner.out.find(ownerId), std::string::npos) << owner.out;

    ASSERT_TRUE(fixtures::runTool({"xdotool", "key", c.key}).ok);
    const auto status = launcher->wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "the launcher did not end";
    EXPECT_EQ(*status, exitStatusOf(c.quitCode)) << errTail(install);
    if (c.quitCode != QUIT_RESTART) return;

    // The installation's launcher.exe runs again: it asks the server for the
    // list, fails the same file, and asks again; Cancel ends it.
    EXPECT_TRUE(
        fixtures::waitUntil([&] { return server.gets(LIST_PATH) == 2; }, std::chrono::seconds(60)))
        << "no second run";
    const unsigned long again = dialogNamed("更新失败");
    ASSERT_NE(again, 0u) << "the second run asked nothing";
    strays_.push_back(again);
    const auto pid = fixtures::runTool({"xdotool", "getwindowpid", std::to_string(again)});
    ASSERT_TRUE(pid.ok);
    EXPECT_NE(std::stoi(pid.out), launcher->pid());
    ASSERT_TRUE(fixtures::runTool({"xdotool", "key", "Escape"}).ok);
    EXPECT_TRUE(fixtures::waitUntil(
        [&] {
            return fixtures::searchWindows({"--pid", pid.out.substr(0, pid.out.find('\n'))})
                .empty();
        },
        std::chrono::seconds(60)))
        << "the second run did not end";
    EXPECT_EQ(server.gets(LIST_PATH), 2);
}

// Where an X11 window id appears in `xwininfo -root -children`, which lists
// the root's children from the top of the stack down; -1 when it is absent.
int stackPosition(unsigned long window) {
    const auto tree = fixtures::runTool({"xwininfo", "-root", "-children"});
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx ", window);
    int position = 0;
    std::size_t start = 0;
    while (start < tree.out.size()) {
        std::size_t end = tree.out.find('\n', start);
        if (end == std::string::npos) end = tree.out.size();
        const std::string line = tree.out.substr(start, end - start);
        if (line.find(" 0x") != std::string::npos) {
            if (line.find(id) != std::string::npos) return position;
            ++position;
        }
        start = end + 1;
    }
    return -1;
}

// A second launcher started in the same installation while the first one
// updates raises the first one's window over whatever covered it, and ends
// at once without touching the update.
TEST_F(LauncherOnX11, ASecondLauncherRaisesTheFirstOnesWindowAndEnds) {
    fixtures::Watchdog watchdog(std::chrono::seconds(180));
    const std::map<std::string, std::string> files = {
        {"hall/big.pak", apptest::sampleBytes(500000, 3)}};
    fixtures::HttpTestServer server;
    server.serve(LIST_PATH, apptest::fileListFor(files, server.url("/")));
    server.serve("/frmGameDownloadRecord.aspx", "OK");
    // The first launcher stays busy until the test lets the file go on.
    server.serve("/hall/big.pak", files.at("hall/big.pak"), {.stallAfter = 1000});
    Installation install;
    install.writeHosts({{"服务器_0", server.url(LIST_PATH)},
                        {"报表地址", server.url("/frmGameDownloadRecord.aspx?downCon=%d")}});

    const auto first = install.start();
    const unsigned long window = windowOf(first->pid());
    ASSERT_NE(window, 0u);
    strays_.push_back(window);
    // The first launcher is in the middle of its download.
    ASSERT_TRUE(fixtures::waitUntil([&] { return server.count("GET", "/hall/big.pak") > 0; },
                                    std::chrono::seconds(30)));
    fixtures::Subprocess cover({fixtures::findProgram("xmessage"), "-name", "cover", "cover"});
    unsigned long coverWindow = 0;
    ASSERT_TRUE(fixtures::waitUntil(
        [&] {
            const auto found = fixtures::searchWindows({"--onlyvisible", "--name", "^cover$"});
            if (found.empty()) return false;
            coverWindow = found.front();
            return true;
        },
        std::chrono::seconds(30)));
    ASSERT_LT(stackPosition(coverWindow), stackPosition(window)) << "the launcher is not covered";

    fixtures::Subprocess second({install.dir().file("launcher.exe")},
                                install.dir().file("second.out"), install.dir().file("second.err"));
    EXPECT_EQ(second.wait(std::chrono::seconds(60)), std::optional<int>(exitStatusOf(QUIT_ABORT)));
    EXPECT_TRUE(
        fixtures::waitUntil([&] { return stackPosition(window) < stackPosition(coverWindow); },
                            std::chrono::seconds(10)))
        << "the first launcher's window was not raised";

    server.releaseStalls();
    EXPECT_EQ(first->wait(std::chrono::seconds(120)),
              std::optional<int>(exitStatusOf(QUIT_START_HALL)));
    EXPECT_TRUE(install.file("hall/big.pak") == files.at("hall/big.pak"));
    // The second launcher asked the server nothing.
    EXPECT_EQ(server.count("GET", LIST_PATH), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LauncherQuestion,
    ::testing::Values(QuestionCase{"ReturnIsOkAndRestarts", "Return", QUIT_RESTART},
                      QuestionCase{"EscapeIsCancelAndCloses", "Escape", QUIT_CLOSE}),
    [](const ::testing::TestParamInfo<QuestionCase>& info) { return info.param.name; });

}  // namespace
