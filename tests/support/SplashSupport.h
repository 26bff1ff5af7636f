// The splash renderer's test bench: a headless window, GDI+ running, the
// renderer bound to counters the test owns, pictures that the test may
// replace (with ones of the shipped sizes whose pixels tell where each part
// was drawn), and the window's last frame.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/Headless.h"
#include "fixtures/Png.h"
#include "platform/resources.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "res/ResourceIds.h"
#include "ui/SplashRenderer.h"

namespace uitest {

// Colours of the marked pictures. Every marked pixel is fully opaque or
// fully transparent, so that what the window shows is exact.
constexpr std::uint32_t BACKGROUND_COLOR = 0xFF336699;
constexpr std::uint32_t TROUGH_COLOR = 0xFF101010;
constexpr std::uint32_t CLOSE_COLOR = 0xFFEEEEEE;
constexpr std::uint32_t MARKER_COLORS[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
constexpr int MARKER_TAG_ROW = 28;  // the frame's tag: 2 x 4 pixels from this row, left edge

// Column c of the fill (all rows) and of the glint (top row only; the
// other rows are transparent).
inline std::uint32_t fillColor(int c) {
    return 0xFF000000u | static_cast<std::uint32_t>(0x20 + (c >> 8)) << 16 |
           static_cast<std::uint32_t>(c & 0xFF) << 8 | 0x40;
}
inline std::uint32_t glintColor(int c) { return 0xFFF0F000u | static_cast<std::uint32_t>(c); }

inline std::string markedPicture(WORD id) {
    using fixtures::encodePng;
    using fixtures::solidPng;
    switch (id) {
        case IDR_BACKGROUND:
            return solidPng(413, 267, false, BACKGROUND_COLOR);
        case IDR_TROUGH:
            return solidPng(294, 22, true, TROUGH_COLOR);
        case IDR_FILL: {
            std::vector<std::uint32_t> pixels;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 280; ++x) pixels.push_back(fillColor(x));
            return encodePng(280, 8, true, pixels);
        }
        case IDR_MARKER: {
            std::vector<std::uint32_t> pixels(156 * 32, 0);
            for (int frame = 0; frame < 3; ++frame)
                for (int y = MARKER_TAG_ROW; y < MARKER_TAG_ROW + 4; ++y)
                    for (int x = 0; x < 2; ++x)
                        pixels[y * 156 + frame * 52 + x] = MARKER_COLORS[frame];
            return encodePng(156, 32, true, pixels);
        }
        case IDR_GLINT: {
            std::vector<std::uint32_t> pixels(54 * 8, 0);
            for (int x = 0; x < 54; ++x) pixels[x] = glintColor(x);
            return encodePng(54, 8, true, pixels);
        }
        case IDR_CLOSE:
            return solidPng(17, 17, true, CLOSE_COLOR);
        default:
            return {};
    }
}

// Replaces "IMAGE" resources for the life of the object and puts the
// originals back afterwards.
class PictureOverride {
public:
    PictureOverride() = default;
    PictureOverride(const PictureOverride&) = delete;
    PictureOverride& operator=(const PictureOverride&) = delete;
    ~PictureOverride() {
        for (const auto& [id, original] : originals_) {
            if (original.data != nullptr) {
                const ResourceEntry entry{"IMAGE", id, original.data, original.size};
                registerResources(&entry, 1);
            } else {
                unregisterResource("IMAGE", id);
            }
        }
    }

    void replace(WORD id, std::string bytes) {
        remember(id);
        data_[id] = std::move(bytes);
        const ResourceEntry entry{"IMAGE", id, data_[id].data(),
                                  static_cast<DWORD>(data_[id].size())};
        registerResources(&entry, 1);
    }
    void remove(WORD id) {
        remember(id);
        unregisterResource("IMAGE", id);
    }
    // All six replaced by the marked pictures.
    void markAll() {
        for (WORD id = IDR_BACKGROUND; id <= IDR_CLOSE; ++id) replace(id, markedPicture(id));
    }

private:
    struct Original {
        const void* data = nullptr;
        DWORD size = 0;
    };
    void remember(WORD id) {
        if (originals_.count(id) != 0) return;
        Original original;
        if (HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), "IMAGE")) {
            original.data = LockResource(LoadResource(nullptr, found));
            original.size = SizeofResource(nullptr, found);
        }
        originals_[id] = original;
    }

    std::map<WORD, Original> originals_;
    std::map<WORD, std::string> data_;
};

inline LRESULT splashTestProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// A frame as the window shows it.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

class SplashTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixtures::forceHeadlessDisplay();
        GdiplusStartupInput input;
        ASSERT_EQ(GdiplusStartup(&gdiplusToken, &input, nullptr), Ok);
        window = createWindow();
        ASSERT_NE(window, nullptr);
    }

    void TearDown() override {
        renderer.reset();
        for (HWND made : windows_)
            if (IsWindow(made)) DestroyWindow(made);
        if (gdiplusToken != 0) GdiplusShutdown(gdiplusToken);
        setTickCountSource(nullptr);
    }

    HWND createWindow() {
        static const ATOM atom = [] {
            WNDCLASSEXA windowClass{};
            windowClass.cbSize = sizeof windowClass;
            windowClass.lpfnWndProc = splashTestProcedure;
            windowClass.lpszClassName = "SplashTestWindow";
            return RegisterClassExA(&windowClass);
        }();
        if (atom == 0) return nullptr;
        HWND made = CreateWindowExA(0, "SplashTestWindow", "splash", WS_POPUP, CW_USEDEFAULT, 0,
                                    CW_USEDEFAULT, 0, nullptr, nullptr, nullptr, nullptr);
        windows_.push_back(made);
        return made;
    }

    // The renderer as the application makes it, and its init on the window.
    void start() {
        renderer = std::make_unique<SplashRenderer>(source());
        ASSERT_TRUE(renderer->init(window));
    }

    SplashSource source() {
        return [this] { return SplashProgress{receivedBytes, totalBytes, skippedBytes, tipText}; };
    }

    void setProgress(LONGLONG received, LONGLONG total, LONGLONG skipped = 0) {
        receivedBytes = received;
        totalBytes = total;
        skippedBytes = skipped;
    }

    std::optional<Frame> frame() const {
        Frame f;
        if (!readWindowFrame(window, &f.width, &f.height, &f.pixels)) return std::nullopt;
        return f;
    }

    Frame paintFrame() {
        renderer->paint();
        auto f = frame();
        EXPECT_TRUE(f.has_value()) << "the paint showed nothing";
        return f.value_or(Frame{});
    }

    ULONG_PTR gdiplusToken = 0;
    HWND window = nullptr;
    PictureOverride pictures;

    // The application's fields the renderer is bound to.
    LONGLONG receivedBytes = 0;
    LONGLONG totalBytes = 100;
    LONGLONG skippedBytes = 0;
    WCHAR tipText[1024] = u"友情提示：某些杀毒软件可能会误报，请选择信任";

    std::unique_ptr<SplashRenderer> renderer;

private:
    std::vector<HWND> windows_;
};

}  // namespace uitest
