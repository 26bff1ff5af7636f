/*
 * Keeps, per file key, the length, modification time, verification time and SHA-256 a file had
 * when verified, and saves them as text sealed by a hash of its own contents. serialise writes the
 * header, one line per entry in key order, then an "end " line with the hex SHA-256 of everything
 * before it. parse checks header and seal before reading any entry, so damage anywhere gives
 * nothing. load turns a missing, oversized or damaged file into an empty record, which trusts
 * nothing.
 */
#include "update/CheckRecord.h"

#include "update/StateFile.h"

namespace {

const char HEADER[] = "launcher check record 1\n";
const char END[] = "end ";
// Far beyond any hall (a line is about 120 bytes).
constexpr std::uint64_t RECORD_LIMIT = 256ull * 1024 * 1024;

// Reads decimal digits at `at` and the one space after them, leaving `at` past the space; fails on
// no digits, more than 20 digits, a value beyond 2^64-1, or no space. Example: "12 x" from 0 gives
// 12 with `at` at 3.
bool readNumber(const std::string& line, std::size_t& at, ULONGLONG& value) {
    const std::size_t start = at;
    value = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        if (at - start >= 20) return false;
        const ULONGLONG digit = static_cast<ULONGLONG>(line[at] - '0');
        // value * 10 + digit must not pass ~0ull; checked by division so the test itself cannot
        // wrap.
        if (value > (~0ull - digit) / 10) return false;
        value = value * 10 + digit;
        ++at;
    }
    if (at == start || at >= line.size() || line[at] != ' ') return false;
    ++at;
    return true;
}

}  // namespace

bool RecordedFile::trusted() const {
    // The first test keeps the subtraction from wrapping when the clock gave a recorded time
    // before the modification.
    return recorded >= modified && recorded - modified >= TRUST_AFTER;
}

ULONGLONG fileTimeValue(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

ULONGLONG fileTimeNow() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return fileTimeValue(now);
}

CheckRecord CheckRecord::load(const std::string& path) {
    std::string text;
    if (!readWholeFile(path, RECORD_LIMIT, &text)) return {};
    std::optional<CheckRecord> record = parse(text);
    return record ? std::move(*record) : CheckRecord{};
}

bool CheckRecord::save(const std::string& path) const {
    return replaceFileContent(path, serialise());
}

void CheckRecord::drop(const std::string& path) { (void)crt::remove(path.c_str()); }

const RecordedFile* CheckRecord::find(const std::string& key) const {
    const auto found = files.find(key);
    return found != files.end() ? &found->second : nullptr;
}

void CheckRecord::put(const std::string& key, const RecordedFile& file) { files[key] = file; }

std::string CheckRecord::serialise() const {
    std::string text = HEADER;
    for (const auto& [key, file] : files) {
        text += Sha256::toHex(file.hash) + ' ' + std::to_string(file.size) + ' ' +
                std::to_string(file.modified) + ' ' + std::to_string(file.recorded) + ' ' + key +
                '\n';
    }
    text += END + Sha256::toHex(Sha256::of(text.data(), text.size())) + '\n';
    return text;
}

std::optional<CheckRecord> CheckRecord::parse(const std::string& text) {
    const std::string header = HEADER;
    if (text.compare(0, header.size(), header) != 0) return std::nullopt;
    // The last line seals everything before it.
    if (text.empty() || text.back() != '\n') return std::nullopt;
    // Searching from size - 2 skips the final newline, so this finds the newline before the last
    // line; the header's own newline ensures there is one.
    const std::size_t lastStart = text.rfind('\n', text.size() - 2) + 1;
    const std::string last = text.substr(lastStart, text.size() - 1 - lastStart);
    const std::string end = END;
    if (last.compare(0, end.size(), end) != 0) return std::nullopt;
    const std::optional<Sha256::Digest> seal = Sha256::fromHex(last.substr(end.size()));
    if (!seal || *seal != Sha256::of(text.data(), lastStart)) return std::nullopt;

    CheckRecord record;
    std::size_t start = header.size();
    while (start < lastStart) {
        const std::size_t newline = text.find('\n', start);
        const std::string line = text.substr(start, newline - start);
        start = newline + 1;
        // 64 hex digits of the hash, then a space.
        if (line.size() < 65 || line[64] != ' ') return std::nullopt;
        RecordedFile file;
        const std::optional<Sha256::Digest> hash = Sha256::fromHex(line.substr(0, 64));
        if (!hash) return std::nullopt;
        file.hash = *hash;
        std::size_t at = 65;
        // A line ending right after the third number has no key and is rejected.
        if (!readNumber(line, at, file.size) || !readNumber(line, at, file.modified) ||
            !readNumber(line, at, file.recorded) || at >= line.size())
            return std::nullopt;
        // The key is the rest of the line and may hold spaces; a repeated key keeps its last line.
        record.files[line.substr(at)] = file;
    }
    return record;
}
