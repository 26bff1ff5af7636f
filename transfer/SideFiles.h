// The files a download keeps beside its target T until it is done:
// T.~~i, the data file the body is written to, and T.~~s, the size file a
// later attempt needs before it resumes the data. The size file holds the
// announced size (4 bytes, little-endian, all that earlier launchers read),
// then two lines: what the complete file must match (its expected hash or
// checksum) and the server's validator of the file it came from (its ETag,
// else its Last-Modified), which a resume sends back as If-Range so that
// the server itself says whether the file is still the same. Both carry the
// hidden mark meanwhile. A complete, verified data file replaces T in one
// rename.
//
// The transfer's thread only; nothing here is shared.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"

class SideFiles {
public:
    explicit SideFiles(const std::string& targetPath);

    const std::string& target() const { return targetPath; }
    const std::string& dataPath() const { return data; }
    const std::string& sizePath() const { return size; }

    // The resume test: the length of the data file when it was fetched for a
    // body of `totalSize` bytes meant to match `identity`, with a validator
    // of its server (its size file says so), and is still short of it; 0
    // when it is not to be resumed (missing, empty, complete, of another
    // size or identity, without a validator, or larger than `sizeLimit`).
    // `validator` receives the recorded validator.
    DWORD resumableLength(DWORD totalSize, std::uint64_t sizeLimit, const std::string& identity,
                          std::string* validator) const;

    // Writes the size file for `totalSize`, `identity` and `validator` (a
    // lost size file only costs a resume) and marks it hidden.
    void writeSize(DWORD totalSize, const std::string& identity,
                   const std::string& validator) const;
    void removeSize() const;
    // Removes both files.
    void removeAll() const;

    // Replaces the target with the data file in one rename. A target the
    // system will not replace while it is in use (a running program on
    // Windows) is moved aside to T.~~old first, and put back when the
    // replacement fails after all. Drops the hidden mark. False when the
    // target is not replaced (it is then as it was).
    bool replaceTarget() const;

    // Sets or clears the hidden mark of `path`; cosmetic, failures ignored.
    static void setHidden(const std::string& path, bool hidden);

private:
    std::string targetPath;
    std::string data;
    std::string size;
};
