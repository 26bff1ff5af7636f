// The operator tools, run as the programs they are: the file-list generator
// against a release directory, its list read back with the launcher's own
// readers; the development update server against libcurl, the launcher's
// HTTP client.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/Subprocess.h"
#include "fixtures/TempDir.h"
#include "fixtures/Watchdog.h"
#include "platform/win32.h"
#include "support/Cp936.h"
#include "transfer/ChunkMap.h"
#include "transfer/Sha256.h"
#include "update/FileList.h"
#include "update/SignedList.h"
#include "update/Texts.h"

namespace {

using namespace std::chrono_literals;

// Paths of the built tool programs, given as macros from outside this file; every test runs these
// executables as separate processes.
const std::string MAKE_FILE_LIST = MAKE_FILE_LIST_PATH;
const std::string MAKE_SIGNING_KEY = MAKE_SIGNING_KEY_PATH;
const std::string DEV_UPDATE_SERVER = DEV_UPDATE_SERVER_PATH;

// A file that cannot be opened yields an empty string, so a missing upload shows up as a content
// mismatch.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The secret key in the text of a key file.
SecretKey secretKeyOf(std::string text) {
    // Zero-initialised, so a failed decode still returns a key of the right size after the EXPECT
    // has failed the test.
    SecretKey key{};
    while (!text.empty() && text.back() == '\n') text.pop_back();
    EXPECT_TRUE(fromBase64(text, key.data(), key.size()));
    return key;
}

bool hasLine(const std::string& text, const std::string& line) {
    std::istringstream lines(text);
    // getline strips '\n' but not '\r', so only lines that end in a bare '\n' can match exactly.
    for (std::string current; std::getline(lines, current);) {
        if (current == line) return true;
    }
    return false;
}

// ------------------------------------------------------------------ make-file-list

struct ReleaseFile {
    // Each release file is named twice: by its UTF-8 path on disk and by the CP936 path the list
    // must hold.
    std::string relative;  // on disk: UTF-8 with '/'
    std::string content;
    std::string entryPath;  // in the list: CP936 with '\'
};

// Bytes that differ from block to block, more than one 10240-byte block.
std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    // Byte i is (i*131 + i/977) mod 256; the i/977 term shifts the values every 977 bytes, so byte
    // 0 is 0 and byte 10240 is 10, and no two blocks repeat.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    return bytes;
}

// In the order the list must carry them: byte order of the UTF-8 names.
const std::vector<ReleaseFile>& releaseFiles() {
    // Built once; UTF-8 byte order puts the ASCII names first, then the name whose first byte is
    // 0xE4, then the one whose first byte is 0xE8.
    static const std::vector<ReleaseFile> files = {
        {"a.txt", "abc", "a.txt"},
        {"empty.dat", "", "empty.dat"},
        {"sub/b.bin", patternBytes(25000), "sub\\b.bin"},
        {"中文.txt", "你好", "\xD6\xD0\xCE\xC4.txt"},
        {"资源/说明.txt", "readme\r\n", "\xD7\xCA\xD4\xB4\\\xCB\xB5\xC3\xF7.txt"},
    };
    return files;
}

// Each test gets a fresh TempDir, with the five release files written in SetUp.
class MakeFileListTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& file : releaseFiles())
            temp.write("release/" + file.relative, file.content);
    }

    std::string release() const { return temp.file("release"); }

    // Every entry of a list, checked against the release; returns the raw
    // entry values for comparisons between lists.
    std::vector<std::string> checkEntries(const std::string& listPath) {
        std::vector<std::string> values;
        const FileListHeader header = readFileListHeader(listPath);
        EXPECT_EQ(header.remoteBase, BASE);
        // The count and total are compared as int; here the total is 3 + 0 + 25000 + 6 + 8 =
        // 25017, with the Chinese content counted as UTF-8 bytes.
        EXPECT_EQ(header.count, static_cast<int>(releaseFiles().size()));
        std::size_t total = 0;
        for (const auto& file : releaseFiles()) total += file.content.size();
        EXPECT_EQ(header.totalBytes, static_cast<int>(total));

        for (std::size_t i = 0; i < releaseFiles().size(); ++i) {
            const ReleaseFile& file = releaseFiles()[i];
            SCOPED_TRACE(file.relative);
            // Entries are read by index, so the list must hold them in the order of
            // releaseFiles().
            const std::string value = readFileEntryValue(listPath, static_cast<int>(i));
            values.push_back(value);
            FileEntry entry;
            EXPECT_TRUE(parseFileEntry(value, entry)) << value;
            EXPECT_EQ(entry.path, file.entryPath);
            DWORD checksum = 0;
            // The release path goes through cp936test::ansi because the launcher's readers take
            // the narrow form of a name.
            EXPECT_TRUE(computeEntryChecksum(cp936test::ansi(temp.file("release/" + file.relative)),
                                             &checksum, nullptr));
            EXPECT_EQ(entry.checksum, checksum);
            // And the launcher's own check finds the release copy up to date.
            EXPECT_EQ(localFileChecksum(cp936test::ansi(temp.file("release/" + file.relative)),
                                        nullptr, checksum),
                      0);
        }
        return values;
    }

    // Never contacted; the text only has to come back unchanged in the list header.
    static constexpr const char* BASE = "http://127.0.0.1:8080/release/";
    fixtures::TempDir temp;
};

TEST_F(MakeFileListTest, ListsEveryFileWithTheLaunchersChecksumInCp936) {
    const std::string tip = "友情提示：测试";
    const auto result =
        fixtures::runSubprocess({MAKE_FILE_LIST, "--base", BASE, "--tip", tip, release()});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    const std::string listPath = temp.file("release/update.files");
    checkEntries(listPath);

    // The known vectors, so that a list checksum that merely agrees with
    // itself cannot pass.
    FileEntry abc;
    // Index 0 is a.txt and index 1 is empty.dat, by the list order above.
    ASSERT_TRUE(parseFileEntry(readFileEntryValue(listPath, 0), abc));
    EXPECT_EQ(abc.checksum, 2253849633u);
    FileEntry empty;
    ASSERT_TRUE(parseFileEntry(readFileEntryValue(listPath, 1), empty));
    EXPECT_EQ(empty.checksum, 2251628807u);

    WCHAR tipText[1024];
    readTipText(listPath, tipText);
    // The tip is passed as UTF-8 on the command line and has to come back as the same text after
    // its CP936 round trip.
    EXPECT_EQ(std::u16string(tipText), u"友情提示：测试");

    // CP936 on disk: the section and the Chinese names in their CP936 bytes,
    // nothing left in UTF-8.
    const std::string raw = temp.read("release/update.files");
    // rfind(x, 0) == 0 holds only when the list begins with x.
    EXPECT_EQ(raw.rfind("[\xC9\xE8\xD6\xC3]\r\n", 0), 0u);
    EXPECT_NE(raw.find("|\xD6\xD0\xCE\xC4.txt\r\n"), std::string::npos);
    // The UTF-8 forms of the section and of a name must be absent, which rules out a list written
    // in UTF-8 with CP936 forms added.
    EXPECT_EQ(raw.find("设置"), std::string::npos);
    EXPECT_EQ(raw.find("中文"), std::string::npos);
}

TEST_F(MakeFileListTest, OutputInsideTheReleaseIsNotListedAndOrderIsStable) {
    // Written elsewhere first, while the release holds no list.
    const auto outside = fixtures::runSubprocess(
        {MAKE_FILE_LIST, "--base", BASE, "--output", temp.file("elsewhere.files"), release()});
    // The first run writes the list outside the release, so the release holds only its own files
    // and yields the reference entries.
    ASSERT_EQ(outside.exitCode, 0) << outside.err;
    EXPECT_FALSE(temp.exists("release/update.files"));
    const auto expected = checkEntries(temp.file("elsewhere.files"));
    // Without --tip, the tip key must not appear at all.
    EXPECT_EQ(temp.read("elsewhere.files").find(texts::keyTip()), std::string::npos);

    // Then twice into the release: the second run finds the first list in
    // the directory and must neither list it nor reorder anything.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const auto inside = fixtures::runSubprocess({MAKE_FILE_LIST, "--base", BASE, release()});
        ASSERT_EQ(inside.exitCode, 0) << inside.err;
        // On the second run the first run's update.files is in the directory; the count check
        // inside checkEntries fails if it gets listed.
        EXPECT_EQ(checkEntries(temp.file("release/update.files")), expected);
    }
    // Byte-identical, so where the list is written does not change its content.
    EXPECT_EQ(temp.read("release/update.files"), temp.read("elsewhere.files"));
}

TEST_F(MakeFileListTest, RefusesWhatItCannotWriteFaithfully) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // after the program
        int exitCode;
        const char* message;  // part of stderr
    };
    // Exit code 2 marks a usage error (no --base) and 1 a refusal at run time; in every case the
    // release must end up with no list.
    const Case cases[] = {
        {"missing release dir", {"--base", BASE, temp.file("nowhere")}, 1, "does not exist"},
        {"unwritable output",
         {"--base", BASE, "--output", temp.file("no/such/dir/update.files"), release()},
         1,
         "cannot write"},
        {"no base address", {release()}, 2, "--base"},
        {"tip without a CP936 form",
         {"--base", BASE, "--tip", "\xF0\x9F\x98\x80", release()},
         1,
         "CP936"},
        {"tip of two lines", {"--base", BASE, "--tip", "a\nb", release()}, 1, "single line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {MAKE_FILE_LIST};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto result = fixtures::runSubprocess(argv);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_FALSE(temp.exists("release/update.files"));
    }
}

// A release that holds what no launcher would accept in a list (its own
// files, side files of a partial download, names Windows reads another way,
// one file under two names) is refused with the name said; the tool's own
// temporary output is skipped.
TEST_F(MakeFileListTest, RefusesNamesALauncherWouldRefuse) {
    // Each case runs in its own release, with ok.txt beside the offending file, so the refusal can
    // come only from the named file.
    struct Case {
        const char* name;
        const char* file;
        const char* second;  // another file of the release, or null
    };
    const Case cases[] = {
        {"a partial download", "hall/game.dat.~~i", nullptr},
        {"a size file", "x.~~s", nullptr},
        {"a patch file", "pack.pak.~~p", nullptr},
        {"a copy moved aside", "launcher.exe.~~old", nullptr},
        {"the install state", "data/install.ins", nullptr},
        {"the rollback record", "data/list.version", nullptr},
        {"the instance lock", "DATA/launcher.lock", nullptr},
        {"the list under its temporary name", "update.files.new", nullptr},
        {"a trailing dot", "notes.txt.", nullptr},
        {"a device name", "hall/nul.dat", nullptr},
        {"one file in two cases", "Readme.txt", "readme.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir release;
        release.write(std::string("files/") + c.file, "x");
        if (c.second != nullptr) release.write(std::string("files/") + c.second, "y");
        release.write("files/ok.txt", "ok");
        const auto result =
            fixtures::runSubprocess({MAKE_FILE_LIST, "--base", BASE, release.file("files")});
        EXPECT_EQ(result.exitCode, 1);
        // For the case pair, the message must name the second file, the one that clashes with a
        // name already seen.
        EXPECT_NE(result.err.find(c.second != nullptr ? c.second : c.file), std::string::npos)
            << result.err;
        EXPECT_FALSE(release.exists("files/update.files"));
    }
    // Its own outputs are no release files.
    fixtures::TempDir release;
    release.write("files/ok.txt", "ok");
    release.write("files/update.files.tmp", "left by a run that was stopped");
    const auto listed =
        fixtures::runSubprocess({MAKE_FILE_LIST, "--base", BASE, release.file("files")});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(release.read("files/update.files").find("update.files.tmp"), std::string::npos);
}

// The unsigned list begins as every launcher has read it so far, byte for
// byte; each file's SHA-256 and length follow, which earlier launchers
// ignore.
TEST_F(MakeFileListTest, AnUnsignedListKeepsItsEntriesAndAddsHashesAndLengths) {
    // Only two files, so the whole list can be compared byte for byte.
    fixtures::TempDir small;
    small.write("release/a.txt", "abc");
    small.write("release/empty.dat", "");
    const auto result =
        fixtures::runSubprocess({MAKE_FILE_LIST, "--base", BASE, small.file("release")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // ansi turns the UTF-8 keys into CP936, while BASE is ASCII and is appended as it is; the
    // hashes are the standard SHA-256 digests of "abc" and of empty input, and the size line is
    // the 3-byte total.
    EXPECT_EQ(small.read("release/update.files"),
              cp936test::ansi("[设置]\r\n远程地址=") + BASE +
                  cp936test::ansi(
                      "\r\n大小=3\r\n数量=2\r\n_0=2253849633|a.txt\r\n"
                      "_1=2251628807|empty.dat\r\n"
                      "哈希_0=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\r\n"
                      "长度_0=3\r\n"
                      "哈希_1=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\r\n"
                      "长度_1=0\r\n"));
}

// A file of 4 MiB or more gets a chunk map, a file of the release named by
// its own SHA-256, which the list gives; a smaller one none. Maps are never
// listed, so making the list again gives the same list.
TEST_F(MakeFileListTest, ALargeFileGetsAChunkMapNamedByItsContent) {
    fixtures::TempDir dir;
    // 4194309 bytes, just over the 4 MiB threshold, while small.dat below is 4194303, just under;
    // in name order pack.dat is entry 1.
    const std::string pack = patternBytes(4 * 1024 * 1024 + 5);
    dir.write("release/a.txt", "abc");
    dir.write("release/pack.dat", pack);
    dir.write("release/small.dat", patternBytes(4 * 1024 * 1024 - 1));
    const auto result =
        fixtures::runSubprocess({MAKE_FILE_LIST, "--base", BASE, dir.file("release")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string list = dir.read("release/update.files");
    const std::string key = cp936test::ansi("块表_1=");
    const auto at = list.find(key);
    ASSERT_NE(at, std::string::npos) << list;
    // The map's name is 64 characters after the key, the hex form of a SHA-256.
    const std::string name = list.substr(at + key.size(), 64);
    // The search starts past the key found above, so any other map key would belong to another
    // file.
    EXPECT_EQ(list.find(cp936test::ansi("块表_"), at + 1), std::string::npos)
        << "only the large file has a map";

    const std::string map = dir.read("release/update.maps/" + name);
    // The map file's name must equal the hex SHA-256 of its own bytes.
    EXPECT_EQ(Sha256::toHex(Sha256::of(map.data(), map.size())), name);
    const auto mapped = chunks::readMap(map, pack.size());
    ASSERT_TRUE(mapped);
    chunks::ChunkList expected;
    expected.add(pack.data(), pack.size());
    // The chunk list is computed in-process with ChunkList, independently of the tool, and
    // compared with the map hash by hash.
    const std::vector<chunks::Chunk> chunkList = expected.finish();
    ASSERT_EQ(mapped->size(), chunkList.size());
    for (std::size_t i = 0; i < chunkList.size(); ++i)
        EXPECT_EQ((*mapped)[i].hash, chunkList[i].hash) << i;

    // Again, with the maps (and a stale one of an older release) in place.
    dir.write("release/update.maps/0123", "an older map");
    const auto again =
        fixtures::runSubprocess({MAKE_FILE_LIST, "--base", BASE, dir.file("release")});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(dir.read("release/update.files"), list);
}

// make-signing-key and make-file-list --sign: the printed public key
// verifies the list, each hash is the file's SHA-256, and the launcher's own
// check accepts the list under that key only.
TEST_F(MakeFileListTest, ASignedListVerifiesWithThePrintedKey) {
    const auto key = fixtures::runSubprocess({MAKE_SIGNING_KEY, "--output", temp.file("k.key")});
    ASSERT_EQ(key.exitCode, 0) << key.err;
    // After masking with perms::all, only owner read and write may remain, so no other user can
    // read the secret key.
    EXPECT_EQ(
        std::filesystem::status(temp.file("k.key")).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // stdout must be exactly one line, the public key; the substring drops its newline before
    // parsing.
    ASSERT_EQ(std::count(key.out.begin(), key.out.end(), '\n'), 1) << key.out;
    const std::vector<PublicKey> keys = parsePublicKeys(key.out.substr(0, key.out.size() - 1));
    ASSERT_EQ(keys.size(), 1u);

    const auto unsignedList = fixtures::runSubprocess(
        {MAKE_FILE_LIST, "--base", BASE, "--output", temp.file("unsigned.files"), release()});
    ASSERT_EQ(unsignedList.exitCode, 0) << unsignedList.err;
    // before and after bracket the signing run, so an expiry of now plus 3 days (259200 seconds)
    // must fall between before + 259200 and after + 259200.
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    const auto made =
        fixtures::runSubprocess({MAKE_FILE_LIST, "--base", BASE, "--sign", temp.file("k.key"),
                                 "--version", "42", "--expires", "3", release()});
    const auto after = static_cast<std::uint64_t>(std::time(nullptr));
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string list = temp.read("release/update.files");

    // The unsigned list, then the additions, then the signature.
    EXPECT_EQ(list.rfind(temp.read("unsigned.files"), 0), 0u);
    std::string signedPart;
    // verifyList sets signedPart to the signed prefix of the list; what follows it must start with
    // the signature key and '='.
    ASSERT_EQ(verifyList(list, keys, &signedPart), ListCheck::ACCEPTED);
    EXPECT_EQ(list.substr(signedPart.size()).rfind(texts::keySignature() + "=", 0), 0u);
    const FileListSection section = FileListSection::fromText(signedPart);
    EXPECT_EQ(section.value(texts::keyVersion(), "", 64), "42");
    const std::uint64_t expires = std::stoull(section.value(texts::keyExpires(), "0", 64));
    EXPECT_GE(expires, before + 3 * 86400);
    EXPECT_LE(expires, after + 3 * 86400);
    for (std::size_t i = 0; i < releaseFiles().size(); ++i) {
        SCOPED_TRACE(releaseFiles()[i].relative);
        const std::string& content = releaseFiles()[i].content;
        unsigned char digest[crypto_hash_sha256_BYTES];
        // The digest comes from libsodium in the test itself, not from the tool.
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()),
                           content.size());
        const auto hash = readFileEntryHash(section, static_cast<int>(i));
        ASSERT_TRUE(hash.has_value());
        EXPECT_TRUE(std::equal(hash->begin(), hash->end(), digest));
    }
    std::uint64_t version = 0;
    // Accepted at time `after` and reports version 42; at after + 4 days, one day past the 3-day
    // expiry, the same list is EXPIRED.
    EXPECT_EQ(checkFetchedList(list, keys, 42, after, &signedPart, &version), ListCheck::ACCEPTED);
    EXPECT_EQ(version, 42u);
    EXPECT_EQ(checkFetchedList(list, keys, 0, after + 4 * 86400, &signedPart, &version),
              ListCheck::EXPIRED);

    // Another key does not verify it.
    ASSERT_EQ(
        fixtures::runSubprocess({MAKE_SIGNING_KEY, "--output", temp.file("other.key")}).exitCode,
        0);
    PublicKey other{};
    // The public key is derived from the second secret key with libsodium, since only the first
    // run's stdout was captured.
    crypto_sign_ed25519_sk_to_pk(other.data(), secretKeyOf(temp.read("other.key")).data());
    EXPECT_EQ(verifyList(list, {other}, &signedPart), ListCheck::BAD_SIGNATURE);
}

TEST_F(MakeFileListTest, SigningToolsRefuseWhatWouldGoWrong) {
    // existing.key must still hold "keep me" after the refused key run; bad.key holds text that is
    // no key.
    temp.write("existing.key", "keep me");
    temp.write("bad.key", "not a key\n");
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"key over an existing file",
         {MAKE_SIGNING_KEY, "--output", temp.file("existing.key")},
         1,
         "cannot create"},
        {"key without --output", {MAKE_SIGNING_KEY}, 2, "usage"},
        {"a file that holds no key",
         {MAKE_FILE_LIST, "--base", BASE, "--sign", temp.file("bad.key"), release()},
         1,
         "holds no secret key"},
        {"a missing key file",
         {MAKE_FILE_LIST, "--base", BASE, "--sign", temp.file("none.key"), release()},
         1,
         "cannot read the key"},
        {"--expires without --sign",
         {MAKE_FILE_LIST, "--base", BASE, "--expires", "3", release()},
         2,
         "belong to a signed list"},
        {"--expires 0",
         {MAKE_FILE_LIST, "--base", BASE, "--sign", "k", "--expires", "0", release()},
         2,
         "from 1 to 36500"},
        {"--version not a number",
         {MAKE_FILE_LIST, "--base", BASE, "--sign", "k", "--version", "-1", release()},
         2,
         "unsigned number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = fixtures::runSubprocess(c.argv);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_FALSE(temp.exists("release/update.files"));
    }
    EXPECT_EQ(temp.read("existing.key"), "keep me");
}

// ------------------------------------------------------------------ dev-update-server

struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    // -1 is what libcurl reports when no Content-Length was given.
    curl_off_t length = -1;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    // Taking every byte matters: if the callback returned less than it was given, libcurl would
    // stop the transfer with a write error.
    return size * count;
}

// One request as the launcher makes it. The path is sent as written: no
// ".." folding, so the server sees what a hostile client would send.
// `makeForm`, when given, builds a multipart form on the handle to POST.
Reply request(const std::string& url, const std::string& method, const std::string& range = "",
              const std::function<curl_mime*(CURL*)>& makeForm = {}) {
    Reply reply;
    CURL* curl = curl_easy_init();
    // The form is built after curl_easy_init because curl_mime_init takes the handle.
    curl_mime* form = makeForm ? makeForm(curl) : nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps ".." and "./" in the URL as written instead of letting libcurl fold them.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    // Only HEAD changes the method; any other method string gives GET, or POST once a form is set.
    if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    // A range such as "3-" goes out as "Range: bytes=3-".
    if (!range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    if (form != nullptr) curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    reply.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &reply.length);
    curl_easy_cleanup(curl);
    curl_mime_free(form);
    return reply;
}

class DevUpdateServerTest : public ::testing::Test {
protected:
    // secret.txt lies outside the served root, as the target of the escape cases; the server
    // starts with /fail.bin marked to fail.
    void SetUp() override {
        temp.write("release/data/a.bin", "abcdefghij");
        temp.write("release/fail.bin", "never sent");
        temp.write("release/中文.txt", "你好");
        temp.write("release/update.files", "[list]\r\n");
        temp.write("secret.txt", "outside the release");
        start({"--fail", "/fail.bin"});
    }

    void start(const std::vector<std::string>& options) {
        // Port 0 lets the system pick a free port, which the server writes to the port file.
        std::vector<std::string> argv = {DEV_UPDATE_SERVER,
                                         "--root",
                                         temp.file("release"),
                                         "--port",
                                         "0",
                                         "--port-file",
                                         temp.file("port"),
                                         "--record",
                                         temp.file("record.txt"),
                                         "--upload-dir",
                                         temp.file("uploads")};
        argv.insert(argv.end(), options.begin(), options.end());
        server = std::make_unique<fixtures::Subprocess>(argv, temp.file("stdout.txt"),
                                                        temp.file("stderr.txt"));
        ASSERT_TRUE(server->started());
        ASSERT_TRUE(fixtures::waitUntil([&] { return !temp.read("port").empty(); }))
            << temp.read("stderr.txt");
        // The port is the port file's first line.
        const std::string port = temp.read("port").substr(0, temp.read("port").find('\n'));
        base = "http://127.0.0.1:" + port;
        // The "serving" line on stdout marks a server that is ready to accept requests.
        ASSERT_TRUE(fixtures::waitUntil([&] {
            return hasLine(temp.read("stdout.txt"),
                           "serving " + temp.file("release") + " at " + base + "/");
        })) << temp.read("stdout.txt");
    }

    void TearDown() override {
        // Skipped when start never launched the server, so a failed SetUp causes no second failure
        // here.
        if (!server || !server->started()) return;
        ASSERT_TRUE(server->signal(SIGTERM));
        EXPECT_EQ(server->wait(10s), 0) << "the server must stop cleanly on SIGTERM";
    }

    // The record is written after the answer has gone out: wait for it.
    bool recorded(const std::string& line) {
        return fixtures::waitUntil([&] { return hasLine(temp.read("record.txt"), line); });
    }

    // Bounds the whole test at 60 seconds, whatever wait hangs.
    fixtures::Watchdog watchdog{60s, "dev-update-server test"};
    fixtures::TempDir temp;
    std::unique_ptr<fixtures::Subprocess> server;
    std::string base;
};

TEST_F(DevUpdateServerTest, ServesTheReleaseAsTheLauncherAsksForIt) {
    struct Case {
        const char* name;
        const char* method;
        const char* target;
        const char* range;
        long status;
        const char* body;
        curl_off_t length;  // -1: not checked
    };
    // a.bin holds the 10 bytes "abcdefghij": from byte 3 that is "defghij", 7 bytes with 206;
    // "10-" starts past the last byte and gives 416; --fail affects GET only, so HEAD still gives
    // 200 and length 10.
    const Case cases[] = {
        {"HEAD states the length", "HEAD", "/data/a.bin", "", 200, "", 10},
        {"resume from byte 3", "GET", "/data/a.bin", "3-", 206, "defghij", 7},
        {"whole file", "GET", "/data/a.bin", "", 200, "abcdefghij", 10},
        // Names as stock servers take them: percent-encoded UTF-8, '\\' no
        // separator.
        {"UTF-8 name", "GET", "/%E4%B8%AD%E6%96%87.txt", "", 200, "你好", -1},
        {"CP936 name", "GET", "/%D6%D0%CE%C4.txt", "", 404, "", -1},
        {"raw backslash", "GET", "/data\\a.bin", "", 404, "", -1},
        {"encoded backslash", "GET", "/data%5Ca.bin", "", 404, "", -1},
        {"update description", "GET", "/update/hall/update.asp", "", 200, "[list]\r\n", -1},
        {"range past the end", "GET", "/data/a.bin", "10-", 416, "", -1},
        {"missing file", "GET", "/data/b.bin", "", 404, "", -1},
        {"escape with ..", "GET", "/../secret.txt", "", 404, "", -1},
        {"escape with ..\\", "GET", "/data/..%5C..%5Csecret.txt", "", 404, "", -1},
        {"escape with raw ..\\", "GET", "/data\\..\\..\\secret.txt", "", 404, "", -1},
        {"--fail path on GET", "GET", "/fail.bin", "", 500, "", -1},
        {"--fail path on HEAD", "HEAD", "/fail.bin", "", 200, "", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = request(base + c.target, c.method, c.range);
        ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
        EXPECT_EQ(reply.status, c.status);
        // Bodies of error replies are not checked.
        if (c.status < 300) {
            EXPECT_EQ(reply.body, c.body);
        }
        if (c.length >= 0) {
            EXPECT_EQ(reply.length, c.length);
        }
        // Example record line: "GET /data/a.bin range=bytes=3- status=206"; a request with no
        // range records "range=-".
        const std::string range = *c.range ? std::string("bytes=") + c.range : "-";
        EXPECT_TRUE(recorded(std::string(c.method) + " " + c.target + " range=" + range +
                             " status=" + std::to_string(c.status)))
            << temp.read("record.txt");
    }
}

// The rate option only slows bodies down: the bytes stay the same. The lower
// bound holds on any machine, however loaded.
TEST_F(DevUpdateServerTest, RateOptionPacesBodies) {
    // Stops the server started by SetUp; the old port file is removed so that start waits for the
    // port of the new server, not the old one.
    TearDown();
    std::filesystem::remove(temp.file("port"));
    std::string body;
    for (int i = 0; i < 2000; ++i) body += static_cast<char>('a' + i % 26);
    temp.write("release/paced.bin", body);
    // Restarted with no --fail option, only the rate.
    start({"--rate", "4000"});

    const auto begin = std::chrono::steady_clock::now();
    const Reply reply = request(base + "/paced.bin", "GET");
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, body);
    // 2000 bytes at 4000 B/s take at least 500 ms; the 400 ms bound leaves room for a first burst.
    EXPECT_GE(took, 400ms) << "2000 bytes at 4000 B/s";

    // Zero, a negative value, a non-number, an empty value and an oversized number must each make
    // the server exit with code 2.
    for (const char* bad : {"0", "-5", "fast", "", "1234567890123"}) {
        SCOPED_TRACE(bad);
        const auto result = fixtures::runSubprocess(
            {DEV_UPDATE_SERVER, "--root", temp.file("release"), "--rate", bad});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find("invalid rate"), std::string::npos) << result.err;
    }
}

TEST_F(DevUpdateServerTest, RecordsReportsAndFeedbackUploads) {
    // The report is a GET with its data in the query string, recorded as REPORT plus the query.
    const Reply report = request(base + "/frmGameDownloadRecord.aspx?downCon=10043", "GET");
    ASSERT_EQ(report.code, CURLE_OK);
    EXPECT_EQ(report.status, 200);
    EXPECT_TRUE(recorded("REPORT downCon=10043")) << temp.read("record.txt");

    // The feedback form exactly as the launcher builds it.
    const std::string log = "[2013/07/12 09:05:03(042)] failed\r\n";
    // The log is written outside the served release and sent from there.
    temp.write("data/update.log", log);
    const std::string logPath = temp.file("data/update.log");
    const Reply upload =
        request(base + "/update/hall/save_errlog.asp", "POST", "", [&](CURL* curl) {
            curl_mime* form = curl_mime_init(curl);
            curl_mimepart* file = curl_mime_addpart(form);
            curl_mime_name(file, "file");
            curl_mime_filedata(file, logPath.c_str());
            curl_mimepart* submit = curl_mime_addpart(form);
            curl_mime_name(submit, "submit");
            curl_mime_data(submit, "send", CURL_ZERO_TERMINATED);
            return form;
        });
    ASSERT_EQ(upload.code, CURLE_OK);
    EXPECT_EQ(upload.status, 200);

    // The test expects this first upload to be stored in --upload-dir as upload-1- followed by the
    // original file name.
    const std::string stored = temp.file("uploads/upload-1-update.log");
    EXPECT_TRUE(recorded("UPLOAD field=file filename=update.log size=" +
                         std::to_string(log.size()) + " stored=" + stored))
        << temp.read("record.txt");
    EXPECT_TRUE(recorded("UPLOAD field=submit value=send"));
    // The stored bytes must equal the log exactly, CRLF included.
    EXPECT_EQ(readFile(stored), log);

    // Reports and uploads are also echoed for the operator.
    for (const char* line : {"REPORT downCon=10043", "UPLOAD field=submit value=send"}) {
        EXPECT_TRUE(fixtures::waitUntil([&] { return hasLine(temp.read("stdout.txt"), line); }))
            << line << "\n"
            << temp.read("stdout.txt");
    }
}

}  // namespace
