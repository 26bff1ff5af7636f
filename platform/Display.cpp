// Chooses the display once, on first use: the X server named by DISPLAY
// when it can be reached, the headless display otherwise. The same
// executable thus runs in a desktop session, under Xvfb and with no screen.

#include "platform/internal/Display.h"

#include <atomic>
#include <cstdlib>

#include "platform/testing.h"

namespace platform {

namespace {

// Set once the display exists, so that disconnecting never opens one.
std::atomic<Display*> opened{nullptr};

}  // namespace

Display& display() {
    // Never destroyed: windows of threads that outlive main may still call it.
    static Display* const instance = [] {
        const char* name = std::getenv("DISPLAY");
        if (name != nullptr && *name != '\0') {
            if (std::unique_ptr<Display> x11 = makeX11Display()) return x11.release();
        }
        return makeHeadlessDisplay().release();
    }();
    opened.store(instance);
    return *instance;
}

}  // namespace platform

unsigned long displayWindowId(HWND window) { return platform::display().nativeWindow(window); }

std::string displayedCursorName() { return platform::display().shownCursorName(); }

void disconnectDisplay() {
    if (platform::Display* display = platform::opened.load()) display->disconnect();
}
