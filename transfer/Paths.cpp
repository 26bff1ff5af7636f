#include "transfer/Paths.h"

#include <vector>

#include "platform/win32.h"

std::string pathIdentity(const std::string& path) {
    if (path.empty()) return {};
    const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(),
                                          static_cast<int>(path.size()), nullptr, 0);
    if (units <= 0) return {};
    std::vector<WCHAR> wide(static_cast<std::size_t>(units));
    (void)MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(),
                              static_cast<int>(path.size()), wide.data(), units);
    std::vector<WCHAR> folded;
    folded.reserve(wide.size());
    for (WCHAR c : wide) {
        if (c == u'/') c = u'\\';
        if (c == u'\\' && !folded.empty() && folded.back() == u'\\') continue;
        folded.push_back(c);
    }
    (void)CharUpperBuffW(folded.data(), static_cast<DWORD>(folded.size()));
    const int bytes = WideCharToMultiByte(CP_ACP, 0, folded.data(), static_cast<int>(folded.size()),
                                          nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string identity(static_cast<std::size_t>(bytes), '\0');
    (void)WideCharToMultiByte(CP_ACP, 0, folded.data(), static_cast<int>(folded.size()),
                              identity.data(), bytes, nullptr, nullptr);
    return identity;
}

bool startsCharacter(const std::string& text, std::size_t index) {
    // Walk from the start: a byte of 0x81 to 0xFE leads a double-byte
    // character whatever the byte after it is.
    std::size_t i = 0;
    while (i < index) {
        const auto c = static_cast<unsigned char>(text[i]);
        i += (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) ? 2 : 1;
    }
    return i == index;
}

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
        // The second byte of a CP936 character (0x5C in 乗) is no separator.
        const auto lead = static_cast<unsigned char>(directory[i - 1]);
        if (lead >= 0x81 && lead <= 0xFE && !startsCharacter(directory, i)) continue;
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
