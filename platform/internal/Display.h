// What the window half of platform/ needs from a display: screen size,
// native windows that follow the platform's windows, the cursor, and
// message boxes. The display is chosen once, when first needed; without a
// reachable display the headless one is used.
//
// The platform calls these without holding its registry mutex, from the
// thread that owns the window (or any thread for the screen size and
// cursor). A backend that reads input on a thread of its own hands it to
// the window's queue with postInputMessage (platform/internal/Registry.h).
#pragma once

#include <memory>
#include <string>

#include "platform/user.h"

namespace platform {

// An open message box. answer() is 0 while the user has not answered, then
// IDOK or IDCANCEL. Closing the box is destroying the object.
class MessageBoxWindow {
public:
    virtual ~MessageBoxWindow() = default;
    virtual int answer() = 0;
};

class Display {
public:
    virtual ~Display() = default;

    virtual int screenWidth() const = 0;
    virtual int screenHeight() const = 0;

    // `rect` in screen coordinates; message-only windows never reach here.
    virtual void createWindow(HWND window, DWORD style, const RECT& rect,
                              const std::string& titleUtf8) = 0;
    virtual void destroyWindow(HWND window) = 0;
    virtual void showWindow(HWND window, bool visible) = 0;
    virtual void moveWindow(HWND window, const RECT& rect) = 0;
    virtual void activateWindow(HWND window) = 0;
    virtual void setCursor(HCURSOR cursor) = 0;

    // Texts in UTF-8; `type` as MessageBoxA takes it.
    virtual std::unique_ptr<MessageBoxWindow> openMessageBox(HWND owner,
                                                             const std::string& textUtf8,
                                                             const std::string& captionUtf8,
                                                             UINT type) = 0;
};

// The process's display, opened on first use.
Display& display();

std::unique_ptr<Display> makeHeadlessDisplay();

}  // namespace platform
