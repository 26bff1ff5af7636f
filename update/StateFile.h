// The launcher's own small files under data\ (the accepted list version, the
// record of verified files): read whole, and replaced whole, so that a
// killed or crashed launcher leaves the old content or the new, never half
// of it.
//
// No state; any thread may call, though the launcher calls from the
// window's thread.
#pragma once

#include <cstdint>
#include <string>

// Reads a whole file of at most `limit` bytes; false when it cannot be read
// or is larger.
bool readWholeFile(const std::string& path, std::uint64_t limit, std::string* content);

// Writes `content` to "<path>.new", makes the folder when missing, and
// renames it over `path` in one step. False (and nothing changed) when any
// of that fails.
bool replaceFileContent(const std::string& path, const std::string& content);
