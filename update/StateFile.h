// The launcher's own files beside the hall: their names, in one place, and
// the small ones under data\ (the accepted list version, the record of
// verified files) read whole and replaced whole, so that a killed or crashed
// launcher leaves the old content or the new, never half of it.
//
// A list may name none of these, nor any side file of a download (see
// isReservedName): they are the launcher's, and a release that carried them
// would overwrite its state or its lock.
//
// No state; any thread may call, though the launcher calls from the
// window's thread. Names are relative to the executable's folder
// (exeRelativePath).
#pragma once

#include <cstdint>
#include <string>

// The local configuration, and the fetched list (and its name while it is
// checked).
constexpr char HOSTS_FILE[] = "update.hosts";
constexpr char LIST_FILE[] = "update.files";
// The launcher's state under data\.
constexpr char INSTALL_STATE_FILE[] = "data\\install.ins";
constexpr char UPDATE_LOG[] = "data\\update.log";
constexpr char LIST_VERSION_FILE[] = "data\\list.version";
constexpr char INSTANCE_LOCK_FILE[] = "data\\launcher.lock";
constexpr char CHECK_RECORD[] = "data\\check.record";
constexpr char LIST_VALIDATORS_FILE[] = "data\\list.validators";
// The suffix of the temporary name under which a state file or the list is
// written before it replaces the file.
constexpr char STATE_TEMPORARY_SUFFIX[] = ".new";

// Whether a listed path (its pathIdentity) names something the launcher
// keeps for itself: the list, the state above or their temporary names, or
// a side file of a download (a name ending in one of the side-file suffixes
// of transfer/SideFiles.h). update.hosts and launcher.exe are listable: a
// release may rotate keys and update the launcher.
bool isReservedName(const std::string& identity);

// Reads a whole file of at most `limit` bytes; false when it cannot be read
// or is larger.
bool readWholeFile(const std::string& path, std::uint64_t limit, std::string* content);

// Writes `content` to "<path>.new", makes the folder when missing, and
// renames it over `path` in one step. False (and nothing changed) when any
// of that fails.
bool replaceFileContent(const std::string& path, const std::string& content);
