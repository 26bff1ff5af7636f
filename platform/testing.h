// Hooks for the platform tests. Not part of win32.h: the launcher's own code
// never includes this header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel.h"

// GetTickCount reads `source` instead of the monotonic clock; null restores
// the clock. May be called from any thread.
void setTickCountSource(DWORD (*source)());

// Whether a thread ended by TerminateThread has reached its parking place
// (it blocks there forever). False for a handle that is not open.
bool isThreadParked(HANDLE thread);

// Answers MessageBoxA in place of the display while installed (an empty
// function restores the display). Called on the box's thread, again and
// again while the box's loop runs: 0 means "not yet" (the loop handles the
// thread's messages and waits a few milliseconds), IDOK or IDCANCEL ends
// the box with that answer. Texts are as MessageBoxA got them (CP936).
using MessageBoxAnswerer =
    std::function<int(HWND owner, const char* text, const char* caption, UINT type)>;
void setMessageBoxAnswerer(MessageBoxAnswerer answerer);

// The cursor last set with SetCursor (null before any).
HCURSOR currentCursor();

// How many messages sent to a thread from other threads wait to be handled
// (0 for an unknown id). Lets a test know a send has arrived.
int sentMessagesWaiting(DWORD threadId);

// Queues an input message (keyboard, mouse) for a window as the display
// would. FALSE when the window does not exist.
BOOL injectInputMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// What a window shows: the blocks BitBlt copied to it, as 0xFFRRGGBB rows of
// the window's client size (black where nothing was copied). False for a
// window that nothing was copied to yet, or that does not exist.
bool readWindowFrame(HWND window, int* width, int* height, std::vector<std::uint32_t>* argbPixels);

// The display's own window behind a window: the X11 window id under an X
// display, 0 without a display or for a window the display does not show.
unsigned long displayWindowId(HWND window);

// The name of the cursor that the screen shows at the pointer, as the
// display knows it: "arrow" or "hand" for the platform's system cursors,
// empty without a display or when the pointer is elsewhere.
std::string displayedCursorName();

// Closes the display's connection to its X server, if a display was opened;
// for tests about to stop their server. The display then behaves as if the
// server had gone: boxes are dismissed and windows are asked to close.
void disconnectDisplay();
