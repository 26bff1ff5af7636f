#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/internal/CodePage.h"
#include "platform/internal/Paths.h"
#include "platform/kernel.h"

// The profile files are CP936 text. Every scan walks whole characters, so a
// trail byte that looks like '[', ']', '=' or a letter is never taken for one.

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Blanks are below 0x40 and so never trail bytes: trimming bytewise is safe.
std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive for ASCII letters only; double-byte characters compare
// exactly.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    std::size_t i = 0;
    while (i < a.size()) {
        const std::size_t length = platform::ansiCharLength(a, i);
        if (length != platform::ansiCharLength(b, i)) return false;
        if (length == 2) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
        } else if (asciiLower(a[i]) != asciiLower(b[i])) {
            return false;
        }
        i += length;
    }
    return true;
}

std::size_t findChar(std::string_view text, char wanted) {
    for (std::size_t i = 0; i < text.size(); i += platform::ansiCharLength(text, i))
        if (text[i] == wanted) return i;
    return std::string_view::npos;
}

std::string_view unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

bool readFile(LPCSTR fileName, std::string& content) {
    const std::string os = platform::osPath(fileName);
    std::FILE* file = os.empty() ? nullptr : std::fopen(os.c_str(), "rbe");
    if (file == nullptr) return false;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, got);
    std::fclose(file);
    return true;
}

// Calls `visit(name, value)` (both trimmed, the value still quoted) for each
// entry of the first section named `section`, in file order, until it
// returns false. Later sections of the same name are not consulted. False
// when the file cannot be read.
template <typename Visit>
bool forEachEntry(LPCSTR section, LPCSTR fileName, Visit visit) {
    std::string content;
    if (!readFile(fileName, content)) return false;
    const std::string_view wantedSection = trim(section);
    bool inSection = false;
    bool sectionSeen = false;
    std::string_view rest = content;
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');  // never a trail byte
        std::string_view line = trim(rest.substr(0, newline));
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);

        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            if (sectionSeen) return true;
            const std::string_view inner = line.substr(1);
            inSection = sameName(trim(inner.substr(0, findChar(inner, ']'))), wantedSection);
            sectionSeen = inSection;
            continue;
        }
        if (!inSection) continue;
        const std::size_t equals = findChar(line, '=');
        if (equals == std::string_view::npos) continue;
        if (!visit(trim(line.substr(0, equals)), trim(line.substr(equals + 1)))) return true;
    }
    return true;
}

// The value of `key` in the first section named `section`; within the
// section the first occurrence of the key counts.
std::optional<std::string> lookUp(LPCSTR section, LPCSTR key, LPCSTR fileName) {
    if (section == nullptr || key == nullptr) return std::nullopt;
    const std::string_view wantedKey = trim(key);
    std::optional<std::string> found;
    (void)forEachEntry(section, fileName, [&](std::string_view name, std::string_view value) {
        if (!sameName(name, wantedKey)) return true;
        found = std::string(unquote(value));
        return false;
    });
    return found;
}

DWORD copyOut(std::string_view value, LPSTR returned, DWORD size) {
    if (returned == nullptr || size == 0) return 0;
    const std::size_t length = value.size() < size - 1 ? value.size() : size - 1;
    std::memcpy(returned, value.data(), length);
    returned[length] = '\0';
    return static_cast<DWORD>(length);
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned,
                               DWORD size, LPCSTR fileName) {
    const std::optional<std::string> value = lookUp(section, key, fileName);
    if (!value) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return copyOut(defaultValue != nullptr ? defaultValue : "", returned, size);
    }
    SetLastError(ERROR_SUCCESS);
    return copyOut(*value, returned, size);
}

DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR returned, DWORD size, LPCSTR fileName) {
    if (returned == nullptr || size == 0) return 0;
    if (size == 1) {
        returned[0] = '\0';
        return 0;
    }
    DWORD used = 0;
    bool cut = false;
    if (section != nullptr) {
        (void)forEachEntry(section, fileName, [&](std::string_view name, std::string_view value) {
            const std::size_t length = name.size() + 1 + value.size();
            // The entry, its zero and the list's final zero must fit.
            if (used + length + 2 > size) {
                cut = true;
                return false;
            }
            std::memcpy(returned + used, name.data(), name.size());
            returned[used + name.size()] = '=';
            std::memcpy(returned + used + name.size() + 1, value.data(), value.size());
            used += static_cast<DWORD>(length);
            returned[used++] = '\0';
            return true;
        });
    }
    // The list ends with one more zero; an empty list is two (size >= 2 here).
    returned[used] = '\0';
    if (used == 0) returned[1] = '\0';
    return cut ? size - 2 : used;
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
    const std::optional<std::string> value = lookUp(section, key, fileName);
    if (!value || value->empty()) return static_cast<UINT>(defaultValue);
    std::size_t i = 0;
    bool negative = false;
    if ((*value)[i] == '+' || (*value)[i] == '-') negative = (*value)[i++] == '-';
    UINT number = 0;
    // Digits up to the first other character; the sum wraps modulo 2^32.
    for (; i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9'; ++i)
        number = number * 10u + static_cast<UINT>((*value)[i] - '0');
    return negative ? 0u - number : number;
}
