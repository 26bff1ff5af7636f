// Whole-program runs about the list's request and the list's further base
// addresses: an unchanged list costs the server one small answer (and a
// stored list that no longer verifies is never taken for it), a compressed
// list is decoded, and a file one address cannot deliver comes from the
// next.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures/HttpTestServer.h"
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

using namespace std::chrono_literals;

const std::map<std::string, std::string>& hallFiles() {
    static const std::map<std::string, std::string> files = {
        {"hall/game.dat", apptest::sampleBytes(300000, 1)},
        {"hall/rules.txt", "rules\n"},
        {"varo.dat", apptest::sampleBytes(70000, 2)},
    };
    return files;
}

void writeHall(const fixtures::TempDir& root) {
    for (const auto& [path, content] : hallFiles()) root.write(path, content);
}

void expectHallInstalled(const Installation& install) {
    for (const auto& [path, content] : hallFiles())
        EXPECT_TRUE(install.exists(path) && install.file(path) == content) << path;
}

// The list's requests nginx saw, in order.
std::vector<fixtures::NginxRequest> listRequests(NginxRelease& release) {
    return release.gets("/update.files");
}

// The two ways an operator's nginx sends the list compressed: compressing
// on the fly (the list's content type named), or the gzip copy that
// make-file-list writes beside it.
const std::vector<std::pair<const char*, fixtures::NginxOptions>>& compressingServers() {
    static const std::vector<std::pair<const char*, fixtures::NginxOptions>> servers = {
        {"gzip on",
         {.serverDirectives = "gzip on; gzip_min_length 1; gzip_types application/octet-stream;"}},
        {"gzip_static", {.serverDirectives = "location = /update.files { gzip_static on; }"}},
    };
    return servers;
}

TEST(ConditionalList, AnUnchangedListCostsOneSmallAnswerAndAChangedOneComesWhole) {
    fixtures::Watchdog watchdog(300s, "conditional list");
    for (const auto& [name, options] : compressingServers()) {
        for (const bool signedList : {false, true}) {
            SCOPED_TRACE(std::string(name) + (signedList ? ", signed" : ", unsigned"));
            NginxRelease release(options);
            writeHall(release.root());
            fixtures::TempDir keys;
            std::vector<std::string> sign;
            std::string publicKey;
            if (signedList) {
                const apptest::SigningKey key = apptest::makeSigningKey(keys.file("hall.key"));
                publicKey = key.publicKey;
                sign = {"--sign", key.secretFile};
            }
            ASSERT_TRUE(release.writeList(sign));
            Installation install;
            release.writeHosts(install, publicKey);

            // The first start: the whole list, compressed.
            auto result = install.run();
            ASSERT_TRUE(result.exitStatus.has_value());
            EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
            expectHallInstalled(install);
            auto lists = listRequests(release);
            ASSERT_EQ(lists.size(), 1u);
            EXPECT_EQ(lists[0].status, 200);
            EXPECT_EQ(lists[0].encoding, "gzip");
            EXPECT_TRUE(lists[0].condition.empty()) << lists[0].condition;
            EXPECT_EQ(install.file("update.files"), release.root().read("update.files"));

            // Unchanged: one 304 of well under 1 KB, and the hall starts.
            result = install.run();
            ASSERT_TRUE(result.exitStatus.has_value());
            EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
            lists = listRequests(release);
            ASSERT_EQ(lists.size(), 2u);
            EXPECT_EQ(lists[1].status, 304);
            EXPECT_FALSE(lists[1].condition.empty());
            EXPECT_LE(lists[1].bytesSent, 1024);
            EXPECT_TRUE(release.gets("/hall/rules.txt").size() == 1u);

            // A new release: its list comes whole and its file is fetched.
            release.root().write("hall/rules.txt", "new rules\n");
            ASSERT_TRUE(release.writeList(sign));
            result = install.run();
            ASSERT_TRUE(result.exitStatus.has_value());
            EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
            lists = listRequests(release);
            ASSERT_EQ(lists.size(), 3u);
            EXPECT_EQ(lists[2].status, 200);
            EXPECT_EQ(install.file("hall/rules.txt"), "new rules\n");
            EXPECT_EQ(install.file("update.files"), release.root().read("update.files"));
        }
    }
}

// A stored list that is missing or altered is not what the server's 304
// would vouch for: the list is asked for whole.
TEST(ConditionalList, AMissingOrAlteredStoredListIsNeverTakenForCurrent) {
    fixtures::Watchdog watchdog(120s, "stored list changed");
    for (const bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "removed" : "altered");
        NginxRelease release;
        writeHall(release.root());
        ASSERT_TRUE(release.writeList());
        Installation install;
        release.writeHosts(install);
        ASSERT_EQ(install.run().exitStatus, exitStatusOf(QUIT_START_HALL));
        ASSERT_TRUE(install.exists("data/list.validators"));

        if (removed) {
            std::filesystem::remove(install.dir().file("update.files"));
        } else {
            // Still a whole list, but not the server's.
            std::string stored = install.file("update.files");
            stored.replace(stored.find("rules.txt"), 9, "rulez.txt");
            install.dir().write("update.files", stored);
        }
        const auto result = install.run();
        ASSERT_TRUE(result.exitStatus.has_value());
        EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
        const auto lists = listRequests(release);
        ASSERT_EQ(lists.size(), 2u);
        EXPECT_EQ(lists[1].status, 200);
        EXPECT_TRUE(lists[1].condition.empty()) << lists[1].condition;
        EXPECT_EQ(install.file("update.files"), release.root().read("update.files"));
        EXPECT_FALSE(install.exists("hall/rulez.txt"));
    }
}

// A 304 for a signed list whose signature no longer holds (the installation
// now trusts another key) is not taken: the stored list is refused, its
// validators dropped, and the list asked for whole once more, which is
// refused too.
TEST(ConditionalList, ASignedListThatNoLongerVerifiesIsNotUsedAfterA304) {
    fixtures::Watchdog watchdog(120s, "304 of a list that no longer verifies");
    NginxRelease release;
    writeHall(release.root());
    fixtures::TempDir keys;
    const apptest::SigningKey key = apptest::makeSigningKey(keys.file("old.key"));
    const apptest::SigningKey other = apptest::makeSigningKey(keys.file("new.key"));
    ASSERT_TRUE(release.writeList({"--sign", key.secretFile}));
    Installation install;
    release.writeHosts(install, key.publicKey);
    ASSERT_EQ(install.run().exitStatus, exitStatusOf(QUIT_START_HALL));

    release.writeHosts(install, other.publicKey);
    const auto result = install.run();
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_ABORT)) << result.err;
    const auto lists = listRequests(release);
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[1].status, 304);
    EXPECT_EQ(lists[2].status, 200);
    EXPECT_TRUE(lists[2].condition.empty()) << lists[2].condition;
    EXPECT_FALSE(install.exists("data/list.validators"));
    EXPECT_TRUE(contains(apptest::utf8(install.file("data/update.log")), "签名无效"))
        << apptest::utf8(install.file("data/update.log"));
}

// A compressed list is bounded by what it decodes to: a small gzip file
// that inflates past the list's 64 MiB ceiling is refused while it is
// decoded, and the stored list stays in use.
TEST(ConditionalList, ACompressedListIsBoundedByItsDecodedLength) {
    fixtures::Watchdog watchdog(180s, "gzip bomb");
    NginxRelease release({.serverDirectives = "location = /update.files { gzip_static on; }"});
    writeHall(release.root());
    ASSERT_TRUE(release.writeList());
    Installation install;
    release.writeHosts(install);
    ASSERT_EQ(install.run().exitStatus, exitStatusOf(QUIT_START_HALL));
    const std::string stored = install.file("update.files");

    // The same list followed by 65 MiB of comment lines, compressed. The
    // server's list changed, so it is sent whole.
    {
        std::string huge = release.root().read("update.files");
        const std::string filler = ";" + std::string(1022, 'x') + "\r\n";
        while (huge.size() <= (65u << 20)) huge += filler;
        release.root().write("update.files", huge);
    }
    const auto packed =
        fixtures::runSubprocess({"/usr/bin/gzip", "-k", "-f", release.root().file("update.files")});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    release.root().write("update.files", "small and not what the launcher gets\r\n");

    const auto result = install.run();
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
    const auto lists = listRequests(release);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[1].encoding, "gzip");
    EXPECT_LT(lists[1].bodyBytes, 1 << 20);
    EXPECT_EQ(install.file("update.files"), stored);
    EXPECT_FALSE(install.exists("update.files.new"));
    // The answer was cut while it was decoded, not stored whole and refused
    // afterwards.
    EXPECT_FALSE(contains(apptest::utf8(install.file("data/update.log")), "更新列表被拒绝"))
        << apptest::utf8(install.file("data/update.log"));
}

// A release with the files at a first address that fails in one way or
// another and at a second (stock nginx) that serves them.
struct FirstAddress {
    const char* name;
    // Scripts the first server for the hall's files; null: nothing listens.
    void (*script)(fixtures::HttpTestServer&);
    // The second address's last answer for each file: 206 where the bytes the
    // first one sent are kept (the list's hash decides at the end).
    int secondStatus = 200;
};

void writeMirroredList(const fixtures::TempDir& root, const std::string& first,
                       const std::string& second) {
    const auto made = fixtures::runSubprocess(
        {MAKE_FILE_LIST_PATH, "--base", first, "--mirror", second, root.path()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
}

TEST(Mirrors, AFileTheFirstAddressCannotDeliverComesFromTheNext) {
    fixtures::Watchdog watchdog(400s, "mirrors");
    const std::vector<FirstAddress> firsts = {
        {"refusing connections", nullptr},
        {"answering 503",
         [](fixtures::HttpTestServer& server) {
             for (const auto& [path, content] : hallFiles())
                 server.serve("/" + path, content, {.getStatus = 503});
         }},
        {"serving other bytes of the same length",
         [](fixtures::HttpTestServer& server) {
             for (const auto& [path, content] : hallFiles())
                 server.serve("/" + path, std::string(content.size(), 'z'));
         }},
        // The stall limit of a listed file is 30 s without data.
        {"stalling",
         [](fixtures::HttpTestServer& server) {
             for (const auto& [path, content] : hallFiles())
                 server.serve("/" + path, content, {.stallAfter = 3});
         },
         206},
    };
    for (const FirstAddress& first : firsts) {
        SCOPED_TRACE(first.name);
        NginxRelease release;
        writeHall(release.root());
        fixtures::HttpTestServer server;
        std::string firstBase = server.url("/");
        if (first.script != nullptr) {
            first.script(server);
        } else {
            // A port nobody listens on: the scripted server's, once it is gone.
            const int port = fixtures::HttpTestServer().port();
            firstBase = "http://127.0.0.1:" + std::to_string(port) + "/";
        }
        writeMirroredList(release.root(), firstBase, release.url("/"));
        Installation install;
        release.writeHosts(install);

        const auto result = install.run(200s);
        ASSERT_TRUE(result.exitStatus.has_value());
        EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
        expectHallInstalled(install);
        for (const auto& [path, content] : hallFiles()) {
            EXPECT_FALSE(install.exists(path + ".~~s")) << path;
            EXPECT_FALSE(install.exists(path + ".~~i")) << path;
            const auto gets = release.gets("/" + path);
            ASSERT_FALSE(gets.empty()) << path;
            EXPECT_EQ(gets.back().status, first.secondStatus) << path;
            if (first.secondStatus == 206) {
                EXPECT_EQ(gets.back().range, "bytes=3-") << path;
            }
            if (first.script != nullptr) {
                EXPECT_GE(server.count("GET", "/" + path), 1u) << path;
            }
        }
        server.releaseStalls();
    }
}

// The address every file starts at dies in the middle of an update: the
// files it was sending and the ones not started yet come from the mirror,
// every one verified.
TEST(Mirrors, AnAddressKilledMidUpdateLeavesTheRestToTheMirror) {
    fixtures::Watchdog watchdog(180s, "mirror killed mid-update");
    std::map<std::string, std::string> files;
    for (int i = 0; i < 12; ++i)
        files["hall/pack" + std::to_string(i) + ".pak"] = apptest::sampleBytes(1 << 20, 40 + i);
    NginxRelease first({.serverDirectives = "limit_rate 200k;"});
    NginxRelease second;
    for (const auto& [path, content] : files) {
        first.root().write(path, content);
        second.root().write(path, content);
    }
    writeMirroredList(second.root(), first.url("/"), second.url("/"));
    Installation install;
    second.writeHosts(install);

    const auto launcher = install.start();
    ASSERT_TRUE(fixtures::waitUntil(
        [&] {
            std::error_code error;
            return std::filesystem::file_size(install.dir().file("hall/pack0.pak.~~i"), error) >
                       100000 &&
                   !error;
        },
        60s));
    first.nginx().kill();
    const auto status = launcher->wait(120s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, exitStatusOf(QUIT_START_HALL));
    for (const auto& [path, content] : files) {
        EXPECT_TRUE(install.file(path) == content) << path;
        EXPECT_FALSE(install.exists(path + ".~~i")) << path;
        EXPECT_FALSE(second.gets("/" + path).empty()) << path;
    }
}

// A file missing at every address fails as a missing file always did: 101
// attempts in all, shared by the addresses, and one log line.
TEST(Mirrors, AFileMissingEverywhereFailsAfterTheUsualAttempts) {
    fixtures::Watchdog watchdog(240s, "missing everywhere");
    NginxRelease release;
    writeHall(release.root());
    fixtures::HttpTestServer server;
    for (const auto& [path, content] : hallFiles())
        if (path != "hall/rules.txt") server.serve("/" + path, content);
    writeMirroredList(release.root(), server.url("/"), release.url("/"));
    std::filesystem::remove(release.root().file("hall/rules.txt"));
    Installation install;
    release.writeHosts(install);

    const auto result = install.run(200s);
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_CLOSE)) << result.err;
    const std::size_t first = server.count("GET", "/hall/rules.txt");
    const std::size_t second = release.gets("/hall/rules.txt").size();
    EXPECT_EQ(first + second, 101u);
    EXPECT_GE(first, 50u);
    EXPECT_GE(second, 50u);
    EXPECT_EQ(apptest::lineCount(install.file("data/update.log")), 1)
        << apptest::utf8(install.file("data/update.log"));
    EXPECT_EQ(install.file("hall/game.dat"), hallFiles().at("hall/game.dat"));
}

}  // namespace
