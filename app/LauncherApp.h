// The application object and the launcher window's message handling.
//
// One LauncherApp exists while the message loop runs; the process entry
// makes it, keeps it in `currentApp` until the loop has ended, and destroys
// it after the window is gone. Everything here runs on the window's thread.
// Download notifications (WM_DOWNLOAD_EVENT) are sent to the window by pool
// workers, which wait until they have been handled.
#pragma once

#include "platform/win32.h"
#include "ui/SplashRenderer.h"
#include "update/UpdateRun.h"

class LauncherApp : public UpdateRun {
public:
    // Starts GDI+, empties data\update.log, sets the counters.
    LauncherApp();
    // releaseGraphics, then the downloader stops every worker (up to 5 s).
    ~LauncherApp() override;

    // The application's handling of one message of its window (the window
    // procedure calls it for every message while the object exists).
    void handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // The user's cancel (Escape, or a click released on the close button):
    // install state and report, then QUIT_ABORT. Running downloads stop when
    // the object is destroyed.
    void cancelRun();

    // Destroys the pictures and the back buffer and stops GDI+; a second call
    // does nothing.
    void releaseGraphics();

    SplashRenderer renderer;
    RECT closeRect{};
    ULONG_PTR gdiplusToken = 0;

private:
    void onDownloadEvent(DownloadRequest* request, LONG status);
    bool onCloseButton(LPARAM lParam) const;
};

// The application while the message loop runs; null before and after.
extern LauncherApp* currentApp;

// The launcher window's procedure (class "LAUNCHER").
LRESULT CALLBACK launcherWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Starts varo.exe next to the executable with the parameter "-".
bool startHall();

// The process entry: loads the strings, registers the class, runs the
// window and its loop, tears down, starts the hall or the launcher again.
// Returns the quit code.
int launcherMain(HINSTANCE instance, LPSTR commandLine, int showCommand);
