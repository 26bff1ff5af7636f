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

// The thin adapter between the window and the run: it owns the run and the
// splash renderer and hands each window message to the one it concerns.
class LauncherApp {
public:
    // Starts GDI+, empties data\update.log.
    LauncherApp();
    // releaseGraphics; then the run is destroyed (its downloader stops every
    // worker, up to 5 s).
    ~LauncherApp();
    LauncherApp(const LauncherApp&) = delete;
    LauncherApp& operator=(const LauncherApp&) = delete;

    // The application's handling of one message of its window (the window
    // procedure calls it for every message while the object exists).
    void handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Destroys the pictures and the back buffer and stops GDI+; a second call
    // does nothing.
    void releaseGraphics();

    // The run first: the renderer reads its progress until the renderer is
    // gone.
    UpdateRun run;
    SplashRenderer renderer;
    ULONG_PTR gdiplusToken = 0;

private:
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
