// The resource table of an executable. The build compiles res/ into a table
// of entries and registers it, from a static initialiser, before main runs;
// FindResourceA, LoadStringA and LoadIconA (win32.h) read it. Not part of
// win32.h: only the generated table and tests include this header.
#pragma once

#include <cstddef>

#include "platform/kernel.h"

struct ResourceEntry {
    LPCSTR type;       // RT_STRING, RT_GROUP_ICON, or a type name such as "IMAGE"
    WORD id;           // numeric resource id
    const void* data;  // RT_STRING: zero-terminated UTF-8 text; otherwise the raw bytes
    DWORD size;        // bytes of data (without a string's terminator)
};

// Adds entries to the process's table (an entry with the type and id of an
// earlier one replaces it). The entries must outlive the process's use.
void registerResources(const ResourceEntry* entries, std::size_t count);
// Takes the entry of that type and id out of the table, if there is one
// (tests that need a resource to be missing).
void unregisterResource(LPCSTR type, WORD id);
