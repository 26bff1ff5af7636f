/*
 * Runs modal message boxes on the display thread. openMessageBox registers a shared BoxState and
 * renders the pictures on the calling thread, then posts makeBox, which creates the window,
 * centres it and disables its owner. handleBoxEvent repaints from the stored pictures and records
 * the first answer in the state. Destroying the returned X11BoxWindow calls closeBox, which drops
 * the state from openBoxes_ and posts destroying the window and re-enabling the owner.
 */
#include <cairo.h>

#include "platform/internal/X11Display.h"

namespace platform::x11 {

// If the display is lost, the box is answered at once with its dismissal value and no window is
// made. Otherwise the state joins openBoxes_ so stop can answer it if the connection drops; layout
// runs outside the lock.
std::unique_ptr<MessageBoxWindow> X11Display::openMessageBox(HWND owner,
                                                             const std::string& textUtf8,
                                                             const std::string& captionUtf8,
                                                             bool okCancel) {
    auto state = std::make_shared<BoxState>();
    // Closing without choosing gives Cancel when there is one, otherwise OK.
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

// Prunes this state and any expired entries from openBoxes_. The window work is posted, so it runs
// after the earlier makeBox; if makeBox returned early, no entry matches and nothing happens.
void X11Display::closeBox(const std::shared_ptr<BoxState>& state) {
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
            // erase invalidates it, hence the return straight after.
            boxes_.erase(it);
            if (NativeWindow* native = find(owner)) {
                // Undoes the increment in makeBox, so several boxes on one owner each keep it
                // disabled until their own close.
                --native->disabled;
                // The owner is active again, as when a dialog closes.
                if (native->mapped) XSetInputFocus(x_, native->id, RevertToParent, CurrentTime);
            }
            return;
        }
    });
}

// Only the first answer counts, since a nonzero answer makes later keys and clicks no-ops; the
// window is only unmapped here and is destroyed in closeBox.
void X11Display::answerBox(Box& box, int answer) {
    if (box.state->answer.load() != 0) return;
    box.state->answer.store(answer);
    XUnmapWindow(x_, box.id);
}

X11BoxWindow::~X11BoxWindow() { display_.closeBox(state_); }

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
    // A 300×150 box over an owner at (100, 100)–(900, 700) gets left 100 + (800 - 300) / 2 = 350
    // and top 100 + (600 - 150) / 2 = 325.
    int left = area.left + (area.right - area.left - layout->width) / 2;
    int top = area.top + (area.bottom - area.top - layout->height) / 2;
    // The upper bound is floored at 0 so a box larger than the screen is pinned to its top-left
    // corner and clamp never gets a bound below its lower one.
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
    // pictures[0] is the unpressed box; while a button is held and the pointer is still on it,
    // pictures[pressed + 1] shows it pushed in.
    const std::size_t picture =
        box.pressed >= 0 && box.pressedInside ? static_cast<std::size_t>(box.pressed) + 1 : 0;
    // XPutImage only reads the pixels.
    auto* pixels = const_cast<std::uint32_t*>(layout.pictures[picture].data());
    putImage(box.id, reinterpret_cast<char*>(pixels), layout.width, layout.height, layout.width * 4,
             0, 0, layout.width, layout.height);
}

// Index in the layout's buttons of the one under (x, y), right and bottom edges excluded, or -1
// when none.
int X11Display::buttonAt(const Box& box, int x, int y) const {
    for (std::size_t i = 0; i < box.layout->buttons.size(); ++i) {
        const BoxButton& button = box.layout->buttons[i];
        if (x >= button.x && x < button.x + BUTTON_WIDTH && y >= button.y &&
            y < button.y + BUTTON_HEIGHT)
            return static_cast<int>(i);
    }
    return -1;
}

void X11Display::handleBoxEvent(Box& box, XEvent& event) {
    switch (event.type) {
        case Expose:
            // Only the last Expose of a series repaints, and each repaint sends the whole picture.
            if (event.xexpose.count == 0) paintBox(box);
            break;
        case MapNotify:
            // Modal: the box takes the keyboard from its owner.
            XSetInputFocus(x_, box.id, RevertToParent, CurrentTime);
            break;
        case KeyPress: {
            // Index 0 gives the unshifted symbol, so Shift does not change which keys answer;
            // Enter and Space give OK even in an OK/Cancel box.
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
            // A press outside every button leaves pressed at -1, so motion and release are then
            // ignored.
            box.pressedInside = box.pressed >= 0;
            if (box.pressed >= 0) paintBox(box);
            break;
        case MotionNotify:
            if (box.pressed >= 0) {
                // Dragging off the held button shows it raised and dragging back shows it pushed,
                // repainting only when that changes.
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
            // The window manager's close request counts as dismissal, as Escape does.
            if (static_cast<Atom>(event.xclient.data.l[0]) == atom("WM_DELETE_WINDOW"))
                answerBox(box, box.state->dismissed);
            break;
        default:
            break;
    }
}

}  // namespace platform::x11
