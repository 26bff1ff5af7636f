// The Windows launcher.exe (scripts/build-windows) run under Wine, on the
// fixture's Xvfb, in a temporary installation against the Linux development
// update server: the same scenarios as the Linux whole-program tests, as a
// player on Windows would see them. scripts/test-windows prepares Wine and
// runs this program with LAUNCHER_WINDOWS_DIR (the Windows build) and
// WINEPREFIX set; without them every test is skipped.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fixtures/HttpTestServer.h"
#include "fixtures/NginxServer.h"
#include "fixtures/Subprocess.h"
#include "fixtures/TempDir.h"
#include "fixtures/Watchdog.h"
#include "fixtures/XvfbDisplay.h"
#include "support/LauncherHarness.h"
#include "transfer/Sha256.h"
#include "update/SignedList.h"
#include "update/UpdateRun.h"

namespace {

namespace fs = std::filesystem;
using apptest::Release;

std::string windowsDir() {
    const char* dir = std::getenv("LAUNCHER_WINDOWS_DIR");
    return dir != nullptr ? dir : "";
}

// A POSIX path as Windows programs under Wine name it (drive Z: is /).
std::string winePath(const std::string& posix) {
    std::string path = "Z:" + posix;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

class WineLauncher : public fixtures::XvfbTest {
protected:
    void SetUp() override {
        if (windowsDir().empty() || std::getenv("WINEPREFIX") == nullptr)
            GTEST_SKIP() << "run by scripts/test-windows (needs the Windows build and Wine)";
        XvfbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string build = windowsDir();
        for (const char* file : {"app/launcher.exe", "app/libcurl.dll", "wine-programs/varo.exe",
                                 "wine-programs/exit-code.exe"})
            fs::copy_file(build + "/" + file, install_.file(fs::path(file).filename().string()));
        fs::create_directories(install_.file("data"));
    }

    void TearDown() override {
        // Whatever a failed test left running in the prefix ends here.
        (void)fixtures::runSubprocess({fixtures::findProgram("wineserver"), "-k"},
                                      std::chrono::seconds(30));
    }

    void writeHosts(const std::vector<std::pair<std::string, std::string>>& keys) {
        std::string text = apptest::ansi("[设置]") + "\r\n";
        for (const auto& [key, value] : keys)
            text += apptest::ansi(key) + "=" + apptest::ansi(value) + "\r\n";
        install_.write("update.hosts", text);
    }

    void writeHostsFor(const Release& release) {
        writeHosts({{"数量", "1"},
                    {"服务器_0", release.url("/update/hall/update.asp")},
                    {"反馈地址", release.url("/update/hall/save_errlog.asp")},
                    {"报表地址", release.url("/frmGameDownloadRecord.aspx?downCon=%d")}});
    }

    // Starts launcher.exe through exit-code.exe, which records the whole
    // 32-bit exit code in exit-code.txt.
    std::unique_ptr<fixtures::Subprocess> start() {
        return std::make_unique<fixtures::Subprocess>(
            std::vector<std::string>{fixtures::findProgram("wine"), install_.file("exit-code.exe"),
                                     winePath(install_.file("exit-code.txt")),
                                     winePath(install_.file("launcher.exe"))},
            install_.file("wine.out"), install_.file("wine.err"));
    }

    // The exit code exit-code.exe recorded, once the run has ended.
    std::optional<long long> finish(fixtures::Subprocess& wine,
                                    std::chrono::seconds timeout = std::chrono::seconds(180)) {
        if (!wine.wait(timeout).has_value()) return std::nullopt;
        const std::string code = install_.read("exit-code.txt");
        if (code.empty()) return std::nullopt;
        return std::stoll(code);
    }

    std::optional<std::string> hallStart() const {
        // The hall writes its line after it has made the file: wait for the
        // line, not for the file.
        if (!fixtures::waitUntil(
                [&] {
                    const std::string text = install_.read("varo-started.txt");
                    return !text.empty() && text.back() == '\n';
                },
                std::chrono::seconds(20)))
            return install_.exists("varo-started.txt")
                       ? std::optional<std::string>(install_.read("varo-started.txt"))
                       : std::nullopt;
        return install_.read("varo-started.txt");
    }

    // A key typed into `window` as a player would (through the X server's
    // test extension, which Wine takes as real input).
    static bool press(unsigned long window, const std::string& key) {
        (void)fixtures::runTool({"xdotool", "windowfocus", "--sync", std::to_string(window)});
        return fixtures::runTool({"xdotool", "key", key}).ok;
    }

    fixtures::Watchdog watchdog_{std::chrono::seconds(600), "WineLauncher"};
    fixtures::TempDir install_;
};

const std::map<std::string, std::string>& release() {
    static const std::map<std::string, std::string> files = {
        {"hall/game.dat", apptest::sampleBytes(300000, 1)},
        {"hall/规则.txt", "麻将、围棋、斗地主。\n"},
        {"readme.txt", "welcome\n"},
    };
    return files;
}

TEST_F(WineLauncher, AFirstInstallationFetchesEverythingAndStartsTheHall) {
    Release server(release());
    writeHostsFor(server);
    auto wine = start();
    EXPECT_EQ(finish(*wine), std::optional<long long>(QUIT_START_HALL))
        << install_.read("wine.err");
    for (const auto& [path, content] : release())
        EXPECT_TRUE(install_.read(path) == content) << path;
    EXPECT_EQ(install_.read("data/install.ins"), "2");
    EXPECT_EQ(server.reports(), (std::vector<std::string>{"10040", "10043"}));
    EXPECT_EQ(hallStart(), std::optional<std::string>("-\n"));
}

TEST_F(WineLauncher, AnUpToDateInstallationAsksForNoFileAndReportsNothing) {
    Release server(release());
    writeHostsFor(server);
    for (const auto& [path, content] : release()) install_.write(path, content);
    install_.write("data/install.ins", "2");
    auto wine = start();
    EXPECT_EQ(finish(*wine), std::optional<long long>(QUIT_START_HALL))
        << install_.read("wine.err");
    for (const auto& [path, content] : release()) EXPECT_EQ(server.gets("/" + path), 0) << path;
    EXPECT_TRUE(server.reports().empty());
    EXPECT_EQ(hallStart(), std::optional<std::string>("-\n"));
    // Each file was hashed with the system's SHA-256 and recorded with it.
    const std::string record = install_.read("data/check.record");
    for (const auto& [path, content] : release()) {
        const Sha256::Digest digest = Sha256::of(content.data(), content.size());
        EXPECT_NE(record.find(Sha256::toHex(digest)), std::string::npos) << path;
    }
}

// Windows will not replace a read-only file in place: the launcher moves it
// aside, puts the new one in with the read-only mark kept, and removes the
// copy at the next start. Side files are made through the system's own file
// handles there.
TEST_F(WineLauncher, AReadOnlyFileIsReplacedAndStaysReadOnly) {
    Release server(release());
    writeHostsFor(server);
    for (const auto& [path, content] : release()) install_.write(path, content);
    install_.write("readme.txt", "the old welcome\n");
    std::filesystem::permissions(install_.file("readme.txt"),
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::group_read |
                                     std::filesystem::perms::others_read);
    install_.write("data/install.ins", "2");
    auto first = start();
    EXPECT_EQ(finish(*first), std::optional<long long>(QUIT_START_HALL))
        << install_.read("wine.err");
    EXPECT_EQ(install_.read("readme.txt"), "welcome\n");
    const auto perms = std::filesystem::status(install_.file("readme.txt")).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none);
    EXPECT_EQ(server.gets("/readme.txt"), 1);

    auto second = start();
    EXPECT_EQ(finish(*second), std::optional<long long>(QUIT_START_HALL))
        << install_.read("wine.err");
    EXPECT_FALSE(install_.exists("readme.txt.~~old"));
    EXPECT_EQ(server.gets("/readme.txt"), 1);
}

// A 64 MiB pack changed in three places is patched under Windows: the
// map, the old file's chunks and a few ranges (64-bit file positions past
// what a 32-bit long holds are not needed at this size, but the patch file
// is written at offsets through them all the same), and the result is the
// release's file.
TEST_F(WineLauncher, AChangedPackIsPatchedFromTheChunksItHas) {
    const std::size_t size = 64u << 20;
    const std::string version1 = apptest::sampleBytes(size, 41);
    std::string version2 = version1;
    const std::string edit = apptest::sampleBytes(50000, 42);
    version2.replace(60u << 20, edit.size(), edit);
    version2.insert(30u << 20, edit);
    version2.erase(5u << 20, 50000);
    std::map<std::string, std::string> files = release();
    files["hall/pack.pak"] = version2;
    Release server(files);
    writeHostsFor(server);
    for (const auto& [path, content] : release()) install_.write(path, content);
    install_.write("hall/pack.pak", version1);
    install_.write("data/install.ins", "2");

    auto wine = start();
    EXPECT_EQ(finish(*wine), std::optional<long long>(QUIT_START_HALL))
        << install_.read("wine.err");
    EXPECT_TRUE(install_.read("hall/pack.pak") == version2);
    EXPECT_FALSE(install_.exists("hall/pack.pak.~~p"));
    // Ranges only, and few bytes of them.
    int ranges = 0;
    for (const std::string& line : server.record()) {
        if (line.rfind("GET /hall/pack.pak ", 0) != 0) continue;
        EXPECT_EQ(line.find("range=-"), std::string::npos) << line;
        const auto at = line.find("range=bytes=");
        ASSERT_NE(at, std::string::npos) << line;
        const std::string range = line.substr(at + 12, line.find(' ', at) - at - 12);
        const std::size_t dash = range.find('-');
        EXPECT_LT(std::stoull(range.substr(dash + 1)) - std::stoull(range.substr(0, dash)),
                  1u << 20)
            << line;
        ++ranges;
    }
    EXPECT_GE(ranges, 1);
    EXPECT_LE(ranges, 3);
    EXPECT_EQ(hallStart(), std::optional<std::string>("-\n"));
}

// A signed release under Windows: installed, and then a list changed after
// signing refused in favour of the one accepted before.
TEST_F(WineLauncher, ASignedReleaseInstallsAndAListChangedAfterSigningIsRefused) {
    fixtures::TempDir keys;
    const apptest::SigningKey key = apptest::makeSigningKey(keys.file("release.key"));
    Release server(release());
    server.writeFileList("", {"--sign", key.secretFile, "--version", "100"});
    const std::string genuine = server.root().read("update.files");
    writeHosts({{"数量", "1"},
                {"服务器_0", server.url("/update/hall/update.asp")},
                {"反馈地址", server.url("/update/hall/save_errlog.asp")},
                {"报表地址", server.url("/frmGameDownloadRecord.aspx?downCon=%d")},
                {"签名公钥", key.publicKey}});
    auto first = start();
    EXPECT_EQ(finish(*first), std::optional<long long>(QUIT_START_HALL))
        << install_.read("wine.err");
    for (const auto& [path, content] : release())
        EXPECT_TRUE(install_.read(path) == content) << path;
    EXPECT_EQ(install_.read("data/list.version"), "100");

    // The forged list: another readme.txt, under the genuine signature.
    server.root().write("readme.txt", "forged\n");
    server.writeFileList();
    std::string body, signature;
    ASSERT_TRUE(splitSignature(genuine, &body, &signature));
    server.root().write("update.files",
                        server.root().read("update.files") + genuine.substr(body.size()));
    auto second = start();
    EXPECT_EQ(finish(*second), std::optional<long long>(QUIT_START_HALL))
        << install_.read("wine.err");
    EXPECT_EQ(install_.read("readme.txt"), "welcome\n");
    EXPECT_EQ(install_.read("update.files"), genuine);
    EXPECT_TRUE(apptest::contains(apptest::utf8(install_.read("data/update.log")),
                                  "更新列表被拒绝[签名无效]"))
        << apptest::utf8(install_.read("data/update.log"));
}

// A file that always fails: 101 requests, one log line, the log uploaded,
// and the real question box, answered with a key.
struct QuestionCase {
    const char* name;
    const char* key;
    int quitCode;
};

class WineQuestion : public WineLauncher, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(WineQuestion, AFileThatAlwaysFailsEndsWithTheQuestion) {
    const QuestionCase& c = GetParam();
    Release server(release(), {"--fail", "/hall/game.dat", "--fail-status", "404"});
    writeHostsFor(server);
    auto wine = start();
    const unsigned long box = fixtures::waitForWindowNamed("更新失败", std::chrono::seconds(180));
    ASSERT_NE(box, 0u) << "no question";
    EXPECT_EQ(server.gets("/hall/game.dat"), 101);
    const std::string log = install_.read("data/update.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(server.uploads().size(), 2u);
    ASSERT_TRUE(press(box, c.key));
    EXPECT_EQ(finish(*wine), std::optional<long long>(c.quitCode)) << install_.read("wine.err");
    if (c.quitCode == QUIT_RESTART) {
        // launcher.exe runs again, fails the same file and asks again.
        EXPECT_TRUE(fixtures::waitUntil([&] { return server.gets("/update/hall/update.asp") == 2; },
                                        std::chrono::seconds(60)))
            << "no second run";
        const unsigned long again =
            fixtures::waitForWindowNamed("更新失败", std::chrono::seconds(180));
        ASSERT_NE(again, 0u) << "the second run asked nothing";
        ASSERT_TRUE(press(again, "Escape"));
    }
    (void)fixtures::runSubprocess({fixtures::findProgram("wineserver"), "-w"},
                                  std::chrono::seconds(60));
    EXPECT_FALSE(install_.exists("varo-started.txt"));
}

INSTANTIATE_TEST_SUITE_P(Answers, WineQuestion,
                         ::testing::Values(QuestionCase{"CancelCloses", "Escape", QUIT_CLOSE},
                                           QuestionCase{"OkRestarts", "Return", QUIT_RESTART}),
                         [](const ::testing::TestParamInfo<QuestionCase>& info) {
                             return info.param.name;
                         });

// An environment variable set for the programs the test starts, and
// removed again with the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() { ::unsetenv(name_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
};

// A release served over https by stock nginx as an operator would serve it,
// with http2, named "localhost" (this libcurl's Schannel matches a
// certificate against host names, not IP addresses).
class HttpsRelease {
public:
    explicit HttpsRelease(const std::map<std::string, std::string>& files)
        : nginx_(root_.path(), {.tls = true, .host = "localhost"}) {
        for (const auto& [path, content] : files) root_.write(path, content);
        root_.write("update.files", apptest::fileListFor(files, url("/")));
    }

    std::string url(const std::string& path) const { return nginx_.url(path); }
    std::string certificate() const { return nginx_.certificate(); }
    std::vector<fixtures::NginxRequest> requests() const { return nginx_.entries(); }

private:
    fixtures::TempDir root_;
    fixtures::NginxServer nginx_;
};

// A first installation over https from nginx: libcurl offers h2 through
// Schannel's ALPN (built in for mingw-w64 and not switched off under Wine by
// scripts/windows-curl; the prefix reports Windows 10) and nginx agrees, so
// every request it logs, the list's and each file's, came over HTTP/2. The
// launcher is the benchmarks' trusting-launcher, launcher.exe trusting the
// test's own certificate.
TEST_F(WineLauncher, AReleaseOverHttpsComesOverHttp2) {
    ASSERT_TRUE(fixtures::NginxServer::available()) << "nginx is not installed";
    // Many small files besides, for the one connection to carry at once.
    std::map<std::string, std::string> files = release();
    for (int i = 0; i < 40; ++i)
        files["hall/s" + std::to_string(i) + ".dat"] = apptest::sampleBytes(5000 + i, 10 + i);
    HttpsRelease server(files);
    fs::copy_file(windowsDir() + "/wine-programs/trusting-launcher.exe",
                  install_.file("launcher.exe"), fs::copy_options::overwrite_existing);
    writeHosts({{"数量", "1"},
                {"服务器_0", server.url("/update.files")},
                {"反馈地址", server.url("/feedback")},
                {"报表地址", server.url("/report?c=%d")}});
    const ScopedEnvironment trust("LAUNCHER_BENCH_CERTIFICATES", winePath(server.certificate()));
    auto wine = start();
    EXPECT_EQ(finish(*wine), std::optional<long long>(QUIT_START_HALL))
        << install_.read("wine.err");
    for (const auto& [path, content] : files) EXPECT_TRUE(install_.read(path) == content) << path;
    EXPECT_EQ(hallStart(), std::optional<std::string>("-\n"));

    std::map<std::string, int> fetched;
    std::set<long long> connections;
    for (const fixtures::NginxRequest& r : server.requests()) {
        EXPECT_EQ(r.protocol, "HTTP/2.0") << r.method << " " << r.path;
        if (r.method == "GET" && r.status == 200) {
            ++fetched[r.path];
            connections.insert(r.connection);
        }
    }
    EXPECT_EQ(fetched["/update.files"], 1);
    for (const auto& [path, content] : files) EXPECT_EQ(fetched["/" + path], 1) << path;
    // The list and every file over one connection, as streams of it.
    EXPECT_EQ(connections.size(), 1u);
}

// Escape in the splash window during a first installation: the whole code
// 57005 (Windows keeps 32 bits of it), and report 10047.
TEST_F(WineLauncher, EscapeInTheSplashWindowCancels) {
    fixtures::HttpTestServer server;
    server.serve("/list", apptest::fileListFor(release(), server.url("/")));
    server.serve("/report", "OK");
    for (const auto& [path, content] : release())
        server.serve("/" + path, content, {.stallAfter = 100});
    writeHosts({{"服务器_0", server.url("/list")}, {"报表地址", server.url("/report?c=%d")}});

    auto wine = start();
    const unsigned long window =
        fixtures::waitForWindowNamed("欢乐棋牌，精彩随时开局", std::chrono::seconds(60));
    ASSERT_NE(window, 0u) << "no splash window";
    ASSERT_TRUE(fixtures::waitUntil([&] { return server.count("GET", "/hall/game.dat") > 0; },
                                    std::chrono::seconds(60)));
    ASSERT_TRUE(press(window, "Escape"));
    EXPECT_EQ(finish(*wine), std::optional<long long>(QUIT_ABORT)) << install_.read("wine.err");
    std::vector<std::string> reports;
    for (const auto& r : server.requests())
        if (r.path.rfind("/report", 0) == 0) reports.push_back(r.path);
    EXPECT_EQ(reports, (std::vector<std::string>{"/report?c=10040", "/report?c=10047"}));
    EXPECT_EQ(install_.read("data/install.ins"), "1");
    server.releaseStalls();
}

}  // namespace
