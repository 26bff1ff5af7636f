// Whole-program runs of lists that try to make one entry damage another, or
// the launcher's own files: each is refused whole (the list in place stays,
// and the player can still play), or every file comes out right. Never a
// run that reports success with a wrong or missing file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures/Watchdog.h"
#include "support/LauncherHarness.h"
#include "transfer/Checksum.h"
#include "transfer/Sha256.h"
#include "update/UpdateRun.h"

using apptest::ansi;
using apptest::contains;
using apptest::exitStatusOf;
using apptest::Installation;
using apptest::Release;

namespace {

namespace fs = std::filesystem;

// One entry of a list written by hand: its path as the list writes it
// (UTF-8 here, '\' separators) and the content it is listed with.
struct Listed {
    std::string path;
    std::string content;
};

// A list with each entry's checksum, hash and length, as make-file-list
// writes them; `count` other than -1 states another count.
std::string listFor(const std::string& base, const std::vector<Listed>& files, int count = -1) {
    std::string text = ansi("[设置]\r\n远程地址=") + base + "\r\n" + ansi("数量=") +
                       std::to_string(count < 0 ? static_cast<int>(files.size()) : count) + "\r\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        Checksum sum;
        sum.add(files[i].content.data(), files[i].content.size());
        text += "_" + std::to_string(i) + "=" + std::to_string(sum.value()) + "|" +
                ansi(files[i].path) + "\r\n";
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& content = files[i].content;
        text += ansi("哈希_") + std::to_string(i) + "=" +
                Sha256::toHex(Sha256::of(content.data(), content.size())) + "\r\n";
        text += ansi("长度_") + std::to_string(i) + "=" + std::to_string(content.size()) + "\r\n";
    }
    return text;
}

const std::map<std::string, std::string>& goodRelease() {
    static const std::map<std::string, std::string> files = {
        {"readme.txt", "welcome\n"},
        {"hall/game.dat", apptest::sampleBytes(60000, 3)},
    };
    return files;
}

// Regression (each case was seen to do harm): a list naming a side file, the
// launcher's own state, one file under two spellings or twice with other
// checks, or no list at all (an HTML page, a list cut short). Every such
// list is refused whole: the list in place stays, the refusal is logged,
// and the player plays with what the installation has.
TEST(HostileList, AListThatCouldDamageTheInstallationIsRefusedWhole) {
    fixtures::Watchdog watchdog(std::chrono::seconds(600), "hostile lists");
    Release release(goodRelease());
    const std::string good = release.root().read("update.files");
    Installation installed;
    installed.writeHostsFor(release);
    {
        const auto first = installed.run();
        ASSERT_TRUE(first.exitStatus.has_value());
        ASSERT_EQ(*first.exitStatus, exitStatusOf(QUIT_START_HALL)) << first.err;
    }
    const std::string base = release.url("/");
    const std::string readme = "welcome\n";
    const std::string other = "other bytes\n";
    struct Case {
        const char* name;
        std::string list;
    };
    const Case cases[] = {
        {"a data file's name", listFor(base, {{"readme.txt", readme}, {"readme.txt.~~i", other}})},
        {"a size file's name in other case", listFor(base, {{"readme.txt.~~S", other}})},
        {"an aside copy's name", listFor(base, {{"a.txt.~~old", other}})},
        {"a patch file's name", listFor(base, {{"pack.pak.~~p", other}})},
        {"the list itself", listFor(base, {{"update.files", other}})},
        {"the list under its temporary name", listFor(base, {{"UPDATE.FILES.new", other}})},
        {"the rollback record", listFor(base, {{"data\\list.version", "1"}})},
        {"the install state", listFor(base, {{"Data\\install.ins", "2"}})},
        {"the log", listFor(base, {{"data\\update.log", other}})},
        {"the instance lock", listFor(base, {{"data/launcher.lock", other}})},
        {"the record of verified files", listFor(base, {{"data\\check.record", other}})},
        {"the list's validators", listFor(base, {{"data\\list.validators", other}})},
        {"one file in two spellings",
         listFor(base, {{"hall\\game.dat", "one\n"}, {"hall\\\\game.dat", "two\n"}})},
        {"one file in two cases", listFor(base, {{"Readme.txt", readme}, {"readme.txt", other}})},
        {"full-width letters in two cases",
         listFor(base, {{"ＡＢ.txt", readme}, {"ａｂ.txt", other}})},
        {"Greek letters in two cases", listFor(base, {{"Ω.txt", readme}, {"ω.txt", other}})},
        {"one path twice with other checks",
         listFor(base, {{"readme.txt", readme}, {"readme.txt", other}})},
        {"a leading separator", listFor(base, {{"\\readme.txt", readme}})},
        {"a dot component", listFor(base, {{"hall\\.\\game.dat", readme}})},
        {"a trailing dot", listFor(base, {{"readme.txt.", readme}})},
        {"a trailing space", listFor(base, {{"hall \\game.dat", readme}})},
        {"a device name", listFor(base, {{"hall\\con.txt", readme}})},
        {"a drive", listFor(base, {{"C:\\readme.txt", readme}})},
        {"a parent folder", listFor(base, {{"..\\readme.txt", readme}})},
        {"an address", listFor(base, {{"http://elsewhere.example/a.txt", readme}})},
        {"an entry missing below the count", listFor(base, {{"readme.txt", readme}}, 2)},
        {"a list cut short", good.substr(0, good.size() / 2)},
        {"an HTML page", "<html><body>Please log in to the hotel network.</body></html>\r\n"},
        {"an empty answer", ""},
        {"a hash that is no hash", ansi("[设置]\r\n远程地址=") + base +
                                       ansi("\r\n数量=1\r\n_0=1|readme.txt\r\n哈希_0=xyz\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        release.root().write("update.files", c.list);
        Installation install;
        install.copyFrom(installed);
        const std::string stateBefore = install.file("data/install.ins");

        const auto result = install.run();
        ASSERT_TRUE(result.exitStatus.has_value());
        EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
        EXPECT_EQ(install.file("update.files"), good) << "the list in place was replaced";
        EXPECT_TRUE(
            contains(apptest::utf8(install.file("data/update.log")), "更新列表被拒绝[格式错误]"));
        for (const auto& [path, content] : goodRelease())
            EXPECT_TRUE(install.file(path) == content) << path;
        EXPECT_EQ(install.file("data/install.ins"), stateBefore);
        EXPECT_FALSE(install.exists("update.files.new"));
        EXPECT_FALSE(install.exists("readme.txt.~~i"));
        EXPECT_EQ(install.hallStart(), std::optional<std::string>("-\n"));
    }
    // Only the good list's files were ever fetched.
    for (const auto& line : release.record())
        if (line.rfind("GET /", 0) == 0 && !contains(line, "/update/hall/update.asp") &&
            !contains(line, "downCon=")) {
            EXPECT_TRUE(contains(line, "GET /readme.txt ") || contains(line, "GET /hall/game.dat "))
                << line;
        }
}

// What looks alike but is not one file is two files, each right: names
// that differ only in a CP936 trail byte that is an ASCII letter (which a
// byte-wise lower-casing joined), and one file listed twice alike.
TEST(HostileList, FilesThatOnlyLookAlikeAreEachWritten) {
    const std::string first = "the first\n";
    const std::string second = "the second, longer\n";
    Release release({{"網.dat", first}, {"緒.dat", second}, {"readme.txt", "welcome\n"}});
    const std::string base = release.url("/");
    release.root().write("update.files", listFor(base, {{"網.dat", first},
                                                        {"緒.dat", second},
                                                        {"readme.txt", "welcome\n"},
                                                        {"readme.txt", "welcome\n"}}));
    Installation install;
    install.writeHostsFor(release);
    const auto result = install.run();
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
    EXPECT_EQ(install.file("網.dat"), first);
    EXPECT_EQ(install.file("緒.dat"), second);
    EXPECT_EQ(install.file("readme.txt"), "welcome\n");
    EXPECT_EQ(release.gets("/readme.txt"), 1);
}

}  // namespace
