/*
 * Decides which listed names are the launcher's own, and reads and writes its small state files
 * whole. Writes go to a temporary name first and are then renamed over the target.
 */
#include "update/StateFile.h"

#include <vector>

#include "platform/win32.h"
#include "transfer/Paths.h"
#include "transfer/SideFiles.h"

bool isReservedName(const std::string& identity) {
    // Folded once: every entry of a list is looked up here.
    static const std::vector<std::string> reserved = [] {
        std::vector<std::string> names;
        for (const char* name : {LIST_FILE, INSTALL_STATE_FILE, UPDATE_LOG, LIST_VERSION_FILE,
                                 INSTANCE_LOCK_FILE, CHECK_RECORD, LIST_VALIDATORS_FILE}) {
            names.push_back(pathIdentity(name));
            names.push_back(pathIdentity(name) + pathIdentity(STATE_TEMPORARY_SUFFIX));
        }
        return names;
    }();
    for (const std::string& own : reserved)
        if (identity == own) return true;
    return SideFiles::isSideFileName(identity);
}

bool readWholeFile(const std::string& path, std::uint64_t limit, std::string* content) {
    std::FILE* file = crt::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::string text;
    char block[64 * 1024];
    bool ok = true;
    for (;;) {
        const std::size_t count = crt::fread(block, 1, sizeof block, file);
        text.append(block, count);
        // The check comes after the append. A file of exactly `limit` bytes passes, one byte more
        // fails, and reading stops as soon as the limit is passed.
        if (text.size() > limit) {
            ok = false;
            break;
        }
        // A short read ends the loop.
        if (count < sizeof block) break;
    }
    crt::fclose(file);
    // `content` is left as it was on failure.
    if (ok) *content = std::move(text);
    return ok;
}

bool replaceFileContent(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".new";
    ensureDirectory(path);
    std::FILE* file = crt::fopen(temporary.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = crt::fwrite(content.data(), 1, content.size(), file) == content.size();
    const bool closed = crt::fclose(file) == 0;
    // MOVEFILE_REPLACE_EXISTING lets the rename replace an existing target in one step. On any
    // failure the temporary file is removed.
    if (written && closed &&
        MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    (void)crt::remove(temporary.c_str());
    return false;
}
