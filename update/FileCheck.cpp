#include "update/FileCheck.h"

#include <memory>
#include <vector>

#include "transfer/SideFiles.h"
#include "transfer/ThreadMessages.h"
#include "update/FileList.h"

namespace {

// Set on the worker by the stop test below: a stopped check posts nothing.
thread_local bool checkStopped = false;

std::atomic<std::uint64_t> filesRead{0};

bool stopRequested() {
    if (takeStopMessage()) checkStopped = true;
    return checkStopped;
}

constexpr std::size_t BLOCK_SIZE = 256 * 1024;

struct Stat {
    bool exists = false;
    bool directory = false;
    ULONGLONG size = 0;
    ULONGLONG modified = 0;
};

Stat statFile(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    Stat stat;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return stat;
    stat.exists = true;
    // A folder, or a link to anything, is not the listed file.
    stat.directory =
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0;
    stat.size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stat.modified = fileTimeValue(data.ftLastWriteTime);
    return stat;
}

enum class HashResult { MATCH, DIFFERS, LOCKED, STOPPED };

// Reads the whole file and compares its SHA-256 with `expected`.
HashResult hashFile(const std::string& path, const Sha256::Digest& expected) {
    std::FILE* file = crt::fopen(path.c_str(), "rb");
    if (file == nullptr) return HashResult::DIFFERS;
    filesRead.fetch_add(1, std::memory_order_relaxed);
    std::vector<unsigned char> block(BLOCK_SIZE);
    Sha256 hash;
    HashResult result = HashResult::DIFFERS;
    for (;;) {
        if (stopRequested()) {
            result = HashResult::STOPPED;
            break;
        }
        // A stale code from an earlier call must not pass for a lock.
        SetLastError(ERROR_SUCCESS);
        const std::size_t count = crt::fread(block.data(), 1, block.size(), file);
        hash.add(block.data(), count);
        if (count < block.size()) {
            if (GetLastError() == ERROR_LOCK_VIOLATION)
                result = HashResult::LOCKED;
            else
                result = hash.finish() == expected ? HashResult::MATCH : HashResult::DIFFERS;
            break;
        }
    }
    crt::fclose(file);
    return result;
}

// The check of an entry with a SHA-256. Returns whether the file is up to
// date; `outcome` says whether it may be recorded.
bool checkByHash(const FileCheck& check, DWORD& size, FileCheckOutcome& outcome) {
    const Stat before = statFile(check.target);
    size = static_cast<DWORD>(before.size);
    if (!before.exists || before.directory) return false;
    // A length other than the list's needs no read to be told apart.
    if (check.size && before.size != *check.size) return false;
    if (before.size > 0xFFFFFFFFull) return false;

    const RecordedFile current{before.size, before.modified, fileTimeNow(), *check.hash};
    if (check.recorded && check.recorded->hash == *check.hash &&
        check.recorded->size == before.size && check.recorded->modified == before.modified &&
        check.recorded->trusted()) {
        outcome.verified = true;
        outcome.file = *check.recorded;
        return true;
    }

    switch (hashFile(check.target, *check.hash)) {
        case HashResult::MATCH: {
            // A file that changed while it was read proves nothing for the
            // record, though its bytes matched.
            const Stat after = statFile(check.target);
            outcome.verified =
                after.exists && after.size == before.size && after.modified == before.modified;
            outcome.file = current;
            return true;
        }
        case HashResult::LOCKED:
            // In use by another process (the running hall): counted as up to
            // date, as the sum check does, but not vouched for.
            return true;
        case HashResult::STOPPED:
        case HashResult::DIFFERS:
            break;
    }
    return false;
}

}  // namespace

std::uint64_t filesReadByChecks() { return filesRead.load(std::memory_order_relaxed); }

DWORD runFileCheck(void* argument) {
    const std::unique_ptr<FileCheck> check(static_cast<FileCheck*>(argument));
    checkStopped = false;
    // A copy moved aside by an earlier replacement: no longer in use, or all
    // that is left of the file.
    SideFiles::settleAsideCopy(check->target);
    // A patch of a killed launcher: never taken up again, so it goes now
    // (it may be as large as the file).
    if (check->patchable) SideFiles(check->target).removePatch();
    DWORD size = 0;
    bool upToDate = false;
    FileCheckOutcome outcome;
    if (check->hash) {
        upToDate = checkByHash(*check, size, outcome);
    } else {
        upToDate = localFileChecksum(check->target, &size, check->checksum, &stopRequested) == 0;
    }
    if (checkStopped) return stopCode();
    const auto slot = static_cast<std::size_t>(check->index);
    if (check->outcomes != nullptr && slot < check->outcomes->size())
        (*check->outcomes)[slot] = outcome;
    // Posted, not sent: the worker goes on with the next job at once. A
    // window already gone takes nothing, and nothing is lost with it.
    (void)PostMessageA(check->window, WM_FILE_CHECKED,
                       static_cast<WPARAM>(check->index) | (upToDate ? FILE_UP_TO_DATE : 0),
                       static_cast<LPARAM>(size));
    return 0;
}

void discardFileCheck(void* check) { delete static_cast<FileCheck*>(check); }
