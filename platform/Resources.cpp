/*
 * Keeps a table of compiled-in resources, registered at run time and keyed by numeric id and type,
 * guarded by one mutex. FindResourceA hands out a pointer to the matching entry as the HRSRC.
 * SizeofResource and LoadResource read that entry, and LockResource passes the data pointer
 * through. LoadStringA and LoadIconA look up their own resource types in the same table.
 */
#include "platform/resources.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/internal/CodePage.h"
#include "platform/user.h"

namespace {

std::mutex tableMutex;

std::vector<ResourceEntry>& table() {
    static std::vector<ResourceEntry> entries;
    return entries;
}

// Integer types compare by value and string types compare without ASCII case. A mix of the two
// compares pointers and so does not match.
bool sameName(LPCSTR a, LPCSTR b) {
    if (IS_INTRESOURCE(a) || IS_INTRESOURCE(b)) return a == b;
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return *a == *b;
}

const ResourceEntry* find(LPCSTR name, LPCSTR type) {
    // Only numeric names are compiled in.
    if (!IS_INTRESOURCE(name)) return nullptr;
    const WORD id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
    std::lock_guard<std::mutex> lock(tableMutex);
    for (const ResourceEntry& entry : table())
        if (entry.id == id && sameName(entry.type, type)) return &entry;
    return nullptr;
}

}  // namespace

// Each new entry replaces every stored entry with the same id and type; only when none matches is
// it appended. A count of 0 changes nothing.
void registerResources(const ResourceEntry* entries, std::size_t count) {
    std::lock_guard<std::mutex> lock(tableMutex);
    for (std::size_t i = 0; i < count; ++i) {
        bool replaced = false;
        for (ResourceEntry& existing : table()) {
            if (existing.id == entries[i].id && sameName(existing.type, entries[i].type)) {
                existing = entries[i];
                replaced = true;
            }
        }
        if (!replaced) table().push_back(entries[i]);
    }
}

// Removes every entry matching the id and type; none matching is not an error.
void unregisterResource(LPCSTR type, WORD id) {
    std::lock_guard<std::mutex> lock(tableMutex);
    auto& entries = table();
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->id == id && sameName(it->type, type))
            it = entries.erase(it);
        else
            ++it;
    }
}

HRSRC FindResourceA(HMODULE, LPCSTR name, LPCSTR type) {
    const ResourceEntry* entry = find(name, type);
    if (!entry) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(entry));
}

// A null handle has size 0.
DWORD SizeofResource(HMODULE, HRSRC resource) {
    return resource ? reinterpret_cast<const ResourceEntry*>(resource)->size : 0;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
    return resource ? const_cast<void*>(reinterpret_cast<const ResourceEntry*>(resource)->data)
                    : nullptr;
}

LPVOID LockResource(HGLOBAL resourceData) { return resourceData; }

// Compiled-in resources are never unloaded.
BOOL FreeResource(HGLOBAL) { return FALSE; }

// The stored text is UTF-8 and is converted to ANSI, then copied in whole characters up to
// bufferMax - 1 bytes. Example: bufferMax 4 and "ab" followed by a two-byte character gives "ab"
// and returns 2. A missing string leaves an empty buffer and returns 0.
int LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int bufferMax) {
    if (!buffer || bufferMax <= 0) return 0;
    buffer[0] = '\0';
    const ResourceEntry* entry = find(MAKEINTRESOURCEA(static_cast<WORD>(id)), RT_STRING);
    if (!entry) return 0;
    const std::string ansi =
        platform::utf8ToAnsi(std::string_view(static_cast<const char*>(entry->data), entry->size));
    // Cut at a character boundary so that no lone lead byte is left.
    std::size_t length = 0;
    while (length < ansi.size()) {
        const std::size_t next = length + platform::ansiCharLength(ansi, length);
        if (next > static_cast<std::size_t>(bufferMax - 1)) break;
        length = next;
    }
    std::memcpy(buffer, ansi.data(), length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

// The icon handle is the RT_GROUP_ICON entry itself, or null when there is none; no error code is
// set.
HICON LoadIconA(HINSTANCE, LPCSTR name) {
    return reinterpret_cast<HICON>(const_cast<ResourceEntry*>(find(name, RT_GROUP_ICON)));
}
