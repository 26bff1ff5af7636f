#include "update/ExePath.h"

#include <vector>

#include "platform/win32.h"

namespace {

// GetModuleFileNameA cuts the name at the buffer's size - 1 characters, so a
// result that fills the buffer may have been cut: grow until it does not.
// Paths on this system are not limited to MAX_PATH.
std::string moduleFileName() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        DWORD size = static_cast<DWORD>(buffer.size());
        DWORD length = GetModuleFileNameA(nullptr, buffer.data(), size);
        if (length == 0) return std::string();
        if (length < size - 1) return std::string(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

const std::string& exeDirectory() {
    static const std::string directory = exeDirectoryOf(moduleFileName());
    return directory;
}

}  // namespace

std::string exeDirectoryOf(const std::string& moduleFileName) {
    std::string directory = moduleFileName;
    for (char& c : directory)
        if (c == '/') c = '\\';
    // Index 2 is the lowest place a separator can sit after a drive letter,
    // so an executable in a drive's root keeps that root ("C:\").
    for (std::size_t i = directory.size(); i-- > 2;) {
        if (directory[i] == '\\') {
            directory.resize(i + 1);
            return directory;
        }
    }
    return directory;
}

std::string exeRelativePathIn(const std::string& directory, const std::string& name) {
    if (name.size() >= 2 && name[1] == ':') return name;
    std::size_t start = (!name.empty() && (name[0] == '\\' || name[0] == '/')) ? 1 : 0;
    return directory + name.substr(start);
}

std::string exeRelativePath(const std::string& name) {
    if (name.size() >= 2 && name[1] == ':') return name;
    return exeRelativePathIn(exeDirectory(), name);
}
