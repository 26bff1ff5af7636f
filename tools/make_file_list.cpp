// make-file-list: writes the update description (update.files) for a release
// directory, the list the launcher fetches and checks its installation
// against.
//
// The list is CP936 text, as the launcher reads it: section "设置" with the
// base address, the total size, the number of files, an optional tip and one
// "<checksum>|<path>" entry per file, paths relative to the release
// directory with `\` separators. The checksum is the launcher's own, so a
// file the launcher holds is up to date exactly when it equals the release.
//
// After the entries come each file's SHA-256 ("哈希_N") and length
// ("长度_N"): the launcher decides with the hash wherever the list gives
// one, since the 32-bit sum forgets all but a file's last few MB. With
// --sign the list also carries a version ("版本"), optionally an expiry
// ("有效期至") and, as its last line, the Ed25519 signature of every byte
// before it ("签名"). Launchers that know the public key install only lists
// signed so. Older launchers ignore the added keys.
//
// Each file of 4 MiB or more also gets a map of its content-defined chunks,
// written into the release's update.maps folder under the name of its own
// SHA-256, which the list gives as "块表_N": a launcher holding an older
// version of the file fetches only the chunks it does not have.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tools/AnsiText.h"
#include "transfer/Checksum.h"
#include "transfer/ChunkMap.h"
#include "transfer/Paths.h"
#include "transfer/Sha256.h"
#include "update/FileList.h"
#include "update/SignedList.h"
#include "update/StateFile.h"
#include "update/Texts.h"

namespace fs = std::filesystem;

namespace {

// What the launcher reads back (longer values it would silently cut).
constexpr std::size_t MAX_BASE_BYTES = 259;
constexpr std::size_t MAX_VALUE_BYTES = 1023;
// Further base addresses a list may name (the launcher reads as many).
constexpr std::size_t MAX_MIRRORS = MAX_LIST_MIRRORS;
// Sizes and offsets are 32-bit in the launcher.
constexpr std::uintmax_t MAX_FILE_SIZE = 0xFFFFFFFFu;
constexpr const char* DEFAULT_OUTPUT = "update.files";

struct Options {
    fs::path releaseDir;
    fs::path output;  // empty: update.files in the release directory
    std::string base;
    std::vector<std::string> mirrors;  // further base addresses, in order
    std::string tip;
    bool haveTip = false;
    fs::path signingKey;  // empty: an unsigned list, as before
    std::optional<std::uint64_t> version;
    std::optional<std::uint64_t> expiresDays;
};

struct ListedFile {
    std::string relative;  // UTF-8, '/' separators: the sort key
    std::string ansiPath;  // CP936, '\' separators: what the entry carries
    DWORD checksum = 0;
    DWORD size = 0;
    Sha256::Digest hash{};
    std::optional<Sha256::Digest> map;  // the SHA-256 of its chunk map
};

void printUsage(std::ostream& out) {
    out << "usage: make-file-list --base URL [--mirror URL]... [--tip TEXT] [--output FILE]\n"
           "                      [--sign KEYFILE [--version N] [--expires DAYS]] RELEASE_DIR\n"
           "  --base URL      base address of the files (written as \"远程地址\")\n"
           "  --mirror URL    a further base address serving the same files (\"远程地址_1\",\n"
           "                  \"远程地址_2\", ... in the order given; repeatable, at most " +
               std::to_string(MAX_MIRRORS) +
               ")\n"
               "  --tip TEXT      tip line for the splash window, in UTF-8 (\"提示信息\")\n"
               "  --output FILE   where to write the list (default RELEASE_DIR/update.files;\n"
               "                  the list itself is never listed); its gzip copy FILE.gz is\n"
               "                  written beside it for servers that send it precompressed\n"
               "  --sign KEYFILE  sign the list with the secret key from make-signing-key:\n"
               "                  adds the version and the signature\n"
               "  --version N     the list's version, an unsigned 64-bit number (default:\n"
               "                  the current Unix time); launchers refuse lower versions\n"
               "                  than one they accepted\n"
               "  --expires DAYS  launchers refuse the list DAYS days from now\n";
}

bool fail(const std::string& message) {
    std::cerr << "make-file-list: " << message << "\n";
    return false;
}

bool parseOptions(int argc, char** argv, Options& options, bool& help) {
    help = false;
    bool haveBase = false;
    bool haveDir = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        }
        if (arg.rfind("--", 0) == 0) {
            std::string value;
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg.resize(eq);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                return fail("option " + arg + " needs a value");
            }
            if (arg == "--base") {
                options.base = value;
                haveBase = true;
            } else if (arg == "--mirror") {
                if (value.empty()) return fail("--mirror needs an address");
                if (options.mirrors.size() == MAX_MIRRORS)
                    return fail("at most " + std::to_string(MAX_MIRRORS) + " mirrors");
                options.mirrors.push_back(value);
            } else if (arg == "--tip") {
                options.tip = value;
                options.haveTip = true;
            } else if (arg == "--output") {
                options.output = value;
            } else if (arg == "--sign") {
                options.signingKey = value;
            } else if (arg == "--version" || arg == "--expires") {
                const std::optional<std::uint64_t> number = parseUnsigned64(value);
                if (!number) return fail(arg + " needs an unsigned number, not '" + value + "'");
                if (arg == "--version") {
                    options.version = number;
                } else {
                    if (*number == 0 || *number > 36500)
                        return fail("--expires needs a number of days from 1 to 36500");
                    options.expiresDays = number;
                }
            } else {
                return fail("unknown option '" + arg + "'");
            }
            continue;
        }
        if (haveDir) return fail("more than one release directory given");
        options.releaseDir = arg;
        haveDir = true;
    }
    if (!haveDir) return fail("no release directory given");
    if (!haveBase || options.base.empty()) return fail("--base is required");
    if (options.signingKey.empty() && (options.version || options.expiresDays))
        return fail("--version and --expires belong to a signed list (--sign)");
    return true;
}

// A value the profile reader returns unchanged: it trims white space and
// drops one pair of enclosing quotes, so such a value is quoted.
std::string profileValue(const std::string& value) {
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                        value.back() == value.front();
    if (!value.empty() && (space(value.front()) || space(value.back()) || quoted)) {
        return "\"" + value + "\"";
    }
    return value;
}

// Converts a single-line text given in UTF-8 into the CP936 value written.
bool ansiValue(const std::string& what, const std::string& utf8, std::size_t limit,
               std::string& value) {
    if (utf8.find_first_of("\r\n") != std::string::npos) {
        return fail(what + " must be a single line");
    }
    std::string ansi;
    if (!tools::utf8ToAnsi(utf8, ansi)) {
        return fail(what + " is not UTF-8 text that CP936 can represent");
    }
    value = profileValue(ansi);
    if (ansi.size() > limit) {
        return fail(what + " is " + std::to_string(ansi.size()) + " bytes in CP936; at most " +
                    std::to_string(limit) + " are read");
    }
    return true;
}

bool isSameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec1;
    std::error_code ec2;
    const fs::path ca = fs::weakly_canonical(a, ec1);
    const fs::path cb = fs::weakly_canonical(b, ec2);
    return !ec1 && !ec2 && ca == cb;
}

bool collectFiles(const fs::path& root, const fs::path& output, std::vector<ListedFile>& files) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec);
    if (ec) return fail("cannot read release directory '" + root.string() + "': " + ec.message());
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code typeError;
        // Chunk maps, this run's and earlier ones, are no files of the hall.
        if (it.depth() == 0 && it->path().filename() == chunks::MAP_FOLDER) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(typeError)) continue;
        // The tool's own output, and its temporary name while it is written.
        fs::path temporary = output;
        temporary += ".tmp";
        fs::path compressed = output;
        compressed += ".gz";
        fs::path compressedTemporary = compressed;
        compressedTemporary += ".tmp";
        if (isSameFile(it->path(), output) || isSameFile(it->path(), temporary) ||
            isSameFile(it->path(), compressed) || isSameFile(it->path(), compressedTemporary))
            continue;
        ListedFile file;
        file.relative = it->path().lexically_relative(root).generic_string();
        files.push_back(std::move(file));
    }
    if (ec) return fail("cannot read release directory '" + root.string() + "': " + ec.message());
    // Byte order of the UTF-8 names: the same list for the same release.
    std::sort(files.begin(), files.end(),
              [](const ListedFile& a, const ListedFile& b) { return a.relative < b.relative; });
    return true;
}

// Names a launcher would refuse the whole list for: the launcher's own files
// and side files (a release made from a copy of an installed hall, or from a
// folder that held a partial download), names Windows reads another way,
// and two names that are one file on Windows.
bool checkNames(std::vector<ListedFile>& files) {
    std::map<std::string, std::string> seen;
    for (ListedFile& file : files) {
        std::string windowsRelative = file.relative;
        std::replace(windowsRelative.begin(), windowsRelative.end(), '/', '\\');
        if (!tools::utf8ToAnsi(windowsRelative, file.ansiPath))
            return fail("the name '" + file.relative + "' has no CP936 form");
        if (!isUsableEntryPath(file.ansiPath))
            return fail("'" + file.relative +
                        "' cannot be listed: Windows reads the name another way (a trailing dot "
                        "or space, a device name such as CON or NUL, a ':')");
        const std::string identity = pathIdentity(file.ansiPath);
        if (isReservedName(identity))
            return fail("'" + file.relative +
                        "' cannot be listed: the launcher keeps that name for itself (its list, "
                        "its state under data/, or a partial download); remove it from the "
                        "release");
        const auto [other, fresh] = seen.emplace(identity, file.relative);
        if (!fresh)
            return fail("'" + other->second + "' and '" + file.relative +
                        "' are one file on Windows; keep one of them");
    }
    return true;
}

// Maps are named by their content: one already there holds these bytes.
bool writeMap(const fs::path& root, const std::string& map, Sha256::Digest& name) {
    name = Sha256::of(map.data(), map.size());
    const fs::path folder = root / chunks::MAP_FOLDER;
    const fs::path path = folder / Sha256::toHex(name);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("cannot make '" + folder.string() + "': " + ec.message());
    if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == map.size()) return true;
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(map.data(), static_cast<std::streamsize>(map.size()));
        out.close();
        if (out.fail()) {
            fs::remove(temporary, ec);
            return fail("cannot write '" + path.string() + "'");
        }
    }
    fs::rename(temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return fail("cannot write '" + path.string() + "': " + ec.message());
    }
    return true;
}

// The file's size, checksum, SHA-256 and (for a large file) chunk map, from
// one read.
bool checksumFile(const fs::path& root, ListedFile& file) {
    const fs::path full = root / fs::path(file.relative);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(full, ec);
    if (ec) return fail("cannot read '" + full.string() + "': " + ec.message());
    if (size > MAX_FILE_SIZE) {
        return fail("'" + full.string() + "' is 4 GiB or larger; the launcher's sizes are 32-bit");
    }

    std::ifstream in(full, std::ios::binary);
    if (!in) return fail("cannot read '" + full.string() + "'");
    Checksum checksum;
    Sha256 hash;
    const bool mapped = size >= chunks::MAPPED_FILE_LENGTH;
    chunks::ChunkList chunkList;
    std::uintmax_t read = 0;
    std::vector<char> block(256 * 1024);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto count = static_cast<std::size_t>(in.gcount());
        checksum.add(block.data(), count);
        hash.add(block.data(), count);
        if (mapped) chunkList.add(block.data(), count);
        read += count;
    }
    if (in.bad() || read != size) return fail("cannot read '" + full.string() + "'");
    file.checksum = checksum.value();
    file.size = static_cast<DWORD>(size);
    file.hash = hash.finish();
    if (mapped) {
        Sha256::Digest name{};
        if (!writeMap(root, chunks::writeMap(size, chunkList.finish()), name)) return false;
        file.map = name;
    }
    return true;
}

// The secret key file of make-signing-key: one line of base64.
bool readSecretKey(const fs::path& path, SecretKey& key) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (!in || !std::getline(in, text)) return fail("cannot read the key '" + path.string() + "'");
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (!fromBase64(text, key.data(), key.size()))
        return fail("'" + path.string() + "' holds no secret key of make-signing-key");
    return true;
}

std::string line(const std::string& key, const std::string& value) {
    return key + "=" + value + "\r\n";
}

// `text` as a gzip stream, as a server sends precompressed files.
bool gzipped(const std::string& text, std::string* out) {
    z_stream stream{};
    // 15 window bits plus 16: a gzip header and trailer instead of zlib's.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return false;
    out->assign(deflateBound(&stream, static_cast<uLong>(text.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out->data());
    stream.avail_out = static_cast<uInt>(out->size());
    const int result = deflate(&stream, Z_FINISH);
    out->resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}

// Written under a temporary name and renamed, so that a server reading the
// list meanwhile never hands out half of it.
bool writeList(const fs::path& output, const std::string& content) {
    fs::path temporary = output;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return fail("cannot write '" + output.string() + "'");
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        if (out.fail()) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return fail("cannot write '" + output.string() + "'");
        }
    }
    std::error_code ec;
    fs::rename(temporary, output, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return fail("cannot write '" + output.string() + "': " + ec.message());
    }
    return true;
}

std::string numberedKey(const std::string& format, int index) {
    char key[64];
    wsprintfA(key, format.c_str(), index);
    return key;
}

// Appends the version, the expiry and, last, the signature of everything
// before it.
bool sign(const Options& options, std::string& content) {
    SecretKey key{};
    if (!readSecretKey(options.signingKey, key)) return false;
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    content += line(texts::keyVersion(), std::to_string(options.version.value_or(now)));
    if (options.expiresDays)
        content += line(texts::keyExpires(), std::to_string(now + *options.expiresDays * 86400));
    Signature signature{};
    (void)crypto_sign_detached(signature.data(), nullptr,
                               reinterpret_cast<const unsigned char*>(content.data()),
                               content.size(), key.data());
    sodium_memzero(key.data(), key.size());
    content += line(texts::keySignature(), toBase64(signature.data(), signature.size()));
    return true;
}

bool run(const Options& options) {
    std::error_code ec;
    if (!fs::is_directory(options.releaseDir, ec)) {
        return fail("release directory '" + options.releaseDir.string() +
                    "' does not exist or is not a directory");
    }
    const fs::path output =
        options.output.empty() ? options.releaseDir / DEFAULT_OUTPUT : options.output;

    std::string base;
    std::string tip;
    if (!ansiValue("the base address", options.base, MAX_BASE_BYTES, base)) return false;
    std::vector<std::string> mirrors;
    for (const std::string& mirror : options.mirrors) {
        mirrors.emplace_back();
        if (!ansiValue("a mirror address", mirror, MAX_BASE_BYTES, mirrors.back())) return false;
    }
    if (options.haveTip && !ansiValue("the tip", options.tip, MAX_VALUE_BYTES, tip)) return false;

    std::vector<ListedFile> files;
    if (!collectFiles(options.releaseDir, output, files)) return false;
    if (!checkNames(files)) return false;
    std::uintmax_t total = 0;
    for (auto& file : files) {
        if (!checksumFile(options.releaseDir, file)) return false;
        total += file.size;
    }

    std::string content = "[" + texts::sectionSettings() + "]\r\n";
    content += line(texts::keyRemoteBase(), base);
    for (std::size_t i = 0; i < mirrors.size(); ++i)
        content += line(numberedKey(texts::keyMirrorFormat(), static_cast<int>(i + 1)), mirrors[i]);
    content += line(texts::keySize(), std::to_string(total));
    content += line(texts::keyCount(), std::to_string(files.size()));
    if (options.haveTip) content += line(texts::keyTip(), tip);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string value = std::to_string(files[i].checksum) + "|" + files[i].ansiPath;
        if (value.size() > MAX_VALUE_BYTES) {
            return fail("the entry for '" + files[i].relative + "' is longer than " +
                        std::to_string(MAX_VALUE_BYTES) + " bytes");
        }
        content +=
            line(numberedKey(texts::keyEntryFormat(), static_cast<int>(i)), profileValue(value));
    }
    // The strong checks follow the entries, so the entry lines stay what
    // earlier launchers read.
    for (std::size_t i = 0; i < files.size(); ++i) {
        content += line(numberedKey(texts::keyHashFormat(), static_cast<int>(i)),
                        Sha256::toHex(files[i].hash));
        content += line(numberedKey(texts::keyLengthFormat(), static_cast<int>(i)),
                        std::to_string(files[i].size));
        if (files[i].map)
            content += line(numberedKey(texts::keyMapFormat(), static_cast<int>(i)),
                            Sha256::toHex(*files[i].map));
    }
    if (!options.signingKey.empty() && !sign(options, content)) return false;
    if (!writeList(output, content)) return false;
    fs::path compressed = output;
    compressed += ".gz";
    std::string packed;
    if (!gzipped(content, &packed) || !writeList(compressed, packed)) {
        // An old copy would keep serving the old list to whoever takes gzip.
        std::error_code ignored;
        fs::remove(compressed, ignored);
        return fail("cannot write '" + compressed.string() + "'; removed it");
    }
    std::cout << "wrote " << output.string() << ": " << files.size() << " files, " << total
              << " bytes\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool help = false;
    if (!parseOptions(argc, argv, options, help)) {
        printUsage(std::cerr);
        return 2;
    }
    if (help) {
        printUsage(std::cout);
        return 0;
    }
    return run(options) ? 0 : 1;
}
