// The display of an X server: the platform's windows are real X11 windows.
//
// One thread of the display's own owns the connection. It makes every Xlib
// call, reads the server's events and hands input to the windows' queues
// (postInputMessage) in the order the server sent it. Other threads give it
// commands through a queue and a wake-up pipe; the few that need an answer
// wait for it. The commands never wait for a window's thread, so no thread
// of the platform can deadlock with this one.
//
// What BitBlt copies to a window is kept in the window's frame, so that this
// thread can redraw the window on Expose without asking the window's thread;
// the Expose also marks the window for WM_PAINT, as on Windows.
//
// Message boxes are dialog windows of this thread. Their pictures (cairo and
// pango) are drawn beforehand on the thread that opens them, as window icons
// are decoded on the thread that makes the window: the drawing libraries stay
// on the threads that draw. MessageBoxA's modal loop on the owner's thread
// polls the answer.
// While a box is open its owner is disabled: input for the owner is dropped.
//
// When the connection breaks (the server went away) the display stops: open
// boxes are dismissed and every window is asked to close with WM_CLOSE, so
// that a program whose screen is gone ends instead of running on unseen.

#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "platform/internal/X11Display.h"

namespace platform::x11 {

namespace {

// PNG data from memory for cairo.
struct PngSource {
    std::string_view data;
    std::size_t offset = 0;
};

cairo_status_t readPng(void* closure, unsigned char* buffer, unsigned int length) {
    auto* source = static_cast<PngSource*>(closure);
    if (source->data.size() - source->offset < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(buffer, source->data.data() + source->offset, length);
    source->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// The value of _NET_WM_ICON: for each image its width, height and
// non-premultiplied ARGB pixels, one per long as Xlib's format 32 wants.
std::vector<unsigned long> iconProperty(const std::vector<std::string_view>& pngs) {
    std::vector<unsigned long> property;
    for (std::string_view png : pngs) {
        PngSource source{png};
        cairo_surface_t* image = cairo_image_surface_create_from_png_stream(readPng, &source);
        if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
            cairo_surface_flush(image);
            const int width = cairo_image_surface_get_width(image);
            const int height = cairo_image_surface_get_height(image);
            const int stride = cairo_image_surface_get_stride(image);
            const bool alpha = cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32;
            const unsigned char* data = cairo_image_surface_get_data(image);
            property.push_back(static_cast<unsigned long>(width));
            property.push_back(static_cast<unsigned long>(height));
            for (int y = 0; y < height; ++y) {
                const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
                for (int x = 0; x < width; ++x) {
                    std::uint32_t pixel = row[x];
                    if (!alpha) {
                        pixel |= 0xFF000000u;
                    } else if (const std::uint32_t a = pixel >> 24; a != 0 && a != 255) {
                        auto channel = [&](int shift) {
                            return std::min<std::uint32_t>(255, ((pixel >> shift) & 0xFF) * 255 / a)
                                   << shift;
                        };
                        pixel = (a << 24) | channel(16) | channel(8) | channel(0);
                    }
                    property.push_back(pixel);
                }
            }
        }
        cairo_surface_destroy(image);
    }
    return property;
}

void X11Display::createWindow(HWND window, DWORD style, const RECT& rect,
                              const std::string& titleUtf8, const std::string& className,
                              const std::vector<std::string_view>& iconPngs) {
    {
        std::lock_guard<std::mutex> lock(framesMutex_);
        frames_[window].resize(rect.right - rect.left, rect.bottom - rect.top);
    }
    // Decoded here: cairo stays on the threads that draw.
    std::vector<unsigned long> icons = iconProperty(iconPngs);
    post([=, this, icons = std::move(icons)] {
        makeWindow(window, style, rect, titleUtf8, className, icons);
    });
}

void X11Display::destroyWindow(HWND window) {
    {
        std::lock_guard<std::mutex> lock(framesMutex_);
        frames_.erase(window);
    }
    post([=, this] {
        auto found = windows_.find(window);
        if (found == windows_.end()) return;
        XDestroyWindow(x_, found->second.id);
        byId_.erase(found->second.id);
        windows_.erase(found);
    });
}

void X11Display::showWindow(HWND window, bool visible) {
    post([=, this] {
        if (NativeWindow* native = find(window)) {
            if (visible)
                XMapRaised(x_, native->id);
            else
                XUnmapWindow(x_, native->id);
        }
    });
}

void X11Display::moveWindow(HWND window, const RECT& rect) {
    {
        std::lock_guard<std::mutex> lock(framesMutex_);
        auto found = frames_.find(window);
        if (found != frames_.end())
            found->second.resize(rect.right - rect.left, rect.bottom - rect.top);
    }
    post([=, this] {
        NativeWindow* native = find(window);
        if (native == nullptr) return;
        native->rect = rect;
        setPlacementHints(native->id, rect, native->popup);
        XMoveResizeWindow(x_, native->id, rect.left, rect.top, clampedWidth(rect),
                          clampedHeight(rect));
    });
}

void X11Display::activateWindow(HWND window) {
    post([=, this] {
        NativeWindow* native = find(window);
        if (native == nullptr) return;
        XRaiseWindow(x_, native->id);
        // A window manager honours the request; without one the focus is
        // set directly, once the window is viewable (before, the server
        // refuses it).
        requestActivation(native->id);
        if (native->mapped)
            XSetInputFocus(x_, native->id, RevertToParent, CurrentTime);
        else
            native->focusWanted = true;
    });
}

unsigned long X11Display::findOtherWindow(const std::string& className) {
    unsigned long found = 0;
    call([&] {
        // Top-level windows are children of the root, or of the frame a
        // window manager put around them.
        std::vector<Window> candidates = childrenOf(RootWindow(x_, screen_));
        const std::size_t frames = candidates.size();
        for (std::size_t i = 0; i < frames && found == 0; ++i) {
            if (isOtherWindowOfClass(candidates[i], className)) {
                found = candidates[i];
                break;
            }
            for (Window child : childrenOf(candidates[i])) {
                if (isOtherWindowOfClass(child, className)) {
                    found = child;
                    break;
                }
            }
        }
    });
    return found;
}

void X11Display::activateOtherWindow(unsigned long id) {
    call([=, this] {
        XRaiseWindow(x_, id);
        requestActivation(id);
        XFlush(x_);
    });
}

void X11Display::setCursor(HCURSOR cursor) {
    const bool hand = cursor != nullptr && cursor == LoadCursorA(nullptr, IDC_HAND);
    post([=, this] {
        currentCursor_ = hand ? handCursor_ : arrowCursor_;
        for (const auto& entry : windows_) XDefineCursor(x_, entry.second.id, currentCursor_);
    });
}

void X11Display::drawToWindow(HWND window, int x, int y, int width, int height,
                              const std::uint32_t* pixels, int stride) {
    int left = 0, top = 0, right = 0, bottom = 0;
    {
        std::lock_guard<std::mutex> lock(framesMutex_);
        auto found = frames_.find(window);
        if (found == frames_.end()) return;
        found->second.copy(x, y, width, height, pixels, stride, &left, &top, &right, &bottom);
    }
    if (right <= left || bottom <= top) return;
    post([=, this] {
        if (NativeWindow* native = find(window))
            showFrame(*native, left, top, right - left, bottom - top);
    });
}

bool X11Display::readWindow(HWND window, int* width, int* height,
                            std::vector<std::uint32_t>* pixels) {
    std::lock_guard<std::mutex> lock(framesMutex_);
    auto found = frames_.find(window);
    if (found == frames_.end() || !found->second.drawn) return false;
    *width = found->second.width;
    *height = found->second.height;
    *pixels = found->second.pixels;
    return true;
}

unsigned long X11Display::nativeWindow(HWND window) {
    unsigned long id = 0;
    call([&] {
        if (NativeWindow* native = find(window)) id = native->id;
    });
    return id;
}

std::string X11Display::shownCursorName() {
    std::string name;
    call([&] {
        if (!hasFixes_) return;
        XFixesCursorImage* image = XFixesGetCursorImage(x_);
        if (image == nullptr) return;
        if (image->name != nullptr) name = image->name;
        XFree(image);
    });
    return name;
}

NativeWindow* X11Display::find(HWND window) {
    auto found = windows_.find(window);
    return found == windows_.end() ? nullptr : &found->second;
}

void X11Display::setUtf8Property(Window id, const char* name, const std::string& value) {
    XChangeProperty(x_, id, atom(name), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()),
                    static_cast<int>(value.size()));
}

void X11Display::setAtomProperty(Window id, const char* name,
                                 const std::vector<const char*>& values) {
    std::vector<Atom> atoms;
    for (const char* value : values) atoms.push_back(atom(value));
    XChangeProperty(x_, id, atom(name), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()),
                    static_cast<int>(atoms.size()));
}

void X11Display::setTitle(Window id, const std::string& title) {
    setUtf8Property(id, "WM_NAME", title);
    setUtf8Property(id, "_NET_WM_NAME", title);
    setUtf8Property(id, "WM_ICON_NAME", title);
    setUtf8Property(id, "_NET_WM_ICON_NAME", title);
}

void X11Display::setPlacementHints(Window id, const RECT& rect, bool fixedSize) {
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PPosition | USPosition | PSize | USSize;
    hints->x = rect.left;
    hints->y = rect.top;
    hints->width = clampedWidth(rect);
    hints->height = clampedHeight(rect);
    if (fixedSize) {
        hints->flags |= PMinSize | PMaxSize;
        hints->min_width = hints->max_width = hints->width;
        hints->min_height = hints->max_height = hints->height;
    }
    XSetWMNormalHints(x_, id, hints);
    XFree(hints);
}

void X11Display::requestActivation(Window id) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // from an application
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, RootWindow(x_, screen_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

Window X11Display::makeTopLevel(const RECT& rect, long events) {
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;  // the frame is drawn on Expose: no flash of grey
    attributes.border_pixel = 0;
    attributes.colormap = colormap_;
    attributes.bit_gravity = NorthWestGravity;
    attributes.event_mask = events;
    attributes.cursor = currentCursor_;
    const Window id = XCreateWindow(
        x_, RootWindow(x_, screen_), rect.left, rect.top, clampedWidth(rect), clampedHeight(rect),
        0, depth_, InputOutput, visual_,
        CWBackPixmap | CWBorderPixel | CWColormap | CWBitGravity | CWEventMask | CWCursor,
        &attributes);
    XWMHints* wmHints = XAllocWMHints();
    wmHints->flags = InputHint | StateHint;
    wmHints->input = True;
    wmHints->initial_state = NormalState;
    XSetWMHints(x_, id, wmHints);
    XFree(wmHints);
    Atom deleteWindow = atom("WM_DELETE_WINDOW");
    XSetWMProtocols(x_, id, &deleteWindow, 1);
    XClassHint classHint{const_cast<char*>("launcher"), const_cast<char*>("Launcher")};
    XSetClassHint(x_, id, &classHint);
    const long pid = static_cast<long>(getpid());
    XChangeProperty(x_, id, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    return id;
}

std::vector<Window> X11Display::childrenOf(Window parent) {
    Window root = 0;
    Window parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    if (XQueryTree(x_, parent, &root, &parentOut, &children, &count) == 0) return result;
    result.assign(children, children + count);
    if (children != nullptr) XFree(children);
    return result;
}

bool X11Display::isOtherWindowOfClass(Window id, const std::string& className) {
    XClassHint hint{};
    if (XGetClassHint(x_, id, &hint) == 0) return false;
    bool same = hint.res_class != nullptr && std::strlen(hint.res_class) == className.size();
    for (std::size_t i = 0; same && i < className.size(); ++i)
        same = std::tolower(static_cast<unsigned char>(hint.res_class[i])) ==
               std::tolower(static_cast<unsigned char>(className[i]));
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return same && !byId_.count(id);
}

void X11Display::makeWindow(HWND window, DWORD style, const RECT& rect, const std::string& title,
                            const std::string& className, const std::vector<unsigned long>& icons) {
    NativeWindow native;
    native.handle = window;
    native.popup = (style & WS_POPUP) != 0;
    native.rect = rect;
    native.id = makeTopLevel(rect, ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                                       ButtonReleaseMask | PointerMotionMask | StructureNotifyMask);
    setTitle(native.id, title);
    // Other processes find the window by the class it was made with.
    std::string resourceClass = className;
    XClassHint classHint{const_cast<char*>("launcher"), resourceClass.data()};
    XSetClassHint(x_, native.id, &classHint);
    setPlacementHints(native.id, rect, native.popup);
    setAtomProperty(native.id, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_NORMAL"});
    if (native.popup) {
        // No title bar and no frame; unlike an override-redirect window
        // it stays managed and so can take the keyboard focus.
        const long motifHints[5] = {2 /* decorations given */, 0, 0 /* none */, 0, 0};
        const Atom motif = atom("_MOTIF_WM_HINTS");
        XChangeProperty(x_, native.id, motif, motif, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(motifHints), 5);
    }
    if (!icons.empty()) {
        XChangeProperty(x_, native.id, atom("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(icons.data()),
                        static_cast<int>(icons.size()));
    }
    byId_[native.id] = window;
    windows_[window] = native;
}

void X11Display::showFrame(const NativeWindow& native, int x, int y, int width, int height) {
    std::lock_guard<std::mutex> lock(framesMutex_);
    auto found = frames_.find(native.handle);
    if (found == frames_.end()) return;
    WindowSurface& frame = found->second;
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = std::min(x + width, frame.width);
    const int bottom = std::min(y + height, frame.height);
    if (right <= left || bottom <= top) return;
    putImage(native.id, reinterpret_cast<char*>(frame.pixels.data()), frame.width, frame.height,
             frame.width * 4, left, top, right - left, bottom - top);
}

void X11Display::putImage(Window id, char* data, int width, int height, int bytesPerLine, int x,
                          int y, int partWidth, int partHeight) {
    XImage* image =
        XCreateImage(x_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, data,
                     static_cast<unsigned>(width), static_cast<unsigned>(height), 32, bytesPerLine);
    if (image == nullptr) return;
    image->byte_order = HOST_BYTE_ORDER;
    XPutImage(x_, id, gc_, image, x, y, x, y, static_cast<unsigned>(partWidth),
              static_cast<unsigned>(partHeight));
    image->data = nullptr;  // the pixels are not Xlib's to free
    XDestroyImage(image);
}

bool X11Display::inside(const NativeWindow& native, int x, int y) const {
    return x >= 0 && y >= 0 && x < native.rect.right - native.rect.left &&
           y < native.rect.bottom - native.rect.top;
}

void X11Display::handleWindowEvent(NativeWindow& native, XEvent& event) {
    const HWND handle = native.handle;
    const bool enabled = native.disabled == 0;
    switch (event.type) {
        case Expose:
            showFrame(native, event.xexpose.x, event.xexpose.y, event.xexpose.width,
                      event.xexpose.height);
            if (event.xexpose.count == 0) (void)InvalidateRect(handle, nullptr, FALSE);
            break;
        case MapNotify:
            native.mapped = true;
            if (native.focusWanted) {
                native.focusWanted = false;
                XSetInputFocus(x_, native.id, RevertToParent, CurrentTime);
            }
            break;
        case UnmapNotify:
            native.mapped = false;
            break;
        case MotionNotify: {
            // Only the latest of a run of moves matters, as on Windows; a
            // move is never taken past another kind of event.
            while (XEventsQueued(x_, QueuedAlready) > 0) {
                XEvent next;
                XPeekEvent(x_, &next);
                if (next.type != MotionNotify || next.xany.window != native.id) break;
                XNextEvent(x_, &event);
            }
            const XMotionEvent& motion = event.xmotion;
            // While a button is held the server reports moves outside the
            // window too; a window without capture does not get those.
            if (enabled && inside(native, motion.x, motion.y)) {
                (void)postInputMessage(handle, WM_MOUSEMOVE, mouseKeysOf(motion.state),
                                       pointOf(motion.x, motion.y));
            }
            break;
        }
        case ButtonPress:
        case ButtonRelease: {
            const XButtonEvent& button = event.xbutton;
            if (!enabled || button.button != Button1 || !inside(native, button.x, button.y)) break;
            const bool press = event.type == ButtonPress;
            const WPARAM keys = press ? mouseKeysOf(button.state) | MK_LBUTTON
                                      : mouseKeysOf(button.state) & ~MK_LBUTTON;
            (void)postInputMessage(handle, press ? WM_LBUTTONDOWN : WM_LBUTTONUP, keys,
                                   pointOf(button.x, button.y));
            break;
        }
        case KeyPress:
        case KeyRelease: {
            const WPARAM key = virtualKeyOf(XLookupKeysym(&event.xkey, 0));
            if (!enabled || key == 0) break;
            // Repeat count 1 and the scan code (evdev key codes are offset by 8).
            LPARAM flags = 1 | static_cast<LPARAM>((event.xkey.keycode - 8) & 0xFF) << 16;
            if (event.type == KeyRelease) flags |= static_cast<LPARAM>(0xC0000000u);
            (void)postInputMessage(handle, event.type == KeyPress ? WM_KEYDOWN : WM_KEYUP, key,
                                   flags);
            break;
        }
        case ClientMessage:
            if (static_cast<Atom>(event.xclient.data.l[0]) == atom("WM_DELETE_WINDOW") && enabled)
                (void)PostMessageA(handle, WM_CLOSE, 0, 0);
            break;
        default:
            break;
    }
}

}  // namespace platform::x11

namespace platform {

std::unique_ptr<Display> makeX11Display() { return x11::X11Display::open(); }

}  // namespace platform
