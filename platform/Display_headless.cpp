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
#include "platform/internal/WindowSurface.h"

namespace platform {

namespace {

class AnsweredBox final : public MessageBoxWindow {
public:
    explicit AnsweredBox(int answer) : answer_(answer) {}
    int answer() override { return answer_; }

private:
    int answer_;
};

class HeadlessDisplay final : public Display {
public:
    int screenWidth() const override { return 1024; }
    int screenHeight() const override { return 768; }

    void createWindow(HWND window, DWORD, const RECT& rect, const std::string&, const std::string&,
                      const std::vector<std::string_view>&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        surfaces_[window].resize(rect.right - rect.left, rect.bottom - rect.top);
    }
    void destroyWindow(HWND window) override {
        std::lock_guard<std::mutex> lock(mutex_);
        surfaces_.erase(window);
    }
    void showWindow(HWND, bool) override {}
    // Without a screen no window of another process can be seen.
    unsigned long findOtherWindow(const std::string&) override { return 0; }
    void activateOtherWindow(unsigned long) override {}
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
        found->second.copy(x, y, width, height, pixels, stride);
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
                                                     bool okCancel) override {
        std::fprintf(stderr, "[%s]\n%s\n", captionUtf8.c_str(), textUtf8.c_str());
        std::fflush(stderr);
        return std::make_unique<AnsweredBox>(okCancel ? IDCANCEL : IDOK);
    }

    void disconnect() override {}
    unsigned long nativeWindow(HWND) override { return 0; }
    std::string shownCursorName() override { return {}; }

private:
    std::mutex mutex_;
    std::map<HWND, WindowSurface> surfaces_;
};

}  // namespace

std::unique_ptr<Display> makeHeadlessDisplay() { return std::make_unique<HeadlessDisplay>(); }

}  // namespace platform
