#include "transfer/Paths.h"

#include "platform/win32.h"

void ensureDirectory(const std::string& filePath) {
    if (filePath.empty()) return;
    // No 260-character limit applies here: a longer full path gets a larger buffer.
    std::string full(MAX_PATH, '\0');
    LPSTR filePart = nullptr;
    DWORD length =
        GetFullPathNameA(filePath.c_str(), static_cast<DWORD>(full.size()), full.data(), &filePart);
    if (length >= full.size()) {
        full.assign(length, '\0');
        filePart = nullptr;
        length = GetFullPathNameA(filePath.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                  &filePart);
        if (length >= full.size()) return;
    }
    if (length == 0) return;
    const std::size_t directoryLength =
        filePart != nullptr ? static_cast<std::size_t>(filePart - full.data()) : length;
    const std::string directory = full.substr(0, directoryLength);
    if (directory.empty() || PathFileExistsA(directory.c_str())) return;

    // Top down, so that each level exists before the one inside it; the first
    // component is a drive (or the top directory) and is left alone.
    bool firstSeparator = true;
    for (std::size_t i = 1; i < directory.size(); ++i) {
        if (directory[i] != '\\' && directory[i] != '/') continue;
        if (firstSeparator) {
            firstSeparator = false;
            continue;
        }
        const std::string prefix = directory.substr(0, i);
        if (!PathFileExistsA(prefix.c_str())) (void)CreateDirectoryA(prefix.c_str(), nullptr);
    }
    if (!PathFileExistsA(directory.c_str())) (void)CreateDirectoryA(directory.c_str(), nullptr);
}

void removeAsideCopy(const std::string& targetPath) {
    const std::string aside = targetPath + ".~~old";
    if (PathFileExistsA(aside.c_str())) (void)crt::remove(aside.c_str());
}
