#include "transfer/SideFiles.h"

namespace {

// A size file is the size, a hash or checksum and a validator of at most a
// few hundred bytes; anything longer is no size file of ours.
constexpr std::size_t MAX_RECORD = 2048;

}  // namespace

SideFiles::SideFiles(const std::string& targetPath)
    : targetPath(targetPath), data(targetPath + ".~~i"), size(targetPath + ".~~s") {}

DWORD SideFiles::resumableLength(DWORD totalSize, std::uint64_t sizeLimit,
                                 const std::string& identity, std::string* validator) const {
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExA(data.c_str(), GetFileExInfoStandard, &info) ||
        info.nFileSizeHigh != 0 || info.nFileSizeLow > sizeLimit)
        return 0;
    const DWORD present = info.nFileSizeLow;
    std::string record;
    if (std::FILE* sizeFile = crt::fopen(size.c_str(), "rb")) {
        char block[MAX_RECORD];
        record.assign(block, crt::fread(block, 1, sizeof block, sizeFile));
        crt::fclose(sizeFile);
    }
    if (record.size() < 4 || record.size() >= MAX_RECORD) return 0;
    const auto byte = [&](std::size_t i) { return DWORD{static_cast<unsigned char>(record[i])}; };
    const DWORD storedSize = byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
    // The two lines; a size file of earlier launchers has none, and its data
    // cannot be told to be the server's file any more.
    const std::size_t first = record.find('\n', 4);
    if (first == std::string::npos) return 0;
    const std::size_t second = record.find('\n', first + 1);
    if (second == std::string::npos || second + 1 != record.size()) return 0;
    const std::string storedIdentity = record.substr(4, first - 4);
    const std::string storedValidator = record.substr(first + 1, second - first - 1);
    if (storedSize != totalSize || storedIdentity != identity || storedValidator.empty() ||
        present == 0 || present >= totalSize)
        return 0;
    if (validator != nullptr) *validator = storedValidator;
    return present;
}

void SideFiles::writeSize(DWORD totalSize, const std::string& identity,
                          const std::string& validator) const {
    setHidden(size, false);
    if (std::FILE* sizeFile = crt::fopen(size.c_str(), "wb+")) {
        std::string record = {static_cast<char>(totalSize), static_cast<char>(totalSize >> 8),
                              static_cast<char>(totalSize >> 16),
                              static_cast<char>(totalSize >> 24)};
        record += identity + '\n' + validator + '\n';
        // A lost size file only costs a resume.
        (void)crt::fwrite(record.data(), 1, record.size(), sizeFile);
        crt::fclose(sizeFile);
    }
    setHidden(size, true);
}

void SideFiles::removeSize() const { (void)crt::remove(size.c_str()); }

void SideFiles::removeAll() const {
    (void)crt::remove(data.c_str());
    (void)crt::remove(size.c_str());
}

bool SideFiles::replaceTarget() const {
    if (!MoveFileExA(data.c_str(), targetPath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const std::string aside = targetPath + ".~~old";
        WIN32_FILE_ATTRIBUTE_DATA info;
        if (!GetFileAttributesExA(targetPath.c_str(), GetFileExInfoStandard, &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return false;
        if (!MoveFileExA(targetPath.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING))
            return false;
        if (!MoveFileExA(data.c_str(), targetPath.c_str(), 0)) {
            (void)MoveFileExA(aside.c_str(), targetPath.c_str(), 0);
            return false;
        }
    }
    (void)SetFileAttributesA(targetPath.c_str(), 0);  // drops the data file's hidden mark
    return true;
}

void SideFiles::setHidden(const std::string& path, bool hidden) {
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &info)) return;
    DWORD attributes = info.dwFileAttributes;
    attributes =
        hidden ? (attributes | FILE_ATTRIBUTE_HIDDEN) : (attributes & ~FILE_ATTRIBUTE_HIDDEN);
    (void)SetFileAttributesA(path.c_str(), attributes);  // cosmetic; nothing depends on it
}
