#include "update/FileList.h"

#include <algorithm>
#include <map>
#include <utility>

#include "transfer/Checksum.h"
#include "transfer/Paths.h"
#include "update/StateFile.h"
#include "update/Texts.h"

namespace {

constexpr DWORD VALUE_BUFFER = 1024;       // values up to 1023 bytes
constexpr DWORD REMOTE_BASE_BUFFER = 260;  // the base address up to 259 bytes
// Large reads: the check of a big release is bound by the disk, not by calls.
constexpr std::size_t BLOCK_SIZE = 256 * 1024;

std::string readString(const std::string& path, const std::string& key,
                       const std::string& defaultValue, DWORD bufferSize) {
    std::vector<char> buffer(bufferSize, '\0');
    DWORD length =
        GetPrivateProfileStringA(texts::sectionSettings().c_str(), key.c_str(),
                                 defaultValue.c_str(), buffer.data(), bufferSize, path.c_str());
    if (length >= bufferSize) length = bufferSize - 1;
    return std::string(buffer.data(), length);
}

std::string numberedKey(const std::string& format, int index) {
    char key[64];
    wsprintfA(key, format.c_str(), index);
    return key;
}

enum class SumResult { COMPLETE, LOCKED, STOPPED };

// Runs the list's rolling sum over the whole stream, block by block. A read
// that stops on another process's lock ends early with LOCKED; any other
// short read is the end of the file.
SumResult sumBlocks(std::FILE* file, DWORD& checksum, bool (*stop)() = nullptr) {
    std::vector<unsigned char> block(BLOCK_SIZE);
    Checksum sum;
    for (;;) {
        if (stop != nullptr && stop()) return SumResult::STOPPED;
        // A stale code from an earlier call must not pass for a lock.
        SetLastError(ERROR_SUCCESS);
        std::size_t count = crt::fread(block.data(), 1, BLOCK_SIZE, file);
        sum.add(block.data(), count);
        if (count < BLOCK_SIZE) break;
    }
    checksum = sum.value();
    return GetLastError() == ERROR_LOCK_VIOLATION ? SumResult::LOCKED : SumResult::COMPLETE;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The runtime's unsigned conversion: returns where the number ends, or 0
// when the value does not start with one.
std::size_t parseChecksum(const std::string& value, DWORD& checksum) {
    std::size_t i = 0;
    while (i < value.size() && isWhiteSpace(value[i])) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    if (i >= value.size() || value[i] < '0' || value[i] > '9') {
        checksum = 0;
        return 0;
    }
    std::uint64_t number = 0;
    bool overflow = false;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        if (!overflow) {
            number = number * 10 + static_cast<unsigned>(value[i] - '0');
            if (number > 0xFFFFFFFFull) overflow = true;
        }
    }
    if (overflow)
        checksum = 0xFFFFFFFFu;
    else
        checksum = negative ? 0u - static_cast<DWORD>(number) : static_cast<DWORD>(number);
    return i;
}

// A profile value read as GetPrivateProfileIntA would, but without its
// wrap-around: optional sign and decimal digits, saturated far beyond any
// sensible count; 0 when the value is not a number.
long long profileNumber(const std::string& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    long long number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        number = std::min(number * 10 + (value[i] - '0'), 1LL << 40);
    return negative ? -number : number;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Length of the scheme when `text` starts with "scheme://" (a letter, then
// letters, digits, '+', '-' or '.'), else 0.
std::size_t schemeLength(const std::string& text) {
    if (text.empty() || !isAsciiLetter(text[0])) return 0;
    std::size_t i = 1;
    while (i < text.size() && (isAsciiLetter(text[i]) || (text[i] >= '0' && text[i] <= '9') ||
                               text[i] == '+' || text[i] == '-' || text[i] == '.'))
        ++i;
    return text.compare(i, 3, "://") == 0 ? i : 0;
}

HostsConfig readHostsConfig(const std::string& hostsPath) {
    HostsConfig config;
    config.serverCount = static_cast<int>(GetPrivateProfileIntA(
        texts::sectionSettings().c_str(), texts::keyCount().c_str(), 1, hostsPath.c_str()));
    config.serverCount = std::min(config.serverCount, MAX_SERVERS);
    for (int i = 0; i < config.serverCount; ++i) {
        std::string server = readString(hostsPath, numberedKey(texts::keyServerFormat(), i),
                                        texts::defaultUpdateAddress(), VALUE_BUFFER);
        if (!server.empty()) config.servers.push_back(std::move(server));
    }
    config.feedbackAddress = readString(hostsPath, texts::keyFeedbackAddress(),
                                        texts::defaultFeedbackAddress(), VALUE_BUFFER);
    config.feedbackField = readString(hostsPath, texts::keyFeedbackField(),
                                      texts::defaultFeedbackField(), VALUE_BUFFER);
    config.reportAddress = readString(hostsPath, texts::keyReportAddress(),
                                      texts::defaultReportAddress(), VALUE_BUFFER);
    config.publicKeys = readString(hostsPath, texts::keyPublicKeys(), "", VALUE_BUFFER);
    return config;
}

namespace {

// A name with the ASCII letters of its single-byte characters in lower case;
// the two bytes of a CP936 character (lead byte 0x81..0xFE) stay as they are.
std::string foldName(const std::string& name) {
    std::string folded = name;
    for (std::size_t i = 0; i < folded.size(); ++i) {
        const auto c = static_cast<unsigned char>(folded[i]);
        if (c >= 0x81 && c <= 0xFE) {
            ++i;
        } else if (c >= 'A' && c <= 'Z') {
            folded[i] = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

std::string unquoted(const std::string& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// A 64-bit decimal: an optional sign and digits, saturated at the largest
// value; 0 when the value is not a number.
LONGLONG profileNumber64(const std::string& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    constexpr LONGLONG MAX = 0x7FFFFFFFFFFFFFFFll;
    LONGLONG number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        const int digit = value[i] - '0';
        number = number > (MAX - digit) / 10 ? MAX : number * 10 + digit;
    }
    return negative ? -number : number;
}

}  // namespace

FileListSection::FileListSection(const std::string& filesPath) {
    // The section is as large as the list: grow until it fits (a cut list
    // comes back as size - 2 characters).
    std::vector<char> buffer(64 * 1024);
    DWORD length = 0;
    for (;;) {
        length = GetPrivateProfileSectionA(texts::sectionSettings().c_str(), buffer.data(),
                                           static_cast<DWORD>(buffer.size()), filesPath.c_str());
        if (length + 2 < buffer.size() || buffer.size() >= (256u << 20)) break;
        buffer.assign(buffer.size() * 4, '\0');
    }
    std::size_t start = 0;
    while (start < length && buffer[start] != '\0') {
        const std::string entry(buffer.data() + start);
        start += entry.size() + 1;
        const std::size_t equals = entry.find('=');  // never a trail byte
        if (equals == std::string::npos) continue;
        (void)values.emplace(foldName(entry.substr(0, equals)), unquoted(entry.substr(equals + 1)));
    }
}

FileListSection FileListSection::fromText(const std::string& text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    };
    const auto trim = [&](std::string part) {
        std::size_t begin = 0;
        std::size_t end = part.size();
        while (begin < end && blank(part[begin])) ++begin;
        while (end > begin && blank(part[end - 1])) --end;
        return part.substr(begin, end - begin);
    };
    FileListSection section;
    const std::string wanted = foldName(texts::sectionSettings());
    bool inSection = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t newline = text.find('\n', start);  // never a trail byte
        if (newline == std::string::npos) newline = text.size();
        const std::string line = trim(text.substr(start, newline - start));
        start = newline + 1;
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            if (inSection) break;  // later sections of the same name are not read
            // The name ends at the first ']' that is a whole character.
            std::size_t close = 1;
            while (close < line.size() && line[close] != ']') {
                const auto c = static_cast<unsigned char>(line[close]);
                close += c >= 0x81 && c <= 0xFE && close + 1 < line.size() ? 2 : 1;
            }
            inSection = foldName(trim(line.substr(1, close - 1))) == wanted;
            continue;
        }
        if (!inSection) continue;
        const std::size_t equals = line.find('=');  // never a trail byte
        if (equals == std::string::npos) continue;
        (void)section.values.emplace(foldName(trim(line.substr(0, equals))),
                                     unquoted(trim(line.substr(equals + 1))));
    }
    return section;
}

bool FileListSection::contains(const std::string& key) const {
    return values.find(foldName(key)) != values.end();
}

std::string FileListSection::value(const std::string& key, const std::string& fallback,
                                   DWORD bufferSize) const {
    const auto found = values.find(foldName(key));
    const std::string& value = found != values.end() ? found->second : fallback;
    return value.size() < bufferSize ? value : value.substr(0, bufferSize - 1);
}

FileListHeader readFileListHeader(const FileListSection& list) {
    FileListHeader header;
    header.remoteBase = list.value(texts::keyRemoteBase(), "", REMOTE_BASE_BUFFER);
    for (std::size_t i = 1; i <= MAX_LIST_MIRRORS; ++i) {
        std::string mirror = list.value(numberedKey(texts::keyMirrorFormat(), static_cast<int>(i)),
                                        "", REMOTE_BASE_BUFFER);
        if (mirror.empty()) break;
        header.mirrors.push_back(std::move(mirror));
    }
    // The whole release may pass 2 GiB: read in 64 bits (sign and digits; a
    // value that is not a number reads 0, as before).
    header.totalBytes = profileNumber64(list.value(texts::keySize(), "", VALUE_BUFFER));
    // Read as text: the integer reader wraps modulo 2^32, which would turn a
    // huge count into a small or negative one.
    const long long count = profileNumber(list.value(texts::keyCount(), "", 64));
    header.countValid = count >= 0 && count <= MAX_ENTRIES;
    header.count = header.countValid ? static_cast<int>(count) : 0;
    return header;
}

FileListHeader readFileListHeader(const std::string& filesPath) {
    return readFileListHeader(FileListSection(filesPath));
}

std::string readFileEntryValue(const FileListSection& list, int index) {
    return list.value(numberedKey(texts::keyEntryFormat(), index), "", VALUE_BUFFER);
}

std::string readFileEntryValue(const std::string& filesPath, int index) {
    return readFileEntryValue(FileListSection(filesPath), index);
}

std::optional<Sha256::Digest> readFileEntryHash(const FileListSection& list, int index) {
    return Sha256::fromHex(list.value(numberedKey(texts::keyHashFormat(), index), "", 128));
}

bool readFileEntryChecks(const FileListSection& list, int index, FileEntry& entry) {
    const std::string hash = list.value(numberedKey(texts::keyHashFormat(), index), "", 128);
    if (!hash.empty()) {
        entry.hash = Sha256::fromHex(hash);
        if (!entry.hash) return false;
    }
    const std::string length = list.value(numberedKey(texts::keyLengthFormat(), index), "", 64);
    if (!length.empty()) {
        if (length.size() > 10 ||
            !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        const unsigned long long value = std::stoull(length);
        if (value > 0xFFFFFFFFull) return false;
        entry.size = static_cast<DWORD>(value);
    }
    entry.map = Sha256::fromHex(list.value(numberedKey(texts::keyMapFormat(), index), "", 128));
    return true;
}

void readTipText(const FileListSection& list, WCHAR (&tipText)[1024]) {
    for (WCHAR& unit : tipText) unit = 0;
    std::string tip = list.value(texts::keyTip(), texts::defaultTip(), VALUE_BUFFER);
    if (tip.empty()) return;
    // One byte never makes more than one UTF-16 unit, so 1023 bytes fit in
    // 1023 units and the last unit stays zero.
    MultiByteToWideChar(CP_ACP, 0, tip.data(), static_cast<int>(tip.size()), tipText, 1023);
}

void readTipText(const std::string& filesPath, WCHAR (&tipText)[1024]) {
    readTipText(FileListSection(filesPath), tipText);
}

bool parseFileEntry(const std::string& value, FileEntry& out) {
    if (value.find('|') == std::string::npos) return false;
    DWORD checksum = 0;
    std::size_t end = parseChecksum(value, checksum);
    std::string path = end < value.size() ? value.substr(end + 1) : std::string();
    if (!isUsableEntryPath(path)) return false;
    out.checksum = checksum;
    out.path = std::move(path);
    return true;
}

namespace {

bool isDeviceName(std::u16string component) {
    // The name before its first dot, without trailing blanks, names the
    // device whatever follows.
    component = component.substr(0, component.find(u'.'));
    while (!component.empty() && component.back() == u' ') component.pop_back();
    for (char16_t& c : component)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (component == u"CON" || component == u"PRN" || component == u"AUX" || component == u"NUL" ||
        component == u"CONIN$" || component == u"CONOUT$")
        return true;
    return component.size() == 4 &&
           (component.compare(0, 3, u"COM") == 0 || component.compare(0, 3, u"LPT") == 0) &&
           component[3] >= u'1' && component[3] <= u'9';
}

}  // namespace

bool isUsableEntryPath(const std::string& path) {
    if (path.empty()) return false;
    const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(),
                                          static_cast<int>(path.size()), nullptr, 0);
    if (units <= 0) return false;
    std::vector<WCHAR> wide(static_cast<std::size_t>(units));
    (void)MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(),
                              static_cast<int>(path.size()), wide.data(), units);
    std::u16string text;
    for (WCHAR c : wide) {
        if (c == u':') return false;
        const char16_t unit = c == u'/' ? u'\\' : static_cast<char16_t>(c);
        if (unit == u'\\' && !text.empty() && text.back() == u'\\') continue;
        text += unit;
    }
    if (text.front() == u'\\') return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(text.find(u'\\', start), text.size());
        const std::u16string component = text.substr(start, end - start);
        if (component.empty() || component == u"." || component == u".." ||
            component.back() == u'.' || component.back() == u' ' || isDeviceName(component))
            return false;
        if (end == text.size()) return true;
        start = end + 1;
    }
}

bool readWholeList(const FileListSection& list, bool hashRequired, ListContent* content) {
    ListContent read;
    read.header = readFileListHeader(list);
    if (read.header.remoteBase.empty() || !read.header.countValid) return false;
    // Each path once: by its identity, the checks it was listed with.
    std::map<std::string, std::size_t> seen;
    for (int i = 0; i < read.header.count; ++i) {
        const std::string key = numberedKey(texts::keyEntryFormat(), i);
        if (!list.contains(key)) return false;
        const std::string value = readFileEntryValue(list, i);
        if (value.empty()) continue;
        FileEntry entry;
        if (!parseFileEntry(value, entry) || !readFileEntryChecks(list, i, entry) ||
            (hashRequired && !entry.hash))
            return false;
        const std::string identity = pathIdentity(entry.path);
        if (identity.empty() || isReservedName(identity)) return false;
        const auto [earlier, fresh] = seen.emplace(identity, read.entries.size());
        if (!fresh) {
            const FileEntry& first = read.entries[earlier->second];
            // The same file listed twice alike is one file; listed twice
            // with different checks, one of the two would never be checked.
            if (first.checksum != entry.checksum || first.hash != entry.hash ||
                first.size != entry.size)
                return false;
            continue;
        }
        read.entries.push_back(std::move(entry));
    }
    *content = std::move(read);
    return true;
}

int localFileChecksum(const std::string& path, DWORD* size, DWORD expected) {
    return localFileChecksum(path, size, expected, nullptr);
}

int localFileChecksum(const std::string& path, DWORD* size, DWORD expected, bool (*stop)()) {
    std::FILE* file = crt::fopen(path.c_str(), "rb");
    if (file == nullptr) return -1;
    DWORD sum = 0;
    const SumResult result = sumBlocks(file, sum, stop);
    if (result == SumResult::STOPPED) {
        crt::fclose(file);
        return CHECK_STOPPED;
    }
    if (result == SumResult::LOCKED) {
        crt::fclose(file);
        // A file that another process has in use counts as up to date; its
        // size still counts toward the progress.
        if (size != nullptr) {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            *size = GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)
                        ? data.nFileSizeLow
                        : 0;
        }
        return 0;
    }
    if (size != nullptr) *size = static_cast<DWORD>(crt::_ftelli64(file));
    crt::fclose(file);
    return static_cast<int>(expected - sum);
}

bool computeEntryChecksum(const std::string& path, DWORD* checksum, DWORD* size) {
    std::FILE* file = crt::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    DWORD sum = 0;
    bool complete = sumBlocks(file, sum) == SumResult::COMPLETE;
    if (complete) {
        if (checksum != nullptr) *checksum = sum;
        if (size != nullptr) *size = static_cast<DWORD>(crt::_ftelli64(file));
    }
    crt::fclose(file);
    return complete;
}

namespace {

// CP936 to UTF-8. Bytes that are no CP936 character come out as U+FFFD.
std::string ansiToUtf8(const std::string& text) {
    if (text.empty()) return text;
    const int units =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (units <= 0) return {};
    std::vector<WCHAR> wide(static_cast<std::size_t>(units));
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Appends `text` (UTF-8) with '\\' turned into '/' and every byte for which
// `encode` holds written as %XX.
template <typename Predicate>
void appendEncoded(std::string& out, const std::string& text, std::size_t start, Predicate encode) {
    static const char HEX[] = "0123456789ABCDEF";
    for (std::size_t i = start; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i] == '\\' ? '/' : text[i]);
        if (encode(c)) {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
}

// What a URL cannot carry as it is: bytes beyond ASCII, spaces and controls.
bool outsideUrl(unsigned char c) { return c >= 0x80 || c <= 0x20 || c == 0x7F; }

}  // namespace

std::string joinAddress(const std::string& base, const std::string& path) {
    // The path is converted before '\\' is looked for: the second byte of a
    // CP936 character may be 0x5C.
    const std::string utf8Path = ansiToUtf8(path);
    const bool fullAddress = schemeLength(path) != 0;
    std::string address;
    if (fullAddress) {
        appendEncoded(address, utf8Path, 0, outsideUrl);
        return address;
    }
    appendEncoded(address, ansiToUtf8(base), 0, outsideUrl);
    if (address.empty() || address.back() != '/') address += '/';
    const std::size_t start = !utf8Path.empty() && isSeparator(utf8Path[0]) ? 1 : 0;
    // A file name: everything but the unreserved characters and the
    // separators is encoded, so '%', '#', '?' and spaces name the file.
    appendEncoded(address, utf8Path, start,
                  [](unsigned char c) { return c != '/' && !isUnreserved(c); });
    return address;
}
