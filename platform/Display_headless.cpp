// The display without a screen: windows exist only as message targets with
// an in-memory surface that keeps what was drawn to them, the screen is
// 1024 x 768, and a message box prints its caption and text to stderr and
// answers at once (OK for an OK-only box, Cancel otherwise).

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/internal/Display.h"

namespace platform {

namespace {

class AnsweredBox final : public MessageBoxWindow {
public:
    explicit AnsweredBox(int answer) : answer_(answer) {}
    int answer() override { return answer_; }

private:
    int answer_;
};

// A window's contents, black until something is drawn.
struct Surface {
    int width = 0;
    int height = 0;
    bool drawn = false;
    std::vector<std::uint32_t> pixels;

    void resize(int newWidth, int newHeight) {
        newWidth = std::max(newWidth, 0);
        newHeight = std::max(newHeight, 0);
        std::vector<std::uint32_t> resized(static_cast<std::size_t>(newWidth) * newHeight,
                                           0xFF000000u);
        for (int row = 0; row < std::min(height, newHeight); ++row)
            std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(row) * width,
                        std::min(width, newWidth),
                        resized.begin() + static_cast<std::ptrdiff_t>(row) * newWidth);
        width = newWidth;
        height = newHeight;
        pixels.swap(resized);
    }
};

class HeadlessDisplay final : public Display {
public:
    int screenWidth() const override { return 1024; }
    int screenHeight() const override { return 768; }

    void createWindow(HWND window, DWORD, const RECT& rect, const std::string&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        surfaces_[window].resize(rect.right - rect.left, rect.bottom - rect.top);
    }
    void destroyWindow(HWND window) override {
        std::lock_guard<std::mutex> lock(mutex_);
        surfaces_.erase(window);
    }
    void showWindow(HWND, bool) override {}
    void moveWindow(HWND window, const RECT& rect) override {
        std::lock_guard<std::mutex> lock(mutex_);
        surfaces_[window].resize(rect.right - rect.left, rect.bottom - rect.top);
    }
    void activateWindow(HWND) override {}
    void setCursor(HCURSOR) override {}

    void drawToWindow(HWND window, int x, int y, int width, int height, const std::uint32_t* pixels,
                      int stride) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = surfaces_.find(window);
        if (found == surfaces_.end()) return;
        Surface& surface = found->second;
        surface.drawn = true;
        const int left = std::max(x, 0);
        const int right = std::min(x + width, surface.width);
        for (int row = std::max(y, 0); row < std::min(y + height, surface.height); ++row) {
            const std::uint32_t* source =
                pixels + static_cast<std::ptrdiff_t>(row - y) * stride + (left - x);
            std::uint32_t* target =
                surface.pixels.data() + static_cast<std::ptrdiff_t>(row) * surface.width;
            for (int column = left; column < right; ++column)
                target[column] = 0xFF000000u | *source++;
        }
    }

    bool readWindow(HWND window, int* width, int* height,
                    std::vector<std::uint32_t>* pixels) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = surfaces_.find(window);
        if (found == surfaces_.end() || !found->second.drawn) return false;
        *width = found->second.width;
        *height = found->second.height;
        *pixels = found->second.pixels;
        return true;
    }

    std::unique_ptr<MessageBoxWindow> openMessageBox(HWND, const std::string& textUtf8,
                                                     const std::string& captionUtf8,
                                                     UINT type) override {
        std::string text;
        for (char c : textUtf8)
            if (c != '\r') text += c;
        std::fprintf(stderr, "[%s]\n%s\n", captionUtf8.c_str(), text.c_str());
        std::fflush(stderr);
        return std::make_unique<AnsweredBox>((type & 0x0F) == MB_OKCANCEL ? IDCANCEL : IDOK);
    }

private:
    std::mutex mutex_;
    std::map<HWND, Surface> surfaces_;
};

}  // namespace

std::unique_ptr<Display> makeHeadlessDisplay() { return std::make_unique<HeadlessDisplay>(); }

}  // namespace platform
