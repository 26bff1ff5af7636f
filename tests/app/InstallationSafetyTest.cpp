// Whole-program runs about what an installation may hold that the launcher
// did not put there: a folder where a file should be, read-only files of a
// player without root, names too long for a side file's suffix, a folder
// named with a 0x5C trail byte, a copy moved aside by a killed launcher,
// and a long check before the first download.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/Subprocess.h"
#include "fixtures/Watchdog.h"
#include "support/LauncherHarness.h"
#include "update/UpdateRun.h"

using apptest::contains;
using apptest::exitStatusOf;
using apptest::Installation;
using apptest::Release;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

mode_t modeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Regression: a target that could not be replaced (a folder in its place,
// a file in use) was fetched whole 101 times, and its complete side files
// were left behind. Now three tries without fetching it again, a log line
// that says why, and the verified file kept for the next start, which
// installs it without a download.
TEST(InstallationSafety, ATargetThatCannotBeReplacedIsFetchedOnce) {
    const std::string game = apptest::sampleBytes(2 << 20, 41);
    Release release({{"hall/game.dat", game}, {"readme.txt", "welcome\n"}});
    Installation install;
    install.writeHostsFor(release);
    install.dir().write("hall/game.dat/left by someone", "a folder in the way");

    const auto blocked = install.run();
    ASSERT_TRUE(blocked.exitStatus.has_value());
    EXPECT_EQ(*blocked.exitStatus, exitStatusOf(QUIT_CLOSE)) << blocked.err;
    EXPECT_EQ(release.gets("/hall/game.dat"), 1);
    const std::string log = apptest::utf8(install.file("data/update.log"));
    EXPECT_TRUE(contains(log, "[5][-4]")) << log;
    EXPECT_TRUE(contains(log, "无法替换原文件")) << log;
    EXPECT_EQ(apptest::lineCount(log), 1);
    EXPECT_TRUE(install.file("hall/game.dat.~~i") == game);

    fs::remove_all(install.dir().file("hall/game.dat"));
    const auto installed = install.run();
    ASSERT_TRUE(installed.exitStatus.has_value());
    EXPECT_EQ(*installed.exitStatus, exitStatusOf(QUIT_START_HALL)) << installed.err;
    EXPECT_TRUE(install.file("hall/game.dat") == game);
    EXPECT_EQ(release.gets("/hall/game.dat"), 1) << "installed without a second download";
    EXPECT_FALSE(install.exists("hall/game.dat.~~i"));
    EXPECT_FALSE(install.exists("hall/game.dat.~~s"));
}

// Regression, for a player without root: a read-only file was replaced but
// came out writable, a stale read-only data file made every attempt fail
// (102 requests), and a read-only lock file let two launchers run at once.
TEST(InstallationSafety, APlayerWithoutRootKeepsReadOnlyFilesAndOneLauncher) {
    fixtures::Watchdog watchdog(180s, "read-only files");
    const std::map<std::string, std::string> files = {
        {"hall/rules.txt", "the new rules\n"},
        {"readme.txt", "welcome\n"},
        {"hall/pack.pak", apptest::sampleBytes(300000, 42)},
    };
    // Slow enough that the first launcher is still at work when the second
    // one starts.
    Release release(files, {"--rate", "200000"});
    Installation install;
    install.writeHostsFor(release);
    install.dir().write("hall/rules.txt", "the old rules\n");
    ::chmod(install.dir().file("hall/rules.txt").c_str(), 0444);
    install.dir().write("readme.txt.~~i", "stale data");
    install.dir().write("readme.txt.~~s", "stale size");
    ::chmod(install.dir().file("readme.txt.~~i").c_str(), 0444);
    ::chmod(install.dir().file("readme.txt.~~s").c_str(), 0444);
    install.dir().write("data/launcher.lock", "");
    ::chmod(install.dir().file("data/launcher.lock").c_str(), 0444);

    auto first = install.startUnprivileged();
    ASSERT_TRUE(
        fixtures::waitUntil([&] { return release.gets("/update/hall/update.asp") == 1; }, 30s));
    fixtures::Subprocess second(
        ::geteuid() == 0
            ? std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                       "--clear-groups", "--", install.dir().file("launcher.exe")}
            : std::vector<std::string>{install.dir().file("launcher.exe")},
        install.dir().file("second.out"), install.dir().file("second.err"));
    EXPECT_EQ(second.wait(60s), std::optional<int>(exitStatusOf(QUIT_ABORT)))
        << "a second launcher ran alongside";
    EXPECT_EQ(first->wait(120s), std::optional<int>(exitStatusOf(QUIT_START_HALL)))
        << install.file("launcher.err");

    for (const auto& [path, content] : files) EXPECT_TRUE(install.file(path) == content) << path;
    EXPECT_EQ(modeOf(install.dir().file("hall/rules.txt")), 0444u);
    EXPECT_EQ(release.gets("/readme.txt"), 1);
    EXPECT_EQ(release.gets("/update/hall/update.asp"), 1) << "only one launcher fetched the list";
}

// Regression: a name that fits the file system but not with ".~~i" after it
// could never be installed (101 attempts), and a folder whose name ends in
// a 0x5C trail byte (乗) was made as a junk "?" folder beside the real one.
TEST(InstallationSafety, LongNamesAndTrailByteFoldersInstall) {
    std::string longName;
    for (int i = 0; i < 84; ++i) longName += "规";  // 252 bytes of UTF-8
    const std::map<std::string, std::string> files = {
        {longName, "a long name\n"},
        {"乗/x.dat", "inside the folder\n"},
        {"readme.txt", "welcome\n"},
    };
    Release release(files);
    Installation install;
    install.writeHostsFor(release);
    const auto result = install.run();
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
    for (const auto& [path, content] : files) EXPECT_EQ(install.file(path), content) << path;
    std::set<std::string> top;
    for (const auto& entry : fs::directory_iterator(install.dir().path()))
        top.insert(entry.path().filename().string());
    const std::set<std::string> expected = {
        longName,       "乗",           "readme.txt",      "data",
        "launcher.exe", "varo.exe",     "update.hosts",    "update.files",
        "launcher.out", "launcher.err", "varo-started.txt"};
    std::set<std::string> unexpected;
    for (const std::string& name : top)
        if (!expected.count(name)) unexpected.insert(name);
    EXPECT_TRUE(unexpected.empty()) << *unexpected.begin();
}

// Regression (Windows, read in the code): a launcher killed between moving
// the running target aside and renaming the new file in left only T.~~old,
// which the next start deleted. A missing T is restored from T.~~old; a
// T.~~old beside a T is an old copy no longer in use and goes.
TEST(InstallationSafety, AFileMovedAsideComesBackWhenItsReplacementNeverCame) {
    const std::map<std::string, std::string> files = {
        {"hall/rules.txt", "rules\n"},
        {"readme.txt", "welcome\n"},
    };
    Release release(files);
    Installation install;
    install.writeHostsFor(release);
    install.dir().write("hall/rules.txt.~~old", "rules\n");
    install.dir().write("readme.txt", "welcome\n");
    install.dir().write("readme.txt.~~old", "an old copy\n");
    install.dir().write("data/install.ins", "2");

    const auto result = install.run();
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
    EXPECT_EQ(install.file("hall/rules.txt"), "rules\n");
    EXPECT_FALSE(install.exists("hall/rules.txt.~~old"));
    EXPECT_FALSE(install.exists("readme.txt.~~old"));
    EXPECT_EQ(release.gets("/hall/rules.txt"), 0) << "restored, not fetched";
    EXPECT_EQ(release.gets("/readme.txt"), 0);
}

// Regression: the give-up clock started with the run, so after a check
// longer than the give-up time the first failure of the one changed file
// gave up at once (one request). It starts with the first download. The
// check is held up by a file that cannot be read until the test lets it (a
// pipe), for longer than the hasty launcher's give-up time.
TEST(InstallationSafety, TheGiveUpClockStartsWithTheFirstDownload) {
    fixtures::Watchdog watchdog(180s, "give-up clock");
    Release release({{"hall/broken.dat", "never served\n"}, {"readme.txt", "welcome\n"}},
                    {"--fail", "/hall/broken.dat", "--fail-status", "404"});
    // A list of earlier tools for the broken file: only reading tells.
    release.dropListKeys("哈希_0");
    release.dropListKeys("长度_0");
    Installation install;
    install.writeHostsFor(release);
    fs::copy_file(HASTY_LAUNCHER_PATH, install.dir().file("launcher.exe"),
                  fs::copy_options::overwrite_existing);
    install.dir().write("readme.txt", "welcome\n");
    fs::create_directories(install.dir().file("hall"));
    const std::string pipe = install.dir().file("hall/broken.dat");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);

    auto launcher = install.start();
    // Longer than the give-up time of 4 s.
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(release.gets("/hall/broken.dat"), 0) << "still checking";
    const int writer = ::open(pipe.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ::close(writer);

    const auto status = launcher->wait(120s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, exitStatusOf(QUIT_CLOSE)) << install.file("launcher.err");
    EXPECT_EQ(release.gets("/hall/broken.dat"), 101) << "every attempt made, none given up";
}

}  // namespace
