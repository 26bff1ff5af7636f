// The X11 display's parts, shared by its four files:
//   Display_x11.cpp       windows: making, placing and showing them, their
//                         frames, their events;
//   X11DisplayThread.cpp  the display thread: the connection, the command
//                         queue and its wake-up pipe, the event loop;
//   X11MessageBoxes.cpp   message boxes: the dialog windows and their events;
//   X11BoxPicture.cpp     a message box's layout and pictures;
//   X11Keys.cpp           keys and mouse state as window messages take them.
// Everything here but the box pictures runs on the display thread.
#pragma once

#include <pango/pangocairo.h>

#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/internal/Display.h"
#include "platform/internal/Registry.h"
#include "platform/internal/WindowSurface.h"

// After the platform's headers: Xlib defines macros (Bool, Status, None)
// that would clash with names in them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

namespace platform::x11 {

// Mouse-key state bits of a mouse message's wParam.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

// Windows' virtual-key code of a key, 0 for keys that have none here.
WPARAM virtualKeyOf(KeySym sym);

// A mouse message's wParam: the buttons and modifier keys held.
WPARAM mouseKeysOf(unsigned int state);

// A mouse message's lParam: the client point, 16 bits each.
LPARAM pointOf(int x, int y);

// The byte order of the frames' 32-bit pixels in memory.
constexpr int HOST_BYTE_ORDER = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;

// Message box layout, in pixels at 96 dpi: the icon and the text in a white
// area, the buttons in a grey band at the bottom right.
constexpr int BOX_PADDING = 20;
constexpr int ICON_SIZE = 32;
constexpr int TEXT_LEFT = BOX_PADDING + ICON_SIZE + 12;
constexpr int TEXT_MAX_WIDTH = 420;
constexpr int BUTTON_WIDTH = 75;
constexpr int BUTTON_HEIGHT = 23;
constexpr int BUTTON_MARGIN = 11;
constexpr int BUTTON_GAP = 8;
constexpr int BAND_HEIGHT = BUTTON_HEIGHT + 2 * BUTTON_MARGIN;
constexpr int BOX_MIN_WIDTH = 200;
constexpr const char* BOX_FONT = "Sans 9";

struct BoxButton {
    int id;
    const char* label;
    int x;
    int y;
};

// A box's size, button places and pictures, made on the caller's thread
// (cairo and pango stay on the threads that draw): the plain picture first,
// then one per button with that button held down.
struct BoxLayout {
    int width = 0;
    int height = 0;
    std::vector<BoxButton> buttons;
    std::vector<std::vector<std::uint32_t>> pictures;
};

std::shared_ptr<const BoxLayout> layOutBox(const std::string& text, bool okCancel);

// The _NET_WM_ICON property of the PNGs (decoded with cairo on the calling
// thread).
// The value of _NET_WM_ICON: for each image its width, height and
// non-premultiplied ARGB pixels, one per long as Xlib's format 32 wants.
std::vector<unsigned long> iconProperty(const std::vector<std::string_view>& pngs);

// What a box's poller and the display share.
struct BoxState {
    std::atomic<int> answer{0};
    int dismissed = IDOK;  // the answer of Escape and of closing the box
};

struct NativeWindow {
    HWND handle = nullptr;
    Window id = 0;
    bool popup = false;
    RECT rect{};  // screen coordinates, as the platform placed it
    bool mapped = false;
    bool focusWanted = false;  // activated before the server mapped it
    int disabled = 0;          // open message boxes that it owns
};

struct Box {
    std::shared_ptr<BoxState> state;
    Window id = 0;
    HWND owner = nullptr;
    std::shared_ptr<const BoxLayout> layout;
    int pressed = -1;  // the button the mouse went down on
    bool pressedInside = false;
};

class X11Display;

class X11BoxWindow final : public MessageBoxWindow {
public:
    X11BoxWindow(X11Display& display, std::shared_ptr<BoxState> state)
        : display_(display), state_(std::move(state)) {}
    ~X11BoxWindow() override;
    int answer() override { return state_->answer.load(); }

private:
    X11Display& display_;
    std::shared_ptr<BoxState> state_;
};

class X11Display final : public Display {
public:
    static std::unique_ptr<Display> open();

    int screenWidth() const override { return screenWidth_; }
    int screenHeight() const override { return screenHeight_; }

    void createWindow(HWND window, DWORD style, const RECT& rect, const std::string& titleUtf8,
                      const std::string& className,
                      const std::vector<std::string_view>& iconPngs) override;

    void destroyWindow(HWND window) override;

    void showWindow(HWND window, bool visible) override;

    void moveWindow(HWND window, const RECT& rect) override;

    void activateWindow(HWND window) override;

    unsigned long findOtherWindow(const std::string& className) override;

    void activateOtherWindow(unsigned long id) override;

    void setCursor(HCURSOR cursor) override;

    void drawToWindow(HWND window, int x, int y, int width, int height, const std::uint32_t* pixels,
                      int stride) override;

    bool readWindow(HWND window, int* width, int* height,
                    std::vector<std::uint32_t>* pixels) override;

    std::unique_ptr<MessageBoxWindow> openMessageBox(HWND owner, const std::string& textUtf8,
                                                     const std::string& captionUtf8,
                                                     bool okCancel) override;

    void closeBox(const std::shared_ptr<BoxState>& state);

    void disconnect() override;

    unsigned long nativeWindow(HWND window) override;

    std::string shownCursorName() override;

    X11Display(::Display* connection, const XVisualInfo& visual, int wakeRead, int wakeWrite)
        : x_(connection),
          visual_(visual.visual),
          depth_(visual.depth),
          screen_(visual.screen),
          wakeRead_(wakeRead),
          wakeWrite_(wakeWrite) {}

private:
    struct Command {
        std::function<void()> run;
        bool done = false;
    };

    void start();
    void run();
    void stop();
    void wake();

    void post(std::function<void()> run);

    // Runs `run` on the display thread and waits for it; returns at once
    // once the connection is lost.
    void call(std::function<void()> run);

    NativeWindow* find(HWND window);

    static int clampedWidth(const RECT& rect) { return std::max<int>(1, rect.right - rect.left); }
    static int clampedHeight(const RECT& rect) { return std::max<int>(1, rect.bottom - rect.top); }

    Atom atom(const char* name) { return XInternAtom(x_, name, False); }

    void setUtf8Property(Window id, const char* name, const std::string& value);

    void setAtomProperty(Window id, const char* name, const std::vector<const char*>& values);

    void setTitle(Window id, const std::string& title);

    // Window managers place and size a window as told only when the hints
    // say the program asked for it; a pop-up also keeps its size.
    void setPlacementHints(Window id, const RECT& rect, bool fixedSize);

    void requestActivation(Window id);

    Window makeTopLevel(const RECT& rect, long events);

    std::vector<Window> childrenOf(Window parent);

    bool isOtherWindowOfClass(Window id, const std::string& className);

    void makeWindow(HWND window, DWORD style, const RECT& rect, const std::string& title,
                    const std::string& className, const std::vector<unsigned long>& icons);

    void showFrame(const NativeWindow& native, int x, int y, int width, int height);

    void putImage(Window id, char* data, int width, int height, int bytesPerLine, int x, int y,
                  int partWidth, int partHeight);

    void handleEvent(XEvent& event);
    void handleWindowEvent(NativeWindow& native, XEvent& event);
    bool inside(const NativeWindow& native, int x, int y) const;

    void makeBox(const std::shared_ptr<BoxState>& state, HWND owner, const std::string& caption,
                 const std::shared_ptr<const BoxLayout>& layout);
    void paintBox(Box& box);
    void handleBoxEvent(Box& box, XEvent& event);
    int buttonAt(const Box& box, int x, int y) const;
    void answerBox(Box& box, int answer);

    ::Display* const x_;
    Visual* const visual_;
    const int depth_;
    const int screen_;
    const int wakeRead_;
    const int wakeWrite_;
    Colormap colormap_ = 0;
    Window helper_ = 0;  // never mapped; gives the GC its depth
    GC gc_ = nullptr;
    Cursor arrowCursor_ = 0;
    Cursor handCursor_ = 0;
    Cursor currentCursor_ = 0;
    bool hasFixes_ = false;
    bool closing_ = false;  // the display thread's own
    int screenWidth_ = 0;
    int screenHeight_ = 0;
    std::thread thread_;

    // Guards the command queue, `lost_`, `finished_` and the open boxes' states.
    std::mutex mutex_;
    std::condition_variable commandDone_;
    std::deque<std::shared_ptr<Command>> commands_;
    bool lost_ = false;
    bool finished_ = false;  // the display thread is done with Xlib
    std::vector<std::weak_ptr<BoxState>> openBoxes_;

    // Guards the frames, written by the windows' threads and shown by the
    // display thread.
    std::mutex framesMutex_;
    std::map<HWND, WindowSurface> frames_;

    // The display thread's own.
    std::map<HWND, NativeWindow> windows_;
    std::map<Window, HWND> byId_;
    std::map<Window, std::unique_ptr<Box>> boxes_;
};

}  // namespace platform::x11
