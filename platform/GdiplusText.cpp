// GDI+ fonts, string formats, solid brushes and text, on fontconfig and
// pango. Text is laid out at 96 dots per inch.

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/gdiplus.h"
#include "platform/internal/Gdiplus.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace platform {

namespace {

constexpr double DPI = 96.0;

struct FontFamilyObject : GpFontFamily {
    std::string name;  // UTF-8, as pango takes it
};

struct FontObject : GpFont {
    std::string family;
    double pixels = 0;  // em size
    INT style = FontStyleRegular;
};

struct StringFormatObject : GpStringFormat {
    StringAlignment align = StringAlignmentNear;
    StringAlignment lineAlign = StringAlignmentNear;
};

struct SolidFillObject : GpSolidFill {
    ARGB color = 0;
};

// UTF-16 -> UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16ToUtf8(const WCHAR* text, std::size_t length) {
    std::string utf8;
    utf8.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (c >> 18));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

std::size_t lengthOf(const WCHAR* text) {
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

// The family fontconfig really has under `name`. Its best match for any name
// is some font, so the match only counts when one of that font's family
// names is the one asked for.
bool findFamily(const std::string& name, std::string* found) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) return false;
    bool has = false;
    FcChar8* family = nullptr;
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
        if (FcStrCmpIgnoreCase(family, reinterpret_cast<const FcChar8*>(name.c_str())) == 0) {
            *found = reinterpret_cast<const char*>(family);
            has = true;
            break;
        }
    }
    FcPatternDestroy(match);
    return has;
}

// findFamily with its answers kept: asking fontconfig costs far more than the
// drawing that follows, and a splash asks for the same faces every frame.
// The process's fonts are taken as they were at the first question.
bool findFamilyOnce(const std::string& name, std::string* found) {
    static std::mutex mutex;
    static std::map<std::string, std::optional<std::string>> answers;
    std::lock_guard<std::mutex> lock(mutex);
    auto answer = answers.find(name);
    if (answer == answers.end()) {
        std::string family;
        answer = answers
                     .emplace(name, findFamily(name, &family) ? std::optional<std::string>(family)
                                                              : std::nullopt)
                     .first;
    }
    if (!answer->second) return false;
    *found = *answer->second;
    return true;
}

// Laid-out texts, kept per drawing thread: a splash draws the same texts
// frame after frame, and laying them out again (font matching, shaping) was
// most of a frame's cost. Pango's objects stay on the thread that made them;
// the cache is emptied when it grows past a few dozen texts.
class LayoutCache {
public:
    LayoutCache() = default;
    LayoutCache(const LayoutCache&) = delete;
    LayoutCache& operator=(const LayoutCache&) = delete;
    ~LayoutCache() {
        clear();
        if (context != nullptr) g_object_unref(context);
    }

    // The layout kept under `key`; null when none. Graphics here always
    // draw untransformed at 96 dpi, so a layout made for one stays right
    // for the next.
    PangoLayout* find(const std::string& key) {
        const auto found = layouts.find(key);
        return found == layouts.end() ? nullptr : found->second;
    }

    // A new, empty layout for `cr`, kept under `key`.
    PangoLayout* add(cairo_t* cr, const std::string& key) {
        if (layouts.size() >= CAPACITY) clear();
        if (context == nullptr) {
            context = pango_cairo_create_context(cr);
            pango_cairo_context_set_resolution(context, DPI);
        }
        PangoLayout* layout = pango_layout_new(context);
        pango_cairo_update_layout(cr, layout);
        layouts.emplace(key, layout);
        return layout;
    }

private:
    static constexpr std::size_t CAPACITY = 48;

    void clear() {
        for (auto& [key, layout] : layouts) g_object_unref(layout);
        layouts.clear();
    }

    PangoContext* context = nullptr;
    std::map<std::string, PangoLayout*> layouts;
};

thread_local LayoutCache layoutCache;

}  // namespace

}  // namespace platform

using namespace platform;

namespace Gdiplus::DllExports {

GpStatus GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* fontCollection,
                                      GpFontFamily** fontFamily) {
    if (fontFamily == nullptr) return InvalidParameter;
    *fontFamily = nullptr;
    if (name == nullptr) return InvalidParameter;
    if (fontCollection != nullptr) return NotImplemented;  // the system's fonts only
    if (!gdiplusRunning()) return GdiplusNotInitialized;
    std::string family;
    if (!findFamilyOnce(utf16ToUtf8(name, lengthOf(name)), &family)) return FontFamilyNotFound;
    auto* object = new FontFamilyObject;
    object->name = family;
    *fontFamily = object;
    return Ok;
}

GpStatus GdipGetGenericFontFamilySansSerif(GpFontFamily** fontFamily) {
    if (fontFamily == nullptr) return InvalidParameter;
    *fontFamily = nullptr;
    if (!gdiplusRunning()) return GdiplusNotInitialized;
    // fontconfig's generic name: it falls back per character, so CJK text
    // finds a CJK font through it.
    auto* object = new FontFamilyObject;
    object->name = "sans-serif";
    *fontFamily = object;
    return Ok;
}

GpStatus GdipDeleteFontFamily(GpFontFamily* fontFamily) {
    if (fontFamily == nullptr) return InvalidParameter;
    delete static_cast<FontFamilyObject*>(fontFamily);
    return Ok;
}

GpStatus GdipCreateFont(const GpFontFamily* fontFamily, REAL emSize, INT style, Unit unit,
                        GpFont** font) {
    if (font == nullptr) return InvalidParameter;
    *font = nullptr;
    if (fontFamily == nullptr || !(emSize > 0) || style < 0 || style > FontStyleBoldItalic)
        return InvalidParameter;
    double pixels = 0;
    switch (unit) {
        case UnitWorld:
        case UnitPixel:
            pixels = emSize;
            break;
        case UnitPoint:
            pixels = emSize * DPI / 72.0;
            break;
        default:
            return InvalidParameter;
    }
    if (!gdiplusRunning()) return GdiplusNotInitialized;
    auto* object = new FontObject;
    object->family = static_cast<const FontFamilyObject*>(fontFamily)->name;
    object->pixels = pixels;
    object->style = style;
    *font = object;
    return Ok;
}

GpStatus GdipDeleteFont(GpFont* font) {
    if (font == nullptr) return InvalidParameter;
    delete static_cast<FontObject*>(font);
    return Ok;
}

GpStatus GdipCreateStringFormat(INT formatAttributes, LANGID, GpStringFormat** format) {
    if (format == nullptr) return InvalidParameter;
    *format = nullptr;
    if (formatAttributes != 0) return NotImplemented;
    if (!gdiplusRunning()) return GdiplusNotInitialized;
    *format = new StringFormatObject;
    return Ok;
}

GpStatus GdipDeleteStringFormat(GpStringFormat* format) {
    if (format == nullptr) return InvalidParameter;
    delete static_cast<StringFormatObject*>(format);
    return Ok;
}

GpStatus GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment align) {
    if (format == nullptr || align < StringAlignmentNear || align > StringAlignmentFar)
        return InvalidParameter;
    static_cast<StringFormatObject*>(format)->align = align;
    return Ok;
}

GpStatus GdipSetStringFormatLineAlign(GpStringFormat* format, StringAlignment align) {
    if (format == nullptr || align < StringAlignmentNear || align > StringAlignmentFar)
        return InvalidParameter;
    static_cast<StringFormatObject*>(format)->lineAlign = align;
    return Ok;
}

GpStatus GdipCreateSolidFill(ARGB color, GpSolidFill** brush) {
    if (brush == nullptr) return InvalidParameter;
    *brush = nullptr;
    if (!gdiplusRunning()) return GdiplusNotInitialized;
    auto* object = new SolidFillObject;
    object->color = color;
    *brush = object;
    return Ok;
}

GpStatus GdipDeleteBrush(GpBrush* brush) {
    if (brush == nullptr) return InvalidParameter;
    // Solid fills are the only brushes there are.
    delete static_cast<SolidFillObject*>(brush);
    return Ok;
}

GpStatus GdipDrawString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                        const RectF* layoutRect, const GpStringFormat* stringFormat,
                        const GpBrush* brush) {
    if (graphics == nullptr || string == nullptr || font == nullptr || layoutRect == nullptr ||
        brush == nullptr || length < -1)
        return InvalidParameter;
    const std::size_t units = length == -1 ? lengthOf(string) : static_cast<std::size_t>(length);
    const std::string text = utf16ToUtf8(string, units);
    const auto* fontObject = static_cast<const FontObject*>(font);
    StringFormatObject defaultFormat;
    const auto* format = stringFormat != nullptr
                             ? static_cast<const StringFormatObject*>(stringFormat)
                             : &defaultFormat;
    const RectF& box = *layoutRect;
    cairo_t* cr = static_cast<GraphicsObject*>(graphics)->cr;

    const bool wraps = box.Width > 0;
    const PangoAlignment alignment = format->align == StringAlignmentCenter ? PANGO_ALIGN_CENTER
                                     : format->align == StringAlignmentFar  ? PANGO_ALIGN_RIGHT
                                                                            : PANGO_ALIGN_LEFT;
    std::string key = fontObject->family;
    key += '\x1f' + std::to_string(fontObject->pixels) + '\x1f' +
           std::to_string(fontObject->style) + '\x1f' +
           (wraps ? std::to_string(box.Width) + '\x1f' + std::to_string(alignment) : "-") + '\x1f' +
           text;
    PangoLayout* layout = layoutCache.find(key);
    if (layout == nullptr) {
        layout = layoutCache.add(cr, key);
        PangoFontDescription* description = pango_font_description_new();
        pango_font_description_set_family(description, fontObject->family.c_str());
        pango_font_description_set_absolute_size(description, fontObject->pixels * PANGO_SCALE);
        pango_font_description_set_weight(description, (fontObject->style & FontStyleBold) != 0
                                                           ? PANGO_WEIGHT_BOLD
                                                           : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_style(description, (fontObject->style & FontStyleItalic) != 0
                                                          ? PANGO_STYLE_ITALIC
                                                          : PANGO_STYLE_NORMAL);
        pango_layout_set_font_description(layout, description);
        pango_font_description_free(description);
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        if (wraps) {
            pango_layout_set_width(layout, static_cast<int>(box.Width * PANGO_SCALE));
            // Chinese text has no spaces: a line may break between any two
            // characters, Latin words still break at spaces first.
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
            pango_layout_set_alignment(layout, alignment);
        }
    }
    int textWidth = 0;
    int textHeight = 0;
    pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
    double x = box.X;
    if (!wraps && format->align == StringAlignmentCenter) x -= textWidth / 2.0;
    if (!wraps && format->align == StringAlignmentFar) x -= textWidth;
    double y = box.Y;
    if (box.Height > 0 && format->lineAlign == StringAlignmentCenter)
        y += (box.Height - textHeight) / 2.0;
    if (box.Height > 0 && format->lineAlign == StringAlignmentFar) y += box.Height - textHeight;

    cairo_save(cr);
    if (box.Height > 0) {
        // Without a width nothing is cut at the sides.
        const double left = wraps ? box.X : -1e6;
        const double width = wraps ? box.Width : 2e6;
        cairo_rectangle(cr, left, box.Y, width, box.Height);
        cairo_clip(cr);
    }
    setSourceArgb(cr, static_cast<const SolidFillObject*>(brush)->color);
    cairo_move_to(cr, std::round(x), std::round(y));
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    return Ok;
}

}  // namespace Gdiplus::DllExports
