// Icons as the display reads them: LoadIconA hands out the resource entry.

#include "platform/internal/Resources.h"
#include "platform/resources.h"

std::string_view platform::iconImage(HICON icon) {
    if (icon == nullptr) return {};
    const auto* entry = reinterpret_cast<const ResourceEntry*>(icon);
    return std::string_view(static_cast<const char*>(entry->data), entry->size);
}
