// The update description files: update.hosts (local configuration) and
// update.files (the fetched list of files), the parsing of one file entry,
// the check of a local file against its entry and the download address of
// an entry.
//
// Both INI files are CP936 text read with the profile functions. Paths
// given here are full ANSI paths (resolve them with exeRelativePath). None
// of these functions keeps state; any thread may call them, though the
// launcher calls them from its GUI thread.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win32.h"
#include "transfer/Sha256.h"

// The most servers update.hosts may name: each missing server key stands
// for the default address, which would otherwise be probed once more.
constexpr int MAX_SERVERS = 100;
// The most entries update.files may list.
constexpr long long MAX_ENTRIES = 1000000;

// update.hosts, section "设置".
struct HostsConfig {
    // "数量", default 1, at most MAX_SERVERS. Servers 0 to serverCount - 1
    // are read.
    int serverCount = 1;
    // The update description addresses to try, in order: a server key that
    // is present but empty is left out, a missing one gives the default
    // update address.
    std::vector<std::string> servers;
    // A missing key gives the default; a key present with an empty value
    // gives "".
    std::string feedbackAddress;
    std::string feedbackField;
    std::string reportAddress;
    // "签名公钥": the public keys of a signed release, "" when the key is
    // missing (then lists are taken unsigned, as before).
    std::string publicKeys;
};

// A missing file yields one server (the default update address) and the
// default feedback, field and report values. Values are cut at 1023 bytes.
HostsConfig readHostsConfig(const std::string& hostsPath);

// The header of update.files, section "设置".
// The most further base addresses a list may name.
constexpr std::size_t MAX_LIST_MIRRORS = 16;

struct FileListHeader {
    std::string remoteBase;  // "远程地址", up to 259 bytes; empty: no usable list
    // "远程地址_1", "远程地址_2", ...: further addresses serving the same
    // files, read up to the first missing or empty one (at most
    // MAX_LIST_MIRRORS), each cut like the base.
    std::vector<std::string> mirrors;
    LONGLONG totalBytes = 0;  // "大小", a 64-bit decimal, default 0
    int count = 0;            // "数量", default 0
    // False when "数量" is outside 0..MAX_ENTRIES: the list is malformed.
    bool countValid = true;
};

// update.files read once (GetPrivateProfileSectionA): the section "设置" as
// a table, looked up as the profile functions would look up each value
// (names compare ASCII-case-insensitively, the first of two equal names
// counts, a value in matching quotes loses them, a value is cut to the
// buffer). One read instead of one per entry: a list of 20,000 entries is
// read in a moment instead of being parsed 20,000 times.
class FileListSection {
public:
    explicit FileListSection(const std::string& filesPath);
    // The same table from the list's text in memory (a signed list is read
    // only from the bytes its signature covers), parsed as the profile
    // functions parse a file: lines trimmed, ';' lines skipped, the first
    // section whose name matches, "name=value" entries.
    static FileListSection fromText(const std::string& text);
    // The value of `key`, cut to bufferSize - 1 bytes; `fallback` when the
    // key is missing.
    std::string value(const std::string& key, const std::string& fallback, DWORD bufferSize) const;
    // Whether `key` is there at all (with an empty value, too).
    bool contains(const std::string& key) const;

private:
    FileListSection() = default;
    std::unordered_map<std::string, std::string> values;  // by folded name
};

FileListHeader readFileListHeader(const FileListSection& list);
FileListHeader readFileListHeader(const std::string& filesPath);

// The value of entry `index` (key "_%d"), up to 1023 bytes; "" when the key
// is missing or empty.
std::string readFileEntryValue(const FileListSection& list, int index);
std::string readFileEntryValue(const std::string& filesPath, int index);

// Zero-fills `tipText`, then converts "提示信息" (default: the default tip)
// from CP936 into it. The value has at most 1023 bytes, so the text always
// stays zero-terminated.
void readTipText(const FileListSection& list, WCHAR (&tipText)[1024]);
void readTipText(const std::string& filesPath, WCHAR (&tipText)[1024]);

// The SHA-256 of entry `index` (key "哈希_%d", 64 hexadecimal digits);
// nothing when the key is missing or invalid.
std::optional<Sha256::Digest> readFileEntryHash(const FileListSection& list, int index);

// One file entry: "<checksum>|<path>", with what the list says besides.
struct FileEntry {
    // The list's 32-bit sum. It forgets all but a file's last few MB, so it
    // decides only for entries without a hash (lists of earlier tools).
    DWORD checksum = 0;
    // Relative to the executable's directory and to the remote base;
    // backslashes and all, exactly as the list wrote it.
    std::string path;
    // "哈希_N": what the file must hash to; where it is given it alone
    // decides whether a file is the release's.
    std::optional<Sha256::Digest> hash;
    // "长度_N": the file's length in bytes.
    std::optional<DWORD> size;
    // "块表_N": the SHA-256 of the file's chunk map, which is also its name
    // in the release's map folder. Only an optimisation: a value that is no
    // hash is ignored, and the file is then fetched whole.
    std::optional<Sha256::Digest> map;
};

// Adds the SHA-256 ("哈希_N"), the length ("长度_N") and the chunk map
// ("块表_N") that the list gives for entry `index` to `entry`. A key that is missing or empty adds
// nothing; false when one is there but is not valid (not 64 hexadecimal
// digits, not a decimal length below 4 GiB), which makes the entry
// unusable.
bool readFileEntryChecks(const FileListSection& list, int index, FileEntry& entry);

// Parses an entry value. The checksum is the unsigned decimal number at the
// start (leading white space skipped, an optional sign with '-' negating
// modulo 2^32, 4294967295 on overflow, 0 when there is no number, which then
// ends at the first character); the path is the text after the character
// at which the number ends.
//
// Returns false for a malformed entry: no '|', or a path that is not
// usable (isUsableEntryPath). `out` is filled only on success.
bool parseFileEntry(const std::string& value, FileEntry& out);

// Whether a listed path names a file inside the installation in one way
// only: valid CP936 text that is not empty, with no ':' (no drive, no
// address), no leading separator, and no component that is empty (after
// repeated separators are taken as one), "." or "..", ends in a dot or a
// space, or is a device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
// LPT9, with any extension), which Windows would all read differently.
bool isUsableEntryPath(const std::string& path);

// A list that can be used as a whole.
struct ListContent {
    FileListHeader header;
    // One entry per file, in list order, each a distinct path (pathIdentity).
    std::vector<FileEntry> entries;
};

// Reads a whole list and says whether it can be used: section "设置" with
// "远程地址", a "数量" in range, every key "_N" below it present (an empty
// value is allowed and names nothing), and every entry parsed and usable,
// its hash and length valid (a hash on every entry when `hashRequired`),
// naming none of the launcher's own files (isReservedName), and no path
// named twice but with the same checksum, hash and length (then it is one
// entry). `content` is filled only when it can be used.
bool readWholeList(const FileListSection& list, bool hashRequired, ListContent* content);

// Checks the local file `path` against the entry's checksum `expected`.
// Returns 0 when the file matches, -1 when it cannot be opened, another
// value when it differs. A file that another process holds a lock on counts
// as matching (0). When `size` is given it receives the file's size (0 if
// none can be found).
int localFileChecksum(const std::string& path, DWORD* size, DWORD expected);
// The same, asking `stop` before every block (256 KB); CHECK_STOPPED when it
// said yes.
constexpr int CHECK_STOPPED = -2;
int localFileChecksum(const std::string& path, DWORD* size, DWORD expected, bool (*stop)());

// The checksum a file list carries for the file `path`, and its size.
// Returns false when the file cannot be opened or another process holds a
// lock on it.
bool computeEntryChecksum(const std::string& path, DWORD* checksum, DWORD* size);

// The HTTP address of an entry's path below `base`, as every static server
// understands it: the path (CP936) is turned into UTF-8, every '\' into
// '/', and every byte but the unreserved characters and '/' percent-encoded
// ("斗 a#.txt" -> "%E6%96%97%20a%23.txt"). One leading separator of the
// path is dropped and the two are joined with one '/'. The base, already a
// URL, is turned into UTF-8 with only bytes of 0x80 and above, spaces and
// control characters encoded. A path that is itself a full address (a
// scheme followed by "://") is treated like the base and used alone.
std::string joinAddress(const std::string& base, const std::string& path);

// Length of the scheme when `text` starts with "scheme://", else 0.
std::size_t schemeLength(const std::string& text);
