// The display without a screen: windows exist only as message targets, the
// screen is 1024 x 768, and a message box prints its caption and text to
// stderr and answers at once (OK for an OK-only box, Cancel otherwise).

#include <cstdio>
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

class HeadlessDisplay final : public Display {
public:
    int screenWidth() const override { return 1024; }
    int screenHeight() const override { return 768; }
    void createWindow(HWND, DWORD, const RECT&, const std::string&) override {}
    void destroyWindow(HWND) override {}
    void showWindow(HWND, bool) override {}
    void moveWindow(HWND, const RECT&) override {}
    void activateWindow(HWND) override {}
    void setCursor(HCURSOR) override {}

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
};

}  // namespace

std::unique_ptr<Display> makeHeadlessDisplay() { return std::make_unique<HeadlessDisplay>(); }

}  // namespace platform
