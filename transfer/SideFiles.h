// The files a download keeps beside its target T until it is done:
// T.~~i, the data file the body is written to, and T.~~s, the size file a
// later attempt needs before it resumes the data. The size file holds the
// announced size (4 bytes, little-endian, all that earlier launchers read),
// then three lines: what the complete file must match (its expected hash or
// checksum), the server's validator of the file it came from (its ETag,
// else its Last-Modified), which a resume from the same address sends back
// as If-Range so that the server itself says whether the file is still the
// same, and that address. Both are made
// with the hidden mark. A complete, verified data file replaces T in one
// rename; a target the system will not replace while it runs is first
// moved aside to T.~~old.
//
// Side files are never written through a link: a fresh one is made anew
// after whatever had its name is removed, and an existing one is taken up
// only when it is a plain file with a single name. A name too long for the
// file system with a suffix gets a shorter form of its own beside the
// target, "~~" and 16 hexadecimal digits before the suffix, which no listed
// name can take (lists may not name side files).
//
// The transfer's thread only; nothing here is shared.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/win32.h"

class SideFiles {
public:
    // The suffixes of the three side files.
    static constexpr char DATA_SUFFIX[] = ".~~i";
    static constexpr char SIZE_SUFFIX[] = ".~~s";
    static constexpr char ASIDE_SUFFIX[] = ".~~old";
    // A patch builds the new file here, apart from the data file: a whole
    // download never resumes from a half-assembled patch.
    static constexpr char PATCH_SUFFIX[] = ".~~p";

    explicit SideFiles(const std::string& targetPath);

    const std::string& target() const { return targetPath; }
    const std::string& dataPath() const { return data; }
    const std::string& sizePath() const { return size; }
    const std::string& asidePath() const { return aside; }
    const std::string& patchPath() const { return patch; }

    // Whether a path's identity (pathIdentity) names a side file: it ends in
    // one of the suffixes.
    static bool isSideFileName(const std::string& identity);

    // What a resume continues from: the data file's length, the size of the
    // whole file, the server's validator of it and the address that server
    // answered for (empty when an earlier launcher wrote the size file), as
    // the size file recorded them.
    struct Partial {
        DWORD present = 0;
        DWORD totalSize = 0;
        std::string validator;
        std::string address;
    };
    // The resume test: the partial data when it was fetched for a file meant
    // to match `identity`, with a validator of its server (its size file
    // says so), and is still short of the recorded size; nothing when it is
    // not to be resumed (missing, empty, complete, of another identity,
    // without a validator, or larger than `sizeLimit`).
    std::optional<Partial> resumable(const std::string& identity, std::uint64_t sizeLimit) const;
    // A data file kept whole for `identity` (a replacement that failed): its
    // length when the size file records `identity` and the data file is
    // exactly as long as the size recorded; nothing otherwise.
    std::optional<DWORD> completeLength(const std::string& identity) const;

    // The data file, opened for reading and writing. `fresh`: whatever has
    // its name is removed and a new, empty plain file made. Otherwise the
    // existing one, only when it is a plain file with one name (anything else
    // is removed, and null returned). Null when it cannot be had.
    std::FILE* openData(bool fresh) const;

    // Writes the size file for `totalSize`, `identity`, `validator` and the
    // `address` it was answered for (a lost size file only costs a resume)
    // and marks it hidden.
    void writeSize(DWORD totalSize, const std::string& identity, const std::string& validator,
                   const std::string& address) const;
    void removeSize() const;
    // The patch file, made anew as the data file is.
    std::FILE* openPatch() const;
    void removePatch() const;
    // Makes the complete patch file the data file (which then replaces the
    // target as a download's does). False when it cannot be moved.
    bool patchToData() const;
    // Removes both files.
    void removeAll() const;

    // Replaces the target with the data file in one rename, keeping the
    // target's read-only mark (and on Linux its permission bits). A target
    // the system will not replace while it is in use (a running program on
    // Windows) is moved aside to T.~~old first, and put back when the
    // replacement fails after all. Drops the hidden mark. False when the
    // target is not replaced (it is then as it was).
    bool replaceTarget() const;

    // At the start of a run, for a target whose replacement may have moved
    // it aside: a T.~~old beside an existing T is removed; one beside a
    // missing T (a launcher killed between the two moves) becomes T again.
    static void settleAsideCopy(const std::string& targetPath);

private:
    // Opens `path` for reading and writing without following a link:
    // created anew (CREATE_NEW after removing what was there) or taken up
    // when it is a plain file with one name.
    static std::FILE* openPlain(const std::string& path, bool create);
    // Removes a file or link (a read-only plain file too); never a folder.
    static bool removeName(const std::string& path);

    std::string targetPath;
    std::string data;
    std::string size;
    std::string aside;
    std::string patch;
};
