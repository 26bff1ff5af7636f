/*
 * Runs the launcher's single window. The process entry takes the per-installation lock, makes the
 * application object, creates the window and pumps messages until a quit code arrives. It then
 * tears everything down and starts the hall or a fresh launcher, depending on that code. The
 * window procedure handles creation, destruction and painting itself, then passes every message to
 * the application object through currentApp. The application object routes each message to the
 * update run or the splash renderer. The renderer reads the run's progress through a callback that
 * holds the run by reference, so the run must outlive the renderer.
 */
#include "app/LauncherApp.h"

#include "app/InstanceLock.h"
#include "res/ResourceIds.h"
#include "transfer/DownloadRequest.h"
#include "update/ExePath.h"
#include "update/FileCheck.h"
#include "update/StateFile.h"
#include "update/UpdateLog.h"

// The window procedure checks this for null before each use, since it runs only through the window
// and may see messages while no application exists.
LauncherApp* currentApp = nullptr;

namespace {

// The renderer's view of the run.
SplashSource sourceOf(const UpdateRun& run) {
    // Holds the run by reference and takes a new progress snapshot each time the renderer calls
    // it, so the splash always shows the current figures.
    return [&run] {
        const RunProgress progress = run.progress();
        return SplashProgress{progress.receivedBytes, progress.totalBytes, progress.skippedBytes,
                              progress.tipText};
    };
}

}  // namespace

// The run is declared before the renderer in the class, so it is already built when sourceOf binds
// to it here.
LauncherApp::LauncherApp() : renderer(sourceOf(run)) {
    const GdiplusStartupInput input;  // version 1, background thread, external codecs
    (void)GdiplusStartup(&gdiplusToken, &input, nullptr);  // a failure shows as empty pictures
    clearLog(exeRelativePath(UPDATE_LOG));
}

LauncherApp::~LauncherApp() { releaseGraphics(); }

void LauncherApp::releaseGraphics() { renderer.releaseGraphics(&gdiplusToken); }

bool LauncherApp::onCloseButton(LPARAM lParam) const {
    // LOWORD and HIWORD give unsigned words, so coordinates are read as 0 to 65535. The test below
    // includes the rectangle's right and bottom edges.
    const LONG x = LOWORD(static_cast<std::uintptr_t>(lParam));
    const LONG y = HIWORD(static_cast<std::uintptr_t>(lParam));
    const RECT& closeRect = renderer.closeRect();
    return closeRect.left <= x && x <= closeRect.right && closeRect.top <= y &&
           y <= closeRect.bottom;
}

void LauncherApp::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY:
            renderer.freeBackBufferDc();
            break;
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE) run.cancelRun();
            break;
        case WM_TIMER:
            if (wParam == TIMER_PAINT) {
                renderer.paint();
            } else if (wParam == TIMER_MIN_SHOW) {
                (void)KillTimer(window, TIMER_MIN_SHOW);
                run.onMinTimeElapsed();
            } else if (wParam == TIMER_START) {
                (void)KillTimer(window, TIMER_START);
                // A run that cannot start ends the message loop with QUIT_ABORT.
                if (!run.startUpdateRun()) PostQuitMessage(QUIT_ABORT);
            }
            break;
        case WM_MOUSEMOVE:
            (void)SetCursor(LoadCursorA(nullptr, onCloseButton(lParam) ? IDC_HAND : IDC_ARROW));
            break;
        case WM_LBUTTONUP:
            if (onCloseButton(lParam)) run.cancelRun();
            break;
        case WM_DOWNLOAD_EVENT:
            // The pool worker that sent this waits until it has been handled, so the request
            // behind wParam is still valid during the call.
            run.onDownloadEvent(reinterpret_cast<DownloadRequest*>(wParam),
                                static_cast<LONG>(lParam));
            break;
        case WM_FILE_CHECKED:
            run.onFileChecked(wParam, lParam);
            break;
        case WM_RUN_SETTLED:
            run.onRunSettled();
            break;
        default:
            break;
    }
}

LRESULT CALLBACK launcherWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            if (currentApp) {
                (void)currentApp->renderer.init(window);
                currentApp->run.setWindow(window);
            }
            (void)SetTimer(window, TIMER_START, 500, nullptr);
            break;
        case WM_DESTROY:
            PostQuitMessage(QUIT_ABORT);
            break;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            (void)BeginPaint(window, &paint);
            if (currentApp) currentApp->renderer.paint();
            (void)EndPaint(window, &paint);
            break;
        }
        default:
            break;
    }
    // Every message, including those handled above, also reaches the application and then the
    // default procedure. WM_DESTROY, for example, both posts the quit and frees the back buffer.
    if (currentApp) currentApp->handleMessage(window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

bool startHall() {
    const std::string hall = exeRelativePath("varo.exe");
    const HINSTANCE result =
        ShellExecuteA(nullptr, "open", hall.c_str(), "-", nullptr, SW_SHOWNORMAL);
    // ShellExecuteA reports success with a value above 32; values up to 32 are error codes.
    return reinterpret_cast<std::uintptr_t>(result) > 32;
}

int launcherMain(HINSTANCE instance, LPSTR, int showCommand) {
    char title[100] = {};
    char className[100] = {};
    (void)LoadStringA(instance, IDS_TITLE, title, 100);
    (void)LoadStringA(instance, IDS_WINDOW_CLASS, className, 100);

    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = launcherWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_LARGE));
    windowClass.hIconSm = LoadIconA(instance, MAKEINTRESOURCEA(IDI_SMALL));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground =
        reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = className;
    (void)RegisterClassExA(&windowClass);

    // Before the application object, whose constructor already empties the
    // log of the launcher that holds the lock.
    InstanceLock instanceLock;
    // False only when another launcher holds the lock. That launcher's window, found by class
    // name, is brought to the front, and this process quits without making an application.
    if (!instanceLock.acquire(exeRelativePath(INSTANCE_LOCK_FILE))) {
        if (HWND running = FindWindowA(className, nullptr)) (void)SetForegroundWindow(running);
        return QUIT_ABORT;
    }

    currentApp = new LauncherApp();

    HWND window =
        CreateWindowExA(0, className, title, WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                        CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, nullptr, nullptr, instance, nullptr);
    if (!window) return 0;
    (void)ShowWindow(window, showCommand);
    (void)SetForegroundWindow(window);

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        (void)TranslateMessage(&msg);
        (void)DispatchMessageA(&msg);
    }
    // The wParam of the final WM_QUIT carries the code given to PostQuitMessage, such as
    // QUIT_START_HALL or QUIT_RESTART.
    const int result = static_cast<int>(msg.wParam);

    (void)DestroyWindow(window);
    // Graphics are released before the hall starts. The run, which sends the failure report, lives
    // until the delete below.
    currentApp->releaseGraphics();
    if (result == QUIT_START_HALL && !startHall())
        (void)currentApp->run.sendReport(REPORT_HALL_START_FAILED);  // fire-and-forget
    delete currentApp;
    currentApp = nullptr;
    // The launcher started next must not find the lock still held.
    instanceLock.release();
    // The new launcher starts only after the lock was released above, so its own acquire finds the
    // file free.
    if (result == QUIT_RESTART) {
        const std::string launcher = exeRelativePath("launcher.exe");
        (void)ShellExecuteA(nullptr, "open", launcher.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
    return result;
}
