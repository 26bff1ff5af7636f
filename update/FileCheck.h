// The up-to-date check of one listed file as a job on the download pool, so
// that checking a large installation uses every core while the window goes
// on painting and answering.
//
// First a copy of the file moved aside by an earlier replacement is settled
// (SideFiles::settleAsideCopy). An entry with a SHA-256 is decided by it alone: a file whose length
// differs from the list's is not up to date (nothing is read); one whose
// length and modification time equal a trusted record entry for the same
// hash (CheckRecord.h) is up to date without being read; any other is read
// and hashed. An entry without a hash (a list of earlier tools) is compared
// with the list's 32-bit sum. Reads are 256 KB, a stop message looked for
// before each. A file that another process holds a lock on counts as up to
// date, and is not recorded.
//
// The job writes what it found into its slot of `outcomes` and then posts
// the verdict to the window as WM_FILE_CHECKED: wParam the entry's index,
// with FILE_UP_TO_DATE set when the file matches; lParam the file's size.
// The window's thread reads the slot when it handles the message (the post
// orders the two). A job stopped by its worker's stop message posts
// nothing.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "transfer/Messages.h"
#include "transfer/Sha256.h"
#include "update/CheckRecord.h"

// Set in WM_FILE_CHECKED's wParam (transfer/Messages.h) when the file is up
// to date.
constexpr WPARAM FILE_UP_TO_DATE = WPARAM{1} << 31;

// What a check found, for the record.
struct FileCheckOutcome {
    // The file was found to hash to the entry's SHA-256 and did not change
    // while it was read (or it matched its trusted record entry): `file`
    // may go into the record.
    bool verified = false;
    RecordedFile file;
};

struct FileCheck {
    HWND window = nullptr;
    int index = 0;
    std::string target;  // full path of the local file
    DWORD checksum = 0;  // the entry's 32-bit sum, for an entry without a hash
    std::optional<Sha256::Digest> hash;
    std::optional<DWORD> size;  // the entry's length, when the list gives one
    // The record's entry for the file, when it names the same hash.
    std::optional<RecordedFile> recorded;
    // Shared with the window's thread, which outlives nothing here: a job
    // left running when the run ends keeps the slots alive.
    std::shared_ptr<std::vector<FileCheckOutcome>> outcomes;
    // The entry has a chunk map: a patch file left by a killed launcher may
    // lie beside the target.
    bool patchable = false;
};

// Pool job (argument: a FileCheck made with new, freed here). Returns the
// stop code when a stop message ended it, 0 otherwise.
DWORD runFileCheck(void* check);
// Frees a check that never ran.
void discardFileCheck(void* check);

// How many local files the checks have opened to hash, since the process
// started (tests: an unchanged hall is not read).
std::uint64_t filesReadByChecks();
