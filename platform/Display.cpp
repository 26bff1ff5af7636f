// Chooses the display once, on first use.

#include "platform/internal/Display.h"

namespace platform {

Display& display() {
    // Never destroyed: windows of threads that outlive main may still call it.
    static Display* const instance = makeHeadlessDisplay().release();
    return *instance;
}

}  // namespace platform
