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

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
    // `iconPngs`: the class's icons (PNG data that lives as long as the
    // process), large first; may be empty.
    // `className`: the window's class as registered, which other processes
    // find it by.
    virtual void createWindow(HWND window, DWORD style, const RECT& rect,
                              const std::string& titleUtf8, const std::string& className,
                              const std::vector<std::string_view>& iconPngs) = 0;
    virtual void destroyWindow(HWND window) = 0;
    virtual void showWindow(HWND window, bool visible) = 0;
    virtual void moveWindow(HWND window, const RECT& rect) = 0;
    virtual void activateWindow(HWND window) = 0;
    // Top-level windows of other processes: the display's id of the first
    // one of the class `className` (ASCII case ignored), 0 when there is
    // none or the display cannot see other processes' windows; and raising
    // and activating one.
    virtual unsigned long findOtherWindow(const std::string& className) = 0;
    virtual void activateOtherWindow(unsigned long id) = 0;
    // Any thread. IDC_HAND shows the hand over the platform's windows;
    // anything else the arrow.
    virtual void setCursor(HCURSOR cursor) = 0;

    // The window's contents: a block of width x height pixels (0x00RRGGBB,
    // the top byte ignored, `stride` pixels from one row to the next) lands
    // at client (x, y), clipped to the window, and the window shows it. The
    // window keeps its contents (to redraw them) until blocks cover them
    // again; a resize keeps what still fits and leaves new parts black.
    virtual void drawToWindow(HWND window, int x, int y, int width, int height,
                              const std::uint32_t* pixels, int stride) = 0;
    // What the window shows, as 0xFFRRGGBB rows; false for a window that
    // nothing was drawn to yet.
    virtual bool readWindow(HWND window, int* width, int* height,
                            std::vector<std::uint32_t>* pixels) = 0;

    // Texts in UTF-8, the text's line ends as LF alone (MessageBoxA has
    // dropped the CRs); OK and Cancel buttons when `okCancel`, else OK.
    virtual std::unique_ptr<MessageBoxWindow> openMessageBox(HWND owner,
                                                             const std::string& textUtf8,
                                                             const std::string& captionUtf8,
                                                             bool okCancel) = 0;

    // Closes the connection to the server for good (tests about to stop
    // their server): from then on the display behaves as if the server had
    // gone. Waits until it is closed.
    virtual void disconnect() = 0;

    // For tests: the display's own window behind a window (0 when it has
    // none), and the name of the cursor the screen shows at the pointer
    // ("arrow", "hand"; empty when unknown).
    virtual unsigned long nativeWindow(HWND window) = 0;
    virtual std::string shownCursorName() = 0;
};

// The process's display, opened on first use.
Display& display();

std::unique_ptr<Display> makeHeadlessDisplay();
// Null when the X display named by DISPLAY cannot be opened or has no
// 24-bit true-colour visual.
std::unique_ptr<Display> makeX11Display();

}  // namespace platform
