#include "app/LauncherApp.h"

#include "app/InstanceLock.h"
#include "res/ResourceIds.h"
#include "transfer/DownloadRequest.h"
#include "update/ExePath.h"
#include "update/FileCheck.h"
#include "update/InstallState.h"
#include "update/Texts.h"
#include "update/UpdateLog.h"

LauncherApp* currentApp = nullptr;

namespace {

constexpr DWORD kRetryLimit = 100;
constexpr DWORD kMismatchLimit = 3;  // complete bodies that failed their checksum

SplashBinding bindingOf(LauncherApp& app) {
    return SplashBinding{&app.window,     &app.closeRect,    &app.receivedBytes,
                         &app.totalBytes, &app.skippedBytes, app.tipText};
}

}  // namespace

LauncherApp::LauncherApp() : renderer(bindingOf(*this)) {
    const GdiplusStartupInput input;  // version 1, background thread, external codecs
    (void)GdiplusStartup(&gdiplusToken, &input, nullptr);  // a failure shows as empty pictures
    clearLog(exeRelativePath(UPDATE_LOG));
}

LauncherApp::~LauncherApp() { releaseGraphics(); }

void LauncherApp::releaseGraphics() { renderer.releaseGraphics(&gdiplusToken); }

bool LauncherApp::onCloseButton(LPARAM lParam) const {
    const LONG x = LOWORD(static_cast<std::uintptr_t>(lParam));
    const LONG y = HIWORD(static_cast<std::uintptr_t>(lParam));
    return closeRect.left <= x && x <= closeRect.right && closeRect.top <= y &&
           y <= closeRect.bottom;
}

void LauncherApp::cancelRun() {
    if (installState != INSTALL_COMPLETE) {
        writeInstallState(INSTALL_INCOMPLETE);
        (void)sendReport(REPORT_INSTALL_CANCELLED);  // fire-and-forget
    } else if (filesQueued) {
        (void)sendReport(REPORT_UPDATE_CANCELLED);  // fire-and-forget
    }
    PostQuitMessage(QUIT_ABORT);
}

void LauncherApp::handleMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY:
            renderer.freeBackBufferDc();
            break;
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE) cancelRun();
            break;
        case WM_TIMER:
            if (wParam == TIMER_PAINT) {
                renderer.paint();
            } else if (wParam == TIMER_MIN_SHOW) {
                minTimeElapsed = true;
                (void)KillTimer(window, TIMER_MIN_SHOW);
                // After failures the answer to the question decides, even if it
                // is still open now.
                if (remainingFiles <= 0 && failedFiles == 0) PostQuitMessage(QUIT_START_HALL);
            } else if (wParam == TIMER_START) {
                (void)KillTimer(window, TIMER_START);
                if (!startUpdateRun()) PostQuitMessage(QUIT_ABORT);
            }
            break;
        case WM_MOUSEMOVE:
            (void)SetCursor(LoadCursorA(nullptr, onCloseButton(lParam) ? IDC_HAND : IDC_ARROW));
            break;
        case WM_LBUTTONUP:
            if (onCloseButton(lParam)) cancelRun();
            break;
        case WM_DOWNLOAD_EVENT:
            onDownloadEvent(reinterpret_cast<DownloadRequest*>(wParam), static_cast<LONG>(lParam));
            break;
        case WM_FILE_CHECKED:
            onFileChecked(wParam, lParam);
            break;
        default:
            break;
    }
}

void LauncherApp::onDownloadEvent(DownloadRequest* request, LONG status) {
    if (!listLoaded) return;
    // The bar shows what the data files hold: a file started again from its
    // first byte, or discarded after a mismatch, takes its bytes back out.
    DWORD& counted = countedBytes[Downloader::normalisePath(request->path.c_str())];
    const auto recount = [&](DWORD present) {
        receivedBytes += static_cast<LONGLONG>(present) - static_cast<LONGLONG>(counted);
        counted = present;
    };
    switch (status) {
        case DL_STARTED:
            recount(request->bytesDone);
            return;
        case DL_PROGRESS:
            recount(request->bytesDone);
            lastByteTick = GetTickCount();
            return;
        case DL_COMPLETED:
            recount(request->bytesDone);
            lastByteTick = GetTickCount();
            --remainingFiles;
            break;
        case DL_ABORTED:
        case DL_FAILED: {
            const bool mismatch = status == DL_FAILED && request->errorCode == DL_ERROR_CHECKSUM;
            if (mismatch) recount(0);
            const DWORD attempts = downloader.getRetryCount(request->transfer);
            const DWORD mismatches =
                downloader.getMismatchCount(request->transfer) + (mismatch ? 1 : 0);
            // Nothing has arrived for minutes and everything that ended failed:
            // the servers are gone or stalled, and retrying every file a
            // hundred times would take hours. Everything left is given up.
            if (!givingUp && GetTickCount() - lastByteTick >= runTimings().giveUpMs) {
                givingUp = true;
                downloader.abortAll();
            }
            // Each mismatch cost a whole download: a file the server keeps
            // serving wrong is given up early.
            if (!givingUp && attempts < kRetryLimit && mismatches < kMismatchLimit) {
                DownloadOptions options;
                options.expectedChecksum = request->transfer->getExpectedChecksum();
                options.expectedHash = request->transfer->getExpectedHash();
                // A server in trouble is not flooded: its retries wait.
                if (status == DL_FAILED)
                    options.startDelayMs = retryDelay(attempts, request->errorCode,
                                                      request->transfer->getHttpStatus());
                FileTransfer* retry =
                    downloader.downloadAsync(request->window, WM_DOWNLOAD_EVENT, 0,
                                             request->url.c_str(), request->path.c_str(), options);
                downloader.setRetryCount(retry, attempts + 1);
                downloader.setMismatchCount(retry, mismatches);
            } else {
                appendLogLine(exeRelativePath(UPDATE_LOG), texts::downloadFailedLogFormat().c_str(),
                              static_cast<int>(status), static_cast<int>(request->errorCode),
                              request->url.c_str(), request->path.c_str());
                ++failedFiles;
                --remainingFiles;
            }
            break;
        }
        default:
            return;
    }
    finishIfSettled();
}

LRESULT CALLBACK launcherWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            if (currentApp) (void)currentApp->renderer.init(window);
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
    if (currentApp) currentApp->handleMessage(window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

bool startHall() {
    const std::string hall = exeRelativePath("varo.exe");
    const HINSTANCE result =
        ShellExecuteA(nullptr, "open", hall.c_str(), "-", nullptr, SW_SHOWNORMAL);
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
    if (!instanceLock.acquire(exeRelativePath("data\\launcher.lock"))) {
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
    const int result = static_cast<int>(msg.wParam);

    (void)DestroyWindow(window);
    currentApp->releaseGraphics();
    if (result == QUIT_START_HALL && !startHall())
        (void)currentApp->sendReport(REPORT_HALL_START_FAILED);  // fire-and-forget
    delete currentApp;
    currentApp = nullptr;
    // The launcher started next must not find the lock still held.
    instanceLock.release();
    if (result == QUIT_RESTART) {
        const std::string launcher = exeRelativePath("launcher.exe");
        (void)ShellExecuteA(nullptr, "open", launcher.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
    return result;
}
