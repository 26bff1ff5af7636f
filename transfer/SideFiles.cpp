#include "transfer/SideFiles.h"

SideFiles::SideFiles(const std::string& targetPath)
    : targetPath(targetPath), data(targetPath + ".~~i"), size(targetPath + ".~~s") {}

DWORD SideFiles::resumableLength(DWORD totalSize, std::uint64_t sizeLimit) const {
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExA(data.c_str(), GetFileExInfoStandard, &info) ||
        info.nFileSizeHigh != 0 || info.nFileSizeLow > sizeLimit)
        return 0;
    const DWORD present = info.nFileSizeLow;
    DWORD resumable = 0;
    if (std::FILE* sizeFile = crt::fopen(size.c_str(), "rb")) {
        unsigned char stored[4];
        if (crt::fread(stored, 1, 4, sizeFile) == 4) {
            const DWORD storedSize = DWORD{stored[0]} | (DWORD{stored[1]} << 8) |
                                     (DWORD{stored[2]} << 16) | (DWORD{stored[3]} << 24);
            if (storedSize == totalSize && present > 0 && present < totalSize) resumable = present;
        }
        crt::fclose(sizeFile);
    }
    return resumable;
}

void SideFiles::writeSize(DWORD totalSize) const {
    setHidden(size, false);
    if (std::FILE* sizeFile = crt::fopen(size.c_str(), "wb+")) {
        const unsigned char stored[4] = {static_cast<unsigned char>(totalSize),
                                         static_cast<unsigned char>(totalSize >> 8),
                                         static_cast<unsigned char>(totalSize >> 16),
                                         static_cast<unsigned char>(totalSize >> 24)};
        (void)crt::fwrite(stored, 1, 4, sizeFile);  // a lost size file only costs a resume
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
