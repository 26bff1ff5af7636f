// data\check.record: what the launcher knows of the files it verified or
// installed, so that an unchanged hall is not read again at every start.
//
// Each entry names a listed file by its path (as the download table keys
// it) with the length, the modification time and the SHA-256 it had when it
// was verified, and when that was. At the next start a file whose length
// and modification time still equal its entry, and whose entry names the
// hash the list gives now, is up to date without being read. An entry made
// less than TRUST_AFTER after the file's modification time proves nothing
// (time stamps are coarse: FAT keeps two seconds, so a change within the
// same tick would keep the time) and is not trusted.
//
// The record is replaced whole (see StateFile.h) and ends with a SHA-256 of
// everything before it: a record that cannot be read, or is damaged in any
// way, reads as empty and so trusts nothing.
//
// What it cannot see: a file rewritten with the same length whose
// modification time was put back.
//
// The window's thread only.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/win32.h"
#include "transfer/Sha256.h"
#include "update/StateFile.h"

struct RecordedFile {
    ULONGLONG size = 0;
    ULONGLONG modified = 0;  // the file's last write, FILETIME units
    ULONGLONG recorded = 0;  // when it was verified, FILETIME units
    Sha256::Digest hash{};

    // Whether the entry was made long enough after the file's last change
    // to vouch for it.
    bool trusted() const;
};

// 2 seconds, in FILETIME units (100 ns).
constexpr ULONGLONG TRUST_AFTER = 2ull * 10000000ull;

class CheckRecord {
public:
    // Reads a record file; an empty record when it is missing, unreadable or
    // damaged.
    static CheckRecord load(const std::string& path);
    // Replaces the record file with this record (temporary file and
    // rename). False when it could not be written (the old one then stays).
    bool save(const std::string& path) const;
    // Removes the record file: the next start reads every file.
    static void drop(const std::string& path);

    // The entry of `key`, if any.
    const RecordedFile* find(const std::string& key) const;
    void put(const std::string& key, const RecordedFile& file);
    std::size_t size() const { return files.size(); }

    // The record as its file holds it, and back; a text that is no intact
    // record gives nothing.
    std::string serialise() const;
    static std::optional<CheckRecord> parse(const std::string& text);

private:
    std::map<std::string, RecordedFile> files;
};

// The time now, in FILETIME units.
ULONGLONG fileTimeNow();
// A FILETIME as one number.
ULONGLONG fileTimeValue(const FILETIME& time);
