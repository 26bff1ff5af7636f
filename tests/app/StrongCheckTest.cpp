// Whole-program runs about telling a changed file from an unchanged one:
// a change the list's 32-bit sum cannot see is updated all the same, a
// resume never stitches two releases together, and an unchanged hall is not
// read again at every start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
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
using apptest::Release;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two versions of a pack that differ in their first MiB and share the rest:
// the list's sum is the same for both (see the unit test of the sum).
const std::string& sharedTail() {
    static const std::string tail = apptest::sampleBytes(8 << 20, 13);
    return tail;
}
std::string packVersion1() { return apptest::sampleBytes(1 << 20, 11) + sharedTail(); }
std::string packVersion2() { return apptest::sampleBytes(1 << 20, 12) + sharedTail(); }

// Regression: a release whose pack changed only where the list's sum had
// long forgotten it was "up to date", and the hall started on the old data.
// The hash decides, signed list or not.
TEST(StrongCheck, AChangeTheSumCannotSeeIsStillUpdated) {
    fixtures::Watchdog watchdog(240s, "strong check");
    for (const bool signedList : {false, true}) {
        SCOPED_TRACE(signedList ? "signed list" : "unsigned list");
        NginxRelease release;
        release.root().write("hall/pack.pak", packVersion2());
        release.root().write("readme.txt", "welcome\n");
        fixtures::TempDir keys;
        std::string publicKey;
        if (signedList) {
            const apptest::SigningKey key = apptest::makeSigningKey(keys.file("hall.key"));
            publicKey = key.publicKey;
            ASSERT_TRUE(release.writeList({"--sign", key.secretFile}));
        } else {
            ASSERT_TRUE(release.writeList());
        }
        Installation install;
        release.writeHosts(install, publicKey);
        install.dir().write("hall/pack.pak", packVersion1());
        install.dir().write("readme.txt", "welcome\n");
        install.dir().write("data/install.ins", "2");

        const auto result = install.run();
        ASSERT_TRUE(result.exitStatus.has_value());
        EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
        EXPECT_TRUE(install.file("hall/pack.pak") == packVersion2());
        EXPECT_EQ(release.gets("/hall/pack.pak").size(), 1u);
        EXPECT_TRUE(release.gets("/readme.txt").empty());
    }
}

// Regression: a download interrupted in the pack's shared tail and resumed
// after the server moved to the next release stitched the old release's
// first MiB to the new one's rest, which passes the new list's sum, and the
// run reported success. Whatever the list carries, the mixed file never
// appears: partial data meant for another hash is not resumed at all, and
// partial data the list cannot tell apart (the same sum) is resumed with
// If-Range, so that nginx sees that its file changed and sends the whole
// new file.
TEST(StrongCheck, AResumeNeverMixesTwoReleases) {
    fixtures::Watchdog watchdog(300s, "resume across releases");
    for (const bool withHashes : {true, false}) {
        SCOPED_TRACE(withHashes ? "a list with hashes" : "a list of earlier tools");
        // Slow enough to be stopped in the middle of the pack.
        NginxRelease release({.serverDirectives = "limit_rate 3m;"});
        release.root().write("hall/pack.pak", packVersion1());
        ASSERT_TRUE(release.writeList());
        if (!withHashes) release.dropStrongChecks();
        Installation install;
        release.writeHosts(install);

        {
            const auto launcher = install.start();
            const std::string partial = install.dir().file("hall/pack.pak.~~i");
            ASSERT_TRUE(fixtures::waitUntil(
                [&] {
                    std::error_code error;
                    return install.exists("hall/pack.pak.~~s") &&
                           fs::file_size(partial, error) >= (3u << 20) && !error;
                },
                60s));
            launcher->signal(SIGKILL);
            ASSERT_TRUE(launcher->wait(10s).has_value());
        }
        ASSERT_FALSE(install.exists("hall/pack.pak"));

        // The next release, published meanwhile.
        const std::string packPath = release.root().file("hall/pack.pak");
        release.root().write("hall/pack.pak", packVersion2());
        fs::last_write_time(packPath, fs::last_write_time(packPath) + 10s);
        ASSERT_TRUE(release.writeList());
        if (!withHashes) release.dropStrongChecks();

        const auto result = install.run();
        ASSERT_TRUE(result.exitStatus.has_value());
        EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
        EXPECT_TRUE(install.file("hall/pack.pak") == packVersion2());
        const auto gets = release.gets("/hall/pack.pak");
        ASSERT_EQ(gets.size(), 2u) << "one interrupted, one whole";
        if (withHashes) {
            EXPECT_TRUE(gets.back().range.empty()) << "partial data of another hash";
        } else {
            EXPECT_FALSE(gets.back().range.empty()) << "the partial data was offered";
            EXPECT_FALSE(gets.back().ifRange.empty());
        }
        EXPECT_EQ(gets.back().status, 200) << "nginx sent the whole new file";
    }
}

// The record of verified files spares reading an unchanged hall; anything
// that makes a record entry unfit means the file is read. Witness: a file
// the player's launcher cannot read is fetched again exactly when the
// launcher tries to read it.
TEST(StrongCheck, AnUnchangedHallIsNotReadAgain) {
    fixtures::Watchdog watchdog(300s, "record of verified files");
    const std::map<std::string, std::string> files = {
        {"hall/pack.pak", apptest::sampleBytes(200000, 31)},
        {"readme.txt", "welcome\n"},
    };
    struct Case {
        const char* name;
        bool backdate;  // files changed long before the record was made
        void (*spoil)(Installation&);
        int fetchedAgain;
    };
    const Case cases[] = {
        {"a trusted record", true, nullptr, 0},
        {"a damaged record", true,
         [](Installation& install) {
             std::string record = install.file("data/check.record");
             record[record.size() / 2] ^= 1;
             install.dir().write("data/check.record", record);
         },
         1},
        {"no record", true,
         [](Installation& install) { fs::remove(install.dir().file("data/check.record")); }, 1},
        {"a record made just after the file changed", false, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Release release(files);
        Installation install;
        install.writeHostsFor(release);
        const auto first = install.run();
        ASSERT_TRUE(first.exitStatus.has_value());
        ASSERT_EQ(*first.exitStatus, exitStatusOf(QUIT_START_HALL)) << first.err;
        ASSERT_TRUE(install.exists("data/check.record"));
        if (c.backdate) {
            // The files were installed long ago; the next start reads them
            // once and records them for good.
            for (const auto& [path, content] : files)
                fs::last_write_time(install.dir().file(path),
                                    fs::last_write_time(install.dir().file(path)) - 1h);
            const auto second = install.run();
            ASSERT_TRUE(second.exitStatus.has_value());
            ASSERT_EQ(*second.exitStatus, exitStatusOf(QUIT_START_HALL)) << second.err;
        }
        if (c.spoil) c.spoil(install);
        ASSERT_EQ(::chmod(install.dir().file("hall/pack.pak").c_str(), 0), 0);

        const auto result = install.runUnprivileged();
        ASSERT_TRUE(result.exitStatus.has_value());
        EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
        EXPECT_EQ(release.gets("/hall/pack.pak"), 1 + c.fetchedAgain);
        EXPECT_EQ(release.gets("/readme.txt"), 1);
    }
}

// After a run with failures nothing is vouched for: the record is gone and
// the next start reads every file.
TEST(StrongCheck, ARunWithFailuresDropsTheRecord) {
    Release release({{"readme.txt", "welcome\n"}, {"hall/rules.txt", "rules\n"}},
                    {"--fail", "/hall/rules.txt", "--fail-status", "404"});
    Installation install;
    install.writeHostsFor(release);
    install.dir().write("readme.txt", "welcome\n");
    install.dir().write("data/check.record", "launcher check record 1\nend 0\n");
    const auto result = install.run(std::chrono::seconds(240));
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_CLOSE)) << result.err;
    EXPECT_FALSE(install.exists("data/check.record"));
}

}  // namespace
