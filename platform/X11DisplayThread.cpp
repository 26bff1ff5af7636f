#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/internal/X11Display.h"

namespace platform::x11 {

namespace {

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

}  // namespace

void X11Display::disconnect() {
    call([this] { closing_ = true; });
    // Until the thread has let go of Xlib: the process may be exiting,
    // and Xlib's own clean-up must not overlap it.
    std::unique_lock<std::mutex> lock(mutex_);
    commandDone_.wait(lock, [&] { return finished_; });
}

void X11Display::wake() {
    const char byte = 1;
    // A full pipe means the thread is awake already.
    (void)!write(wakeWrite_, &byte, 1);
}

void X11Display::post(std::function<void()> run) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (lost_) return;
        commands_.push_back(std::make_shared<Command>(Command{std::move(run)}));
    }
    wake();
}

void X11Display::call(std::function<void()> run) {
    auto command = std::make_shared<Command>(Command{std::move(run)});
    std::unique_lock<std::mutex> lock(mutex_);
    if (lost_) return;
    commands_.push_back(command);
    lock.unlock();
    wake();
    lock.lock();
    commandDone_.wait(lock, [&] { return command->done || lost_; });
}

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

}  // namespace platform::x11
