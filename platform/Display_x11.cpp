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
#include <errno.h>
#include <fcntl.h>
#include <pango/pangocairo.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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

namespace platform {

namespace {

// Mouse-key state bits of a mouse message's wParam.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

// Windows' virtual-key code of a key, 0 for keys that have none here.
WPARAM virtualKeyOf(KeySym sym) {
    if (sym >= XK_a && sym <= XK_z) return 'A' + (sym - XK_a);
    if (sym >= XK_A && sym <= XK_Z) return 'A' + (sym - XK_A);
    if (sym >= XK_0 && sym <= XK_9) return '0' + (sym - XK_0);
    if (sym >= XK_F1 && sym <= XK_F12) return 0x70 + (sym - XK_F1);
    switch (sym) {
        case XK_BackSpace:
            return 0x08;
        case XK_Tab:
            return 0x09;
        case XK_Return:
        case XK_KP_Enter:
            return VK_RETURN;
        case XK_Shift_L:
        case XK_Shift_R:
            return 0x10;
        case XK_Control_L:
        case XK_Control_R:
            return 0x11;
        case XK_Alt_L:
        case XK_Alt_R:
            return 0x12;
        case XK_Escape:
            return VK_ESCAPE;
        case XK_space:
            return 0x20;
        case XK_Prior:
            return 0x21;
        case XK_Next:
            return 0x22;
        case XK_End:
            return 0x23;
        case XK_Home:
            return 0x24;
        case XK_Left:
            return 0x25;
        case XK_Up:
            return 0x26;
        case XK_Right:
            return 0x27;
        case XK_Down:
            return 0x28;
        case XK_Insert:
            return 0x2D;
        case XK_Delete:
            return 0x2E;
        default:
            return 0;
    }
}

WPARAM mouseKeysOf(unsigned int state) {
    WPARAM keys = 0;
    if (state & Button1Mask) keys |= MK_LBUTTON;
    if (state & Button2Mask) keys |= MK_MBUTTON;
    if (state & Button3Mask) keys |= MK_RBUTTON;
    if (state & ShiftMask) keys |= MK_SHIFT;
    if (state & ControlMask) keys |= MK_CONTROL;
    return keys;
}

LPARAM pointOf(int x, int y) {
    return static_cast<LPARAM>((static_cast<std::uint32_t>(y) & 0xFFFF) << 16 |
                               (static_cast<std::uint32_t>(x) & 0xFFFF));
}

// The byte order of the frames' 32-bit pixels in memory.
constexpr int kHostByteOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;

// Message box layout, in pixels at 96 dpi: the icon and the text in a white
// area, the buttons in a grey band at the bottom right.
constexpr int kBoxPadding = 20;
constexpr int kIconSize = 32;
constexpr int kTextLeft = kBoxPadding + kIconSize + 12;
constexpr int kTextMaxWidth = 420;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonMargin = 11;
constexpr int kButtonGap = 8;
constexpr int kBandHeight = kButtonHeight + 2 * kButtonMargin;
constexpr int kBoxMinWidth = 200;
constexpr const char* kBoxFont = "Sans 9";

PangoLayout* makeTextLayout(cairo_t* cr, const std::string& text, int maxWidth) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_cairo_context_set_resolution(pango_layout_get_context(layout), 96.0);
    pango_layout_context_changed(layout);
    PangoFontDescription* font = pango_font_description_from_string(kBoxFont);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    if (maxWidth > 0) {
        pango_layout_set_width(layout, maxWidth * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    return layout;
}

void drawInformationIcon(cairo_t* cr, double left, double top) {
    const double centre = kIconSize / 2.0;
    cairo_save(cr);
    cairo_translate(cr, left, top);
    cairo_pattern_t* shade =
        cairo_pattern_create_radial(centre - 5, centre - 6, 2, centre, centre, centre);
    cairo_pattern_add_color_stop_rgb(shade, 0, 0.45, 0.70, 0.98);
    cairo_pattern_add_color_stop_rgb(shade, 1, 0.08, 0.33, 0.75);
    cairo_arc(cr, centre, centre, centre - 1, 0, 2 * G_PI);
    cairo_set_source(cr, shade);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(shade);
    cairo_set_source_rgb(cr, 0.06, 0.26, 0.58);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_arc(cr, centre, 9.5, 2.4, 0, 2 * G_PI);
    cairo_fill(cr);
    cairo_rectangle(cr, centre - 2, 14, 4, 11);
    cairo_fill(cr);
    cairo_rectangle(cr, centre - 4, 14, 4, 2);
    cairo_rectangle(cr, centre - 4, 23.5, 8, 1.5);
    cairo_fill(cr);
    cairo_restore(cr);
}

void roundedRectangle(cairo_t* cr, double x, double y, double width, double height, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -G_PI / 2, 0);
    cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, G_PI / 2);
    cairo_arc(cr, x + radius, y + height - radius, radius, G_PI / 2, G_PI);
    cairo_arc(cr, x + radius, y + radius, radius, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
}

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

std::vector<std::uint32_t> drawBox(const BoxLayout& layout, const std::string& text, int textHeight,
                                   int pressed) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    const int bandTop = layout.height - kBandHeight;
    cairo_rectangle(cr, 0, bandTop, layout.width, kBandHeight);
    cairo_set_source_rgb(cr, 0xF0 / 255.0, 0xF0 / 255.0, 0xF0 / 255.0);
    cairo_fill(cr);
    cairo_rectangle(cr, 0, bandTop, layout.width, 1);
    cairo_set_source_rgb(cr, 0xDF / 255.0, 0xDF / 255.0, 0xDF / 255.0);
    cairo_fill(cr);

    drawInformationIcon(cr, kBoxPadding, kBoxPadding);
    // A text shorter than the icon sits level with its middle.
    const int textTop = kBoxPadding + (textHeight < kIconSize ? (kIconSize - textHeight) / 2 : 0);
    PangoLayout* textLayout = makeTextLayout(cr, text, kTextMaxWidth);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, kTextLeft, textTop);
    pango_cairo_show_layout(cr, textLayout);
    g_object_unref(textLayout);

    for (std::size_t i = 0; i < layout.buttons.size(); ++i) {
        const BoxButton& button = layout.buttons[i];
        const bool down = pressed == static_cast<int>(i);
        const double x = button.x + 0.5;
        const double y = button.y + 0.5;
        roundedRectangle(cr, x, y, kButtonWidth - 1, kButtonHeight - 1, 3);
        cairo_pattern_t* face = cairo_pattern_create_linear(0, y, 0, y + kButtonHeight);
        if (down) {
            cairo_pattern_add_color_stop_rgb(face, 0, 0.80, 0.89, 0.96);
            cairo_pattern_add_color_stop_rgb(face, 1, 0.66, 0.80, 0.92);
        } else {
            cairo_pattern_add_color_stop_rgb(face, 0, 0.96, 0.96, 0.96);
            cairo_pattern_add_color_stop_rgb(face, 1, 0.85, 0.85, 0.85);
        }
        cairo_set_source(cr, face);
        cairo_fill_preserve(cr);
        cairo_pattern_destroy(face);
        // The default button (OK, answered by Enter) has the blue frame.
        if (button.id == IDOK)
            cairo_set_source_rgb(cr, 0.24, 0.50, 0.69);
        else
            cairo_set_source_rgb(cr, 0.44, 0.44, 0.44);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);

        PangoLayout* label = makeTextLayout(cr, button.label, 0);
        PangoRectangle extent;
        pango_layout_get_pixel_extents(label, nullptr, &extent);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, button.x + (kButtonWidth - extent.width) / 2,
                      button.y + (kButtonHeight - extent.height) / 2);
        pango_cairo_show_layout(cr, label);
        g_object_unref(label);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    std::vector<std::uint32_t> picture(static_cast<std::size_t>(layout.width) * layout.height);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < layout.height; ++y)
        std::memcpy(picture.data() + static_cast<std::size_t>(y) * layout.width, data + y * stride,
                    static_cast<std::size_t>(layout.width) * 4);
    cairo_surface_destroy(surface);
    return picture;
}

std::shared_ptr<const BoxLayout> layOutBox(const std::string& text, bool okCancel) {
    auto layout = std::make_shared<BoxLayout>();
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    PangoLayout* textLayout = makeTextLayout(cr, text, kTextMaxWidth);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(textLayout, nullptr, &logical);
    g_object_unref(textLayout);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);

    const int buttonCount = okCancel ? 2 : 1;
    const int buttonsWidth =
        2 * kButtonMargin + buttonCount * kButtonWidth + (buttonCount - 1) * kButtonGap;
    layout->width = std::max({kTextLeft + logical.width + kBoxPadding, buttonsWidth, kBoxMinWidth});
    layout->height = 2 * kBoxPadding + std::max(kIconSize, logical.height) + kBandHeight;
    int buttonX = layout->width - kButtonMargin - kButtonWidth;
    const int buttonY = layout->height - kButtonMargin - kButtonHeight;
    if (okCancel) {
        layout->buttons.insert(layout->buttons.begin(),
                               BoxButton{IDCANCEL, "取消", buttonX, buttonY});
        buttonX -= kButtonWidth + kButtonGap;
    }
    layout->buttons.insert(layout->buttons.begin(), BoxButton{IDOK, "确定", buttonX, buttonY});
    for (int pressed = -1; pressed < buttonCount; ++pressed)
        layout->pictures.push_back(drawBox(*layout, text, logical.height, pressed));
    return layout;
}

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

// Xlib's error handlers have no user data; one display per process.
std::atomic<bool> connectionBroken{false};

// Whether the server closed the connection: nothing left to read but its
// end. Pending events keep the connection alive until Xlib has read them.
bool serverHungUp(int connectionFd) {
    char byte;
    const ssize_t got = recv(connectionFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

int ignoreProtocolError(::Display*, XErrorEvent*) {
    // A request on a window that the server has just destroyed, a focus
    // change the server refused: nothing the program could act on.
    return 0;
}

int noteBrokenConnection(::Display*) {
    connectionBroken.store(true);
    return 0;
}

void stayAfterBrokenConnection(::Display*, void*) {
    // Returning keeps the process alive; the display thread sees the flag
    // and stops.
    connectionBroken.store(true);
}

class X11Display final : public Display {
public:
    static std::unique_ptr<Display> open();

    int screenWidth() const override { return screenWidth_; }
    int screenHeight() const override { return screenHeight_; }

    void createWindow(HWND window, DWORD style, const RECT& rect, const std::string& titleUtf8,
                      const std::string& className,
                      const std::vector<std::string_view>& iconPngs) override {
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

    void destroyWindow(HWND window) override {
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

    void showWindow(HWND window, bool visible) override {
        post([=, this] {
            if (NativeWindow* native = find(window)) {
                if (visible)
                    XMapRaised(x_, native->id);
                else
                    XUnmapWindow(x_, native->id);
            }
        });
    }

    void moveWindow(HWND window, const RECT& rect) override {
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

    void activateWindow(HWND window) override {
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

    unsigned long findOtherWindow(const std::string& className) override {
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

    void activateOtherWindow(unsigned long id) override {
        call([=, this] {
            XRaiseWindow(x_, id);
            requestActivation(id);
            XFlush(x_);
        });
    }

    void setCursor(HCURSOR cursor) override {
        const bool hand = cursor != nullptr && cursor == LoadCursorA(nullptr, IDC_HAND);
        post([=, this] {
            currentCursor_ = hand ? handCursor_ : arrowCursor_;
            for (const auto& entry : windows_) XDefineCursor(x_, entry.second.id, currentCursor_);
        });
    }

    void drawToWindow(HWND window, int x, int y, int width, int height, const std::uint32_t* pixels,
                      int stride) override {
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

    bool readWindow(HWND window, int* width, int* height,
                    std::vector<std::uint32_t>* pixels) override {
        std::lock_guard<std::mutex> lock(framesMutex_);
        auto found = frames_.find(window);
        if (found == frames_.end() || !found->second.drawn) return false;
        *width = found->second.width;
        *height = found->second.height;
        *pixels = found->second.pixels;
        return true;
    }

    std::unique_ptr<MessageBoxWindow> openMessageBox(HWND owner, const std::string& textUtf8,
                                                     const std::string& captionUtf8,
                                                     bool okCancel) override {
        auto state = std::make_shared<BoxState>();
        state->dismissed = okCancel ? IDCANCEL : IDOK;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (lost_) {
                state->answer.store(state->dismissed);
                return std::make_unique<X11BoxWindow>(*this, state);
            }
            openBoxes_.push_back(state);
        }
        std::shared_ptr<const BoxLayout> layout = layOutBox(textUtf8, okCancel);
        post([=, this] { makeBox(state, owner, captionUtf8, layout); });
        return std::make_unique<X11BoxWindow>(*this, state);
    }

    void closeBox(const std::shared_ptr<BoxState>& state) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            openBoxes_.erase(std::remove_if(openBoxes_.begin(), openBoxes_.end(),
                                            [&](const auto& open) {
                                                return open.expired() || open.lock() == state;
                                            }),
                             openBoxes_.end());
        }
        post([=, this] {
            for (auto it = boxes_.begin(); it != boxes_.end(); ++it) {
                if (it->second->state != state) continue;
                const HWND owner = it->second->owner;
                XDestroyWindow(x_, it->first);
                boxes_.erase(it);
                if (NativeWindow* native = find(owner)) {
                    --native->disabled;
                    // The owner is active again, as when a dialog closes.
                    if (native->mapped) XSetInputFocus(x_, native->id, RevertToParent, CurrentTime);
                }
                return;
            }
        });
    }

    void disconnect() override {
        call([this] { closing_ = true; });
        // Until the thread has let go of Xlib: the process may be exiting,
        // and Xlib's own clean-up must not overlap it.
        std::unique_lock<std::mutex> lock(mutex_);
        commandDone_.wait(lock, [&] { return finished_; });
    }

    unsigned long nativeWindow(HWND window) override {
        unsigned long id = 0;
        call([&] {
            if (NativeWindow* native = find(window)) id = native->id;
        });
        return id;
    }

    std::string shownCursorName() override {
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
    void wake() {
        const char byte = 1;
        // A full pipe means the thread is awake already.
        (void)!write(wakeWrite_, &byte, 1);
    }

    void post(std::function<void()> run) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (lost_) return;
            commands_.push_back(std::make_shared<Command>(Command{std::move(run)}));
        }
        wake();
    }

    // Runs `run` on the display thread and waits for it; returns at once
    // once the connection is lost.
    void call(std::function<void()> run) {
        auto command = std::make_shared<Command>(Command{std::move(run)});
        std::unique_lock<std::mutex> lock(mutex_);
        if (lost_) return;
        commands_.push_back(command);
        lock.unlock();
        wake();
        lock.lock();
        commandDone_.wait(lock, [&] { return command->done || lost_; });
    }

    NativeWindow* find(HWND window) {
        auto found = windows_.find(window);
        return found == windows_.end() ? nullptr : &found->second;
    }

    static int clampedWidth(const RECT& rect) { return std::max<int>(1, rect.right - rect.left); }
    static int clampedHeight(const RECT& rect) { return std::max<int>(1, rect.bottom - rect.top); }

    Atom atom(const char* name) { return XInternAtom(x_, name, False); }

    void setUtf8Property(Window id, const char* name, const std::string& value) {
        XChangeProperty(x_, id, atom(name), atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(value.data()),
                        static_cast<int>(value.size()));
    }

    void setAtomProperty(Window id, const char* name, const std::vector<const char*>& values) {
        std::vector<Atom> atoms;
        for (const char* value : values) atoms.push_back(atom(value));
        XChangeProperty(x_, id, atom(name), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()),
                        static_cast<int>(atoms.size()));
    }

    void setTitle(Window id, const std::string& title) {
        setUtf8Property(id, "WM_NAME", title);
        setUtf8Property(id, "_NET_WM_NAME", title);
        setUtf8Property(id, "WM_ICON_NAME", title);
        setUtf8Property(id, "_NET_WM_ICON_NAME", title);
    }

    // Window managers place and size a window as told only when the hints
    // say the program asked for it; a pop-up also keeps its size.
    void setPlacementHints(Window id, const RECT& rect, bool fixedSize) {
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

    void requestActivation(Window id) {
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

    Window makeTopLevel(const RECT& rect, long events) {
        XSetWindowAttributes attributes{};
        attributes.background_pixmap = None;  // the frame is drawn on Expose: no flash of grey
        attributes.border_pixel = 0;
        attributes.colormap = colormap_;
        attributes.bit_gravity = NorthWestGravity;
        attributes.event_mask = events;
        attributes.cursor = currentCursor_;
        const Window id = XCreateWindow(
            x_, RootWindow(x_, screen_), rect.left, rect.top, clampedWidth(rect),
            clampedHeight(rect), 0, depth_, InputOutput, visual_,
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

    std::vector<Window> childrenOf(Window parent) {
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

    bool isOtherWindowOfClass(Window id, const std::string& className) {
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

    void makeWindow(HWND window, DWORD style, const RECT& rect, const std::string& title,
                    const std::string& className, const std::vector<unsigned long>& icons) {
        NativeWindow native;
        native.handle = window;
        native.popup = (style & WS_POPUP) != 0;
        native.rect = rect;
        native.id =
            makeTopLevel(rect, ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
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

    void showFrame(const NativeWindow& native, int x, int y, int width, int height) {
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

    void putImage(Window id, char* data, int width, int height, int bytesPerLine, int x, int y,
                  int partWidth, int partHeight) {
        XImage* image = XCreateImage(x_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, data,
                                     static_cast<unsigned>(width), static_cast<unsigned>(height),
                                     32, bytesPerLine);
        if (image == nullptr) return;
        image->byte_order = kHostByteOrder;
        XPutImage(x_, id, gc_, image, x, y, x, y, static_cast<unsigned>(partWidth),
                  static_cast<unsigned>(partHeight));
        image->data = nullptr;  // the pixels are not Xlib's to free
        XDestroyImage(image);
    }

    void handleEvent(XEvent& event);
    void handleWindowEvent(NativeWindow& native, XEvent& event);
    bool inside(const NativeWindow& native, int x, int y) const {
        return x >= 0 && y >= 0 && x < native.rect.right - native.rect.left &&
               y < native.rect.bottom - native.rect.top;
    }

    void makeBox(const std::shared_ptr<BoxState>& state, HWND owner, const std::string& caption,
                 const std::shared_ptr<const BoxLayout>& layout);
    void paintBox(Box& box);
    void handleBoxEvent(Box& box, XEvent& event);
    int buttonAt(const Box& box, int x, int y) const;
    void answerBox(Box& box, int answer) {
        if (box.state->answer.load() != 0) return;
        box.state->answer.store(answer);
        XUnmapWindow(x_, box.id);
    }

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

X11BoxWindow::~X11BoxWindow() { display_.closeBox(state_); }

std::unique_ptr<Display> X11Display::open() {
    XSetErrorHandler(ignoreProtocolError);
    XSetIOErrorHandler(noteBrokenConnection);
    ::Display* connection = XOpenDisplay(nullptr);
    if (connection == nullptr) return nullptr;
    XSetIOErrorExitHandler(connection, stayAfterBrokenConnection, nullptr);
    XVisualInfo visual{};
    const int screen = DefaultScreen(connection);
    if (!XMatchVisualInfo(connection, screen, 24, TrueColor, &visual) ||
        visual.red_mask != 0xFF0000 || visual.green_mask != 0xFF00 || visual.blue_mask != 0xFF) {
        XCloseDisplay(connection);
        return nullptr;
    }
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        XCloseDisplay(connection);
        return nullptr;
    }
    // Programs that the launcher starts must not inherit the connection.
    (void)fcntl(ConnectionNumber(connection), F_SETFD, FD_CLOEXEC);
    auto display = std::make_unique<X11Display>(connection, visual, wake[0], wake[1]);
    display->start();
    return display;
}

void X11Display::start() {
    screenWidth_ = DisplayWidth(x_, screen_);
    screenHeight_ = DisplayHeight(x_, screen_);
    const Window root = RootWindow(x_, screen_);
    colormap_ = visual_ == DefaultVisual(x_, screen_)
                    ? DefaultColormap(x_, screen_)
                    : XCreateColormap(x_, root, visual_, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.colormap = colormap_;
    attributes.border_pixel = 0;
    helper_ = XCreateWindow(x_, root, 0, 0, 1, 1, 0, depth_, InputOutput, visual_,
                            CWColormap | CWBorderPixel, &attributes);
    gc_ = XCreateGC(x_, helper_, 0, nullptr);
    arrowCursor_ = XCreateFontCursor(x_, XC_left_ptr);
    handCursor_ = XCreateFontCursor(x_, XC_hand2);
    currentCursor_ = arrowCursor_;
    int eventBase = 0, errorBase = 0, major = 2, minor = 0;
    if (XFixesQueryExtension(x_, &eventBase, &errorBase) &&
        XFixesQueryVersion(x_, &major, &minor) && major >= 2) {
        hasFixes_ = true;
        // Named, the cursors can be told apart in what the server shows.
        XFixesSetCursorName(x_, arrowCursor_, "arrow");
        XFixesSetCursorName(x_, handCursor_, "hand");
    }
    XFlush(x_);
    thread_ = std::thread([this] { run(); });
    // The display lives as long as the process.
    thread_.detach();
}

void X11Display::run() {
    const int connectionFd = ConnectionNumber(x_);
    while (!connectionBroken.load()) {
        std::deque<std::shared_ptr<Command>> batch;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batch.swap(commands_);
        }
        for (const auto& command : batch) {
            if (!connectionBroken.load()) command->run();
            std::lock_guard<std::mutex> lock(mutex_);
            command->done = true;
        }
        if (!batch.empty()) commandDone_.notify_all();
        if (closing_) break;
        // XPending sends what the commands asked for and reads what arrived.
        while (!connectionBroken.load() && XPending(x_) > 0) {
            XEvent event;
            XNextEvent(x_, &event);
            handleEvent(event);
        }
        if (connectionBroken.load()) break;
        pollfd fds[2] = {{connectionFd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && serverHungUp(connectionFd)) {
            // Stopping here keeps Xlib out of its broken-connection path.
            connectionBroken.store(true);
            break;
        }
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (read(wakeRead_, drain, sizeof drain) > 0) {
            }
        }
    }
    stop();
    if (closing_ && !connectionBroken.load()) XCloseDisplay(x_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    commandDone_.notify_all();
}

void X11Display::stop() {
    std::vector<std::shared_ptr<BoxState>> boxes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lost_ = true;
        for (const auto& command : commands_) command->done = true;
        commands_.clear();
        for (const auto& open : openBoxes_)
            if (auto state = open.lock()) boxes.push_back(state);
        openBoxes_.clear();
    }
    commandDone_.notify_all();
    for (const auto& state : boxes) {
        int expected = 0;
        (void)state->answer.compare_exchange_strong(expected, state->dismissed);
    }
    for (const auto& entry : windows_) (void)PostMessageA(entry.first, WM_CLOSE, 0, 0);
}

void X11Display::handleEvent(XEvent& event) {
    if (auto box = boxes_.find(event.xany.window); box != boxes_.end()) {
        handleBoxEvent(*box->second, event);
        return;
    }
    auto found = byId_.find(event.xany.window);
    if (found == byId_.end()) return;
    if (NativeWindow* native = find(found->second)) handleWindowEvent(*native, event);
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

void X11Display::makeBox(const std::shared_ptr<BoxState>& state, HWND owner,
                         const std::string& caption,
                         const std::shared_ptr<const BoxLayout>& layout) {
    if (state->answer.load() != 0) return;  // closed before it was made
    auto box = std::make_unique<Box>();
    box->state = state;
    box->owner = owner;
    box->layout = layout;

    // Centred on the owner, or on the screen; kept on the screen.
    RECT area{0, 0, screenWidth_, screenHeight_};
    NativeWindow* ownerWindow = find(owner);
    if (ownerWindow != nullptr && ownerWindow->mapped) area = ownerWindow->rect;
    int left = area.left + (area.right - area.left - layout->width) / 2;
    int top = area.top + (area.bottom - area.top - layout->height) / 2;
    left = std::clamp(left, 0, std::max(0, screenWidth_ - layout->width));
    top = std::clamp(top, 0, std::max(0, screenHeight_ - layout->height));
    const RECT rect{left, top, left + layout->width, top + layout->height};

    box->id = makeTopLevel(rect, ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask |
                                     PointerMotionMask | StructureNotifyMask);
    XDefineCursor(x_, box->id, arrowCursor_);
    setTitle(box->id, caption);
    setPlacementHints(box->id, rect, true);
    setAtomProperty(box->id, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DIALOG"});
    setAtomProperty(box->id, "_NET_WM_STATE", {"_NET_WM_STATE_MODAL"});
    if (ownerWindow != nullptr) {
        XSetTransientForHint(x_, box->id, ownerWindow->id);
        ++ownerWindow->disabled;
    }
    XMapRaised(x_, box->id);
    boxes_[box->id] = std::move(box);
}

void X11Display::paintBox(Box& box) {
    const BoxLayout& layout = *box.layout;
    const std::size_t picture =
        box.pressed >= 0 && box.pressedInside ? static_cast<std::size_t>(box.pressed) + 1 : 0;
    // XPutImage only reads the pixels.
    auto* pixels = const_cast<std::uint32_t*>(layout.pictures[picture].data());
    putImage(box.id, reinterpret_cast<char*>(pixels), layout.width, layout.height, layout.width * 4,
             0, 0, layout.width, layout.height);
}

int X11Display::buttonAt(const Box& box, int x, int y) const {
    for (std::size_t i = 0; i < box.layout->buttons.size(); ++i) {
        const BoxButton& button = box.layout->buttons[i];
        if (x >= button.x && x < button.x + kButtonWidth && y >= button.y &&
            y < button.y + kButtonHeight)
            return static_cast<int>(i);
    }
    return -1;
}

void X11Display::handleBoxEvent(Box& box, XEvent& event) {
    switch (event.type) {
        case Expose:
            if (event.xexpose.count == 0) paintBox(box);
            break;
        case MapNotify:
            // Modal: the box takes the keyboard from its owner.
            XSetInputFocus(x_, box.id, RevertToParent, CurrentTime);
            break;
        case KeyPress: {
            const KeySym sym = XLookupKeysym(&event.xkey, 0);
            if (sym == XK_Return || sym == XK_KP_Enter || sym == XK_space)
                answerBox(box, IDOK);
            else if (sym == XK_Escape)
                answerBox(box, box.state->dismissed);
            break;
        }
        case ButtonPress:
            if (event.xbutton.button != Button1) break;
            box.pressed = buttonAt(box, event.xbutton.x, event.xbutton.y);
            box.pressedInside = box.pressed >= 0;
            if (box.pressed >= 0) paintBox(box);
            break;
        case MotionNotify:
            if (box.pressed >= 0) {
                const bool over = buttonAt(box, event.xmotion.x, event.xmotion.y) == box.pressed;
                if (over != box.pressedInside) {
                    box.pressedInside = over;
                    paintBox(box);
                }
            }
            break;
        case ButtonRelease: {
            if (event.xbutton.button != Button1 || box.pressed < 0) break;
            const int pressed = box.pressed;
            box.pressed = -1;
            // A button answers when the mouse goes up on the button it went
            // down on.
            if (buttonAt(box, event.xbutton.x, event.xbutton.y) == pressed)
                answerBox(box, box.layout->buttons[static_cast<std::size_t>(pressed)].id);
            else
                paintBox(box);
            break;
        }
        case ClientMessage:
            if (static_cast<Atom>(event.xclient.data.l[0]) == atom("WM_DELETE_WINDOW"))
                answerBox(box, box.state->dismissed);
            break;
        default:
            break;
    }
}

}  // namespace

std::unique_ptr<Display> makeX11Display() { return X11Display::open(); }

}  // namespace platform
