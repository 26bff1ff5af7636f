#include "transfer/SideFiles.h"

#include <vector>

#include "transfer/Paths.h"
#include "transfer/Sha256.h"

namespace {

// A size file is the size, a hash or checksum, a validator and an address
// (percent-encoded, a long name of CJK characters takes some kilobytes);
// anything longer is no size file of ours.
constexpr std::size_t MAX_RECORD = 16384;
// The longest name a file system of the launcher's takes: 255 UTF-16 units
// (NTFS), 255 bytes of UTF-8 (Linux).
constexpr std::size_t MAX_NAME = 255;

// Lengths of a CP936 text in UTF-16 units and in UTF-8 bytes (the largest
// possible when it is no valid CP936 text).
std::size_t longestEncoding(const std::string& text) {
    if (text.empty()) return 0;
    const int units =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (units <= 0) return text.size() * 3;
    std::vector<WCHAR> wide(static_cast<std::size_t>(units));
    (void)MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                              units);
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    return std::max<std::size_t>(static_cast<std::size_t>(units),
                                 bytes > 0 ? static_cast<std::size_t>(bytes) : text.size() * 3);
}

// Where the last component of `path` starts (after its last separator that
// is a character of its own).
std::size_t nameStart(const std::string& path) {
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < path.size()) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (c >= 0x81 && c <= 0xFE && i + 1 < path.size()) {
            i += 2;
            continue;
        }
        if (c == '\\' || c == '/') start = i + 1;
        ++i;
    }
    return start;
}

bool isPlainFile(const WIN32_FILE_ATTRIBUTE_DATA& info) {
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

}  // namespace

SideFiles::SideFiles(const std::string& targetPath) : targetPath(targetPath) {
    const std::size_t start = nameStart(targetPath);
    const std::string name = targetPath.substr(start);
    std::string stem = targetPath;
    // With the longest suffix the name must still fit, and the whole path
    // must stay below MAX_PATH where the target itself does (on Windows a
    // longer one cannot be opened at all).
    const bool nameTooLong = longestEncoding(name + ASIDE_SUFFIX) > MAX_NAME;
    const bool pathTooLong =
        targetPath.size() < MAX_PATH && targetPath.size() + sizeof ASIDE_SUFFIX - 1 >= MAX_PATH;
    if (nameTooLong || pathTooLong) {
        const Sha256::Digest digest = Sha256::of(name.data(), name.size());
        const std::string shortForm =
            targetPath.substr(0, start) + "~~" + Sha256::toHex(digest).substr(0, 16);
        // Only where it helps: a folder too long already gains nothing.
        if (nameTooLong || shortForm.size() + sizeof ASIDE_SUFFIX - 1 < MAX_PATH) stem = shortForm;
    }
    data = stem + DATA_SUFFIX;
    size = stem + SIZE_SUFFIX;
    aside = stem + ASIDE_SUFFIX;
    patch = stem + PATCH_SUFFIX;
}

bool SideFiles::isSideFileName(const std::string& identity) {
    static const std::string suffixes[] = {pathIdentity(DATA_SUFFIX), pathIdentity(SIZE_SUFFIX),
                                           pathIdentity(ASIDE_SUFFIX), pathIdentity(PATCH_SUFFIX)};
    for (const std::string& folded : suffixes) {
        if (identity.size() >= folded.size() &&
            identity.compare(identity.size() - folded.size(), folded.size(), folded) == 0 &&
            startsCharacter(identity, identity.size() - folded.size()))
            return true;
    }
    return false;
}

namespace {

struct SizeRecord {
    DWORD size = 0;
    std::string identity;
    std::string validator;
    std::string address;  // empty in size files of earlier launchers
};

std::optional<SizeRecord> readSizeRecord(const std::string& path) {
    std::string record;
    if (std::FILE* sizeFile = crt::fopen(path.c_str(), "rb")) {
        char block[MAX_RECORD];
        record.assign(block, crt::fread(block, 1, sizeof block, sizeFile));
        crt::fclose(sizeFile);
    }
    if (record.size() < 4 || record.size() >= MAX_RECORD) return std::nullopt;
    const auto byte = [&](std::size_t i) { return DWORD{static_cast<unsigned char>(record[i])}; };
    SizeRecord parsed;
    parsed.size = byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
    // The two lines; a size file of earlier launchers has none, and its data
    // cannot be told to be the server's file any more.
    const std::size_t first = record.find('\n', 4);
    if (first == std::string::npos) return std::nullopt;
    const std::size_t second = record.find('\n', first + 1);
    if (second == std::string::npos) return std::nullopt;
    // A third line names the address the validator came from.
    if (second + 1 != record.size()) {
        const std::size_t third = record.find('\n', second + 1);
        if (third == std::string::npos || third + 1 != record.size()) return std::nullopt;
        parsed.address = record.substr(second + 1, third - second - 1);
    }
    parsed.identity = record.substr(4, first - 4);
    parsed.validator = record.substr(first + 1, second - first - 1);
    return parsed;
}

// The length of a plain data file; nothing for a missing file, a folder, a
// link, or one of 4 GiB or more.
std::optional<DWORD> plainLength(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &info) || !isPlainFile(info) ||
        info.nFileSizeHigh != 0)
        return std::nullopt;
    return info.nFileSizeLow;
}

}  // namespace

std::optional<SideFiles::Partial> SideFiles::resumable(const std::string& identity,
                                                       std::uint64_t sizeLimit) const {
    const std::optional<DWORD> present = plainLength(data);
    if (!present || *present > sizeLimit) return std::nullopt;
    const std::optional<SizeRecord> record = readSizeRecord(size);
    if (!record || record->identity != identity || record->validator.empty() || *present == 0 ||
        *present >= record->size)
        return std::nullopt;
    return Partial{*present, record->size, record->validator, record->address};
}

std::optional<DWORD> SideFiles::completeLength(const std::string& identity) const {
    const std::optional<DWORD> present = plainLength(data);
    if (!present) return std::nullopt;
    const std::optional<SizeRecord> record = readSizeRecord(size);
    if (!record || record->identity != identity || record->size != *present) return std::nullopt;
    return present;
}

bool SideFiles::removeName(const std::string& path) {
    if (crt::remove(path.c_str()) == 0) return true;
    // A read-only plain file (a stale data file of another user's launcher)
    // gives up its mark first; a link is never touched through.
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &info)) return true;
    if (!isPlainFile(info) || (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
    (void)SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return crt::remove(path.c_str()) == 0;
}

std::FILE* SideFiles::openPlain(const std::string& path, bool create) {
    const auto open = [&] {
        return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           create ? CREATE_NEW : OPEN_EXISTING,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    };
    HANDLE handle = open();
    // Whatever had the name goes (never followed), and the file is made anew.
    // Most names are free: removing first would cost every file a change
    // of its folder.
    if (create && handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS &&
        removeName(path))
        handle = open();
    if (handle == INVALID_HANDLE_VALUE) {
        // A link (or anything else that cannot be taken up) goes.
        if (!create) (void)removeName(path);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool plain =
        GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        info.nNumberOfLinks == 1;
    if (!plain) {
        // Writing would change the file behind another name, possibly
        // outside the installation.
        (void)CloseHandle(handle);
        (void)removeName(path);
        return nullptr;
    }
    const int fd =
        crt::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        (void)CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = crt::_fdopen(fd, "r+b");
    if (stream == nullptr) (void)crt::_close(fd);
    return stream;
}

std::FILE* SideFiles::openData(bool fresh) const { return openPlain(data, fresh); }

void SideFiles::writeSize(DWORD totalSize, const std::string& identity,
                          const std::string& validator, const std::string& address) const {
    if (std::FILE* sizeFile = openPlain(size, true)) {
        std::string record = {static_cast<char>(totalSize), static_cast<char>(totalSize >> 8),
                              static_cast<char>(totalSize >> 16),
                              static_cast<char>(totalSize >> 24)};
        record += identity + '\n' + validator + '\n';
        // An address with a line break could not be read back: left out, the
        // record reads as one of an earlier launcher's.
        if (address.find('\n') == std::string::npos) record += address + '\n';
        // A lost size file only costs a resume.
        (void)crt::fwrite(record.data(), 1, record.size(), sizeFile);
        crt::fclose(sizeFile);
    }
}

void SideFiles::removeSize() const {
    // Looking costs less than removing a name that is not there: a removal
    // locks the folder for every other file being written in it.
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (GetFileAttributesExA(size.c_str(), GetFileExInfoStandard, &info)) (void)removeName(size);
}

std::FILE* SideFiles::openPatch() const { return openPlain(patch, true); }

void SideFiles::removePatch() const {
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (GetFileAttributesExA(patch.c_str(), GetFileExInfoStandard, &info)) (void)removeName(patch);
}

bool SideFiles::patchToData() const {
    // A rename replaces whatever had the data file's name, a link included,
    // never what it points to.
    return MoveFileExA(patch.c_str(), data.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

void SideFiles::removeAll() const {
    (void)removeName(data);
    (void)removeName(size);
}

bool SideFiles::replaceTarget() const {
    WIN32_FILE_ATTRIBUTE_DATA before{};
    const bool existed = GetFileAttributesExA(targetPath.c_str(), GetFileExInfoStandard, &before);
    if (existed && (before.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    const bool readOnly =
        existed && isPlainFile(before) && (before.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (!MoveFileExA(data.c_str(), targetPath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        if (!existed) return false;
        // Windows refuses to replace a running program or a read-only file,
        // but lets it be renamed.
        if (!MoveFileExA(targetPath.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING))
            return false;
        if (!MoveFileExA(data.c_str(), targetPath.c_str(), 0)) {
            (void)MoveFileExA(aside.c_str(), targetPath.c_str(), 0);
            return false;
        }
    }
    // Drops the data file's hidden mark and keeps the old file's read-only
    // one.
    (void)SetFileAttributesA(targetPath.c_str(),
                             readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
    return true;
}

void SideFiles::settleAsideCopy(const std::string& targetPath) {
    const std::string aside = SideFiles(targetPath).asidePath();
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExA(aside.c_str(), GetFileExInfoStandard, &info)) return;
    WIN32_FILE_ATTRIBUTE_DATA target;
    if (GetFileAttributesExA(targetPath.c_str(), GetFileExInfoStandard, &target)) {
        // No longer in use by the program that ran from it.
        (void)removeName(aside);
        return;
    }
    // Killed between the two moves: the old file is all there is.
    if (isPlainFile(info)) (void)MoveFileExA(aside.c_str(), targetPath.c_str(), 0);
}
