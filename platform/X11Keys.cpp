
/*
 * Translates X11 input into Windows message parameters: key symbols to virtual-key codes, pointer
 * and modifier state to MK_ flags, and a pair of coordinates to a packed point.
 */
#include "platform/internal/X11Display.h"

namespace platform::x11 {

// Windows' virtual-key code of a key, 0 for keys that have none here.
WPARAM virtualKeyOf(KeySym sym) {
    // Both cases of a letter give its upper-case code and digits give their character codes; F1 to
    // F12 are consecutive from 0x70, so F3 gives 0x72.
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
            // Both Enter keys give one code, as do the left and right Shift, Control and Alt keys.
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

// Packs x into the low 16 bits and y into the high 16, each cut to 16 bits so negatives keep their
// two's-complement low half: (3, -1) gives 0xFFFF0003.
LPARAM pointOf(int x, int y) {
    return static_cast<LPARAM>((static_cast<std::uint32_t>(y) & 0xFFFF) << 16 |
                               (static_cast<std::uint32_t>(x) & 0xFFFF));
}

}  // namespace platform::x11
