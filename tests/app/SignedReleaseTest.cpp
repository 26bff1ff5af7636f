// Whole-program runs of signed releases: the launcher installs what the
// operator signed and nothing that someone between the player and the
// server made up, whatever form the forgery takes.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures/TempDir.h"
#include "support/LauncherHarness.h"
#include "transfer/DownloadRequest.h"
#include "update/SignedList.h"
#include "update/UpdateRun.h"

using apptest::ansi;
using apptest::contains;
using apptest::exitStatusOf;
using apptest::Installation;
using apptest::Release;
using apptest::utf8;

namespace {

const std::map<std::string, std::string> GENUINE = {
    {"readme.txt", "genuine\n"},
    {"hall/game.dat", apptest::sampleBytes(70000, 7)},
};

// update.hosts for `release` with the public keys of a signed release.
void writeSignedHosts(Installation& install, const Release& release, const std::string& keys) {
    install.writeHosts({{"数量", "1"},
                        {"服务器_0", release.url("/update/hall/update.asp")},
                        {"反馈地址", release.url("/update/hall/save_errlog.asp")},
                        {"报表地址", release.url("/frmGameDownloadRecord.aspx?downCon=%d")},
                        {"签名公钥", keys}});
}

// What a list says before its signature line, and that line.
std::string bodyOf(const std::string& list) {
    std::string body, signature;
    if (!splitSignature(list, &body, &signature)) throw std::runtime_error("not a signed list");
    return body;
}
std::string signatureLineOf(const std::string& list) { return list.substr(bodyOf(list).size()); }

// `body` signed with `secretKey` (the content of make-signing-key's file), as
// make-file-list signs.
std::string signedWith(const std::string& body, std::string text) {
    SecretKey key{};
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (!fromBase64(text, key.data(), key.size())) throw std::runtime_error("no secret key");
    Signature signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                         key.data());
    return body + ansi("签名=") + toBase64(signature.data(), signature.size()) + "\r\n";
}

// `body` with the value of the line "key=..." replaced.
std::string withValue(std::string body, const std::string& keyUtf8, const std::string& value) {
    const std::string start = ansi(keyUtf8) + "=";
    const std::size_t at = body.find("\n" + start);
    if (at == std::string::npos) throw std::runtime_error("no " + keyUtf8 + " line");
    const std::size_t valueAt = at + 1 + start.size();
    body.replace(valueAt, body.find("\r\n", valueAt) - valueAt, value);
    return body;
}

// Lines of the server's record that fetched a file of the release (not the
// list, the reports or the upload).
int fileRequests(const Release& release) {
    int n = 0;
    for (const auto& line : release.record())
        if ((line.rfind("GET /", 0) == 0 || line.rfind("HEAD /", 0) == 0) &&
            !contains(line, "/update/hall/update.asp") && !contains(line, "downCon"))
            ++n;
    return n;
}

// Files the server received through the feedback upload.
std::size_t uploadedFiles(const Release& release) {
    std::size_t n = 0;
    for (const auto& line : release.uploads())
        if (contains(line, " filename=")) ++n;
    return n;
}

class SignedRelease : public ::testing::Test {
protected:
    fixtures::TempDir keys;
    apptest::SigningKey key = apptest::makeSigningKey(keys.file("release.key"));
    apptest::SigningKey otherKey = apptest::makeSigningKey(keys.file("other.key"));
};

TEST_F(SignedRelease, InstallsAndAnUpToDateRunFetchesNoFile) {
    Release release(GENUINE);
    release.writeFileList("", {"--sign", key.secretFile, "--version", "100"});
    Installation install;
    // A rotated key first: any of the listed keys may have signed.
    writeSignedHosts(install, release, otherKey.publicKey + " , " + key.publicKey);

    const auto first = install.run();
    ASSERT_TRUE(first.exitStatus.has_value());
    EXPECT_EQ(*first.exitStatus, exitStatusOf(QUIT_START_HALL)) << first.err;
    EXPECT_TRUE(install.hallStart().has_value());
    for (const auto& [path, content] : GENUINE) EXPECT_TRUE(install.file(path) == content) << path;
    EXPECT_EQ(install.file("update.files"), release.root().read("update.files"));
    EXPECT_EQ(install.file("data/list.version"), "100");
    EXPECT_TRUE(install.file("data/update.log").empty());
    EXPECT_EQ(uploadedFiles(release), 0u);

    const int requests = fileRequests(release);
    const auto second = install.run();
    ASSERT_TRUE(second.exitStatus.has_value());
    EXPECT_EQ(*second.exitStatus, exitStatusOf(QUIT_START_HALL)) << second.err;
    EXPECT_EQ(fileRequests(release), requests) << "everything was up to date";
}

// The standard attacks on an update system, one each. The installation has
// accepted the genuine list (version 100) before; the server now holds a
// changed readme.txt and answers with the attacker's list.
TEST_F(SignedRelease, EveryForgedListIsRefusedAndTheAcceptedOneUsed) {
    struct Attack {
        const char* name;
        // The list served, made from the genuine list and the one that
        // make-file-list signs with the genuine key for the changed release.
        std::function<std::string(const std::string& genuine, const std::string& changed)> list;
        const char* reason;
    };
    const std::string otherSecret = keys.read("other.key");
    const std::string secret = keys.read("release.key");
    const Attack attacks[] = {
        {"changed after signing",
         [](const std::string& genuine, const std::string& changed) {
             return bodyOf(changed) + signatureLineOf(genuine);
         },
         "签名无效"},
        {"signed by another key",
         [&](const std::string&, const std::string& changed) {
             return signedWith(bodyOf(changed), otherSecret);
         },
         "签名无效"},
        {"an older list replayed",
         [&](const std::string&, const std::string& changed) {
             return signedWith(withValue(bodyOf(changed), "版本", "99"), secret);
         },
         "版本过旧"},
        {"expired",
         [&](const std::string&, const std::string& changed) {
             return signedWith(bodyOf(changed) + ansi("有效期至=1000000000\r\n"), secret);
         },
         "已过期"},
        {"no signature line",
         [](const std::string&, const std::string& changed) { return bodyOf(changed); },
         "没有签名"},
        {"something after the signature line",
         [](const std::string&, const std::string& changed) { return changed + "\r\n"; },
         "没有签名"},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        Release release(GENUINE);
        release.writeFileList("", {"--sign", key.secretFile, "--version", "100"});
        const std::string genuine = release.root().read("update.files");
        Installation install;
        writeSignedHosts(install, release, key.publicKey);
        const auto accepted = install.run();
        ASSERT_EQ(accepted.exitStatus, exitStatusOf(QUIT_START_HALL)) << accepted.err;

        release.root().write("readme.txt", "changed by the attacker\n");
        release.writeFileList("", {"--sign", key.secretFile, "--version", "200"});
        const std::string changed = release.root().read("update.files");
        release.root().write("update.files", attack.list(genuine, changed));
        const int requests = fileRequests(release);

        const auto result = install.run();
        ASSERT_TRUE(result.exitStatus.has_value());
        EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
        EXPECT_EQ(install.file("readme.txt"), "genuine\n");
        EXPECT_EQ(fileRequests(release), requests) << "nothing fetched from the forged list";
        EXPECT_EQ(install.file("update.files"), genuine);
        EXPECT_FALSE(install.exists("update.files.new"));
        EXPECT_EQ(install.file("data/list.version"), "100");
        const std::string log = utf8(install.file("data/update.log"));
        EXPECT_TRUE(contains(log, std::string("更新列表被拒绝[") + attack.reason + "] " +
                                      release.url("/update/hall/update.asp")))
            << log;
        EXPECT_EQ(uploadedFiles(release), 1u);
    }
}

// Regression: with data\list.version deleted, garbled or the whole data
// folder gone, a replayed genuine older list was accepted (and its old
// files installed) although the newer signed update.files was still in
// place. Its version counts as accepted too.
TEST_F(SignedRelease, AReplayedOlderListIsRefusedWhateverHappenedToTheRecord) {
    const std::string secret = keys.read("release.key");
    struct Spoil {
        const char* name;
        void (*spoil)(Installation&);
    };
    const Spoil spoils[] = {
        {"record deleted",
         [](Installation& install) {
             std::filesystem::remove(install.dir().file("data/list.version"));
         }},
        {"record garbled",
         [](Installation& install) { install.dir().write("data/list.version", "garbage"); }},
        {"data folder removed",
         [](Installation& install) { std::filesystem::remove_all(install.dir().file("data")); }},
    };
    for (const Spoil& s : spoils) {
        SCOPED_TRACE(s.name);
        Release release(GENUINE);
        release.writeFileList("", {"--sign", key.secretFile, "--version", "50"});
        const std::string older = release.root().read("update.files");
        release.root().write("readme.txt", "the newer release\n");
        release.writeFileList("", {"--sign", key.secretFile, "--version", "100"});
        const std::string newer = release.root().read("update.files");
        Installation install;
        writeSignedHosts(install, release, key.publicKey);
        const auto accepted = install.run();
        ASSERT_EQ(accepted.exitStatus, exitStatusOf(QUIT_START_HALL)) << accepted.err;
        ASSERT_EQ(install.file("readme.txt"), "the newer release\n");

        s.spoil(install);
        release.root().write("readme.txt", "genuine\n");
        release.root().write("update.files", older);
        const auto result = install.run();
        ASSERT_TRUE(result.exitStatus.has_value());
        EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
        EXPECT_EQ(install.file("readme.txt"), "the newer release\n");
        EXPECT_EQ(install.file("update.files"), newer);
        EXPECT_TRUE(contains(utf8(install.file("data/update.log")), "更新列表被拒绝[版本过旧]"));
    }
}

// Without an accepted list to fall back on, a forged one ends the run as a
// missing list does: nothing installed, the hall not started.
TEST_F(SignedRelease, AForgedListWithNothingAcceptedBeforeEndsTheRun) {
    Release release(GENUINE);
    release.writeFileList("", {"--sign", otherKey.secretFile});
    Installation install;
    writeSignedHosts(install, release, key.publicKey);

    const auto result = install.run();
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_ABORT)) << result.err;
    EXPECT_TRUE(contains(result.err, "获取更新信息失败")) << result.err;
    EXPECT_FALSE(install.exists("readme.txt"));
    EXPECT_FALSE(install.exists("update.files"));
    EXPECT_FALSE(install.hallStart().has_value());
    EXPECT_TRUE(contains(utf8(install.file("data/update.log")), "更新列表被拒绝[签名无效]"));
    EXPECT_EQ(uploadedFiles(release), 1u);
}

// A file replaced on the server after the list was signed: never installed,
// the old file kept, the file logged as failed.
TEST_F(SignedRelease, AFileReplacedAfterSigningIsNeverInstalled) {
    Release release(GENUINE);
    release.writeFileList("", {"--sign", key.secretFile});
    release.root().write("hall/game.dat", apptest::sampleBytes(70000, 8));
    Installation install;
    writeSignedHosts(install, release, key.publicKey);
    install.dir().write("hall/game.dat", "the version before");

    const auto result = install.run(std::chrono::seconds(240));
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_CLOSE)) << result.err;
    EXPECT_EQ(install.file("hall/game.dat"), "the version before");
    EXPECT_EQ(install.file("readme.txt"), "genuine\n");
    EXPECT_TRUE(contains(utf8(install.file("data/update.log")),
                         "下载文件失败[5][" + std::to_string(DL_ERROR_CHECKSUM) + "] "));
    EXPECT_FALSE(install.hallStart().has_value());
}

// A signed list whose entry has no hash is malformed: it cannot vouch for
// that file.
// A properly signed list with one entry that cannot be used is refused
// whole: not stored, its version not recorded.
TEST_F(SignedRelease, AnEntryWithoutAHashMakesTheListUnusable) {
    Release release(GENUINE);
    release.writeFileList("", {"--sign", key.secretFile});
    std::string body = bodyOf(release.root().read("update.files"));
    const std::size_t hash = body.find(ansi("哈希_1="));
    ASSERT_NE(hash, std::string::npos);
    body.erase(hash, body.find("\r\n", hash) + 2 - hash);
    release.root().write("update.files", signedWith(body, keys.read("release.key")));
    Installation install;
    writeSignedHosts(install, release, key.publicKey);

    const auto result = install.run();
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_ABORT)) << result.err;
    EXPECT_TRUE(contains(result.err, "获取更新信息失败")) << result.err;
    EXPECT_FALSE(install.hallStart().has_value());
    EXPECT_FALSE(install.exists("update.files"));
    EXPECT_FALSE(install.exists("data/list.version"));
}

}  // namespace
