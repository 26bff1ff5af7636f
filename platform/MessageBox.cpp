// MessageBoxA: a modal loop around the display's box (or a test's
// answerer) that keeps the thread's messages flowing while it is open.

#include <functional>
#include <mutex>

#include "platform/internal/CodePage.h"
#include "platform/internal/Display.h"
#include "platform/internal/Registry.h"
#include "platform/testing.h"
#include "platform/user.h"

namespace {

std::mutex answererMutex;
MessageBoxAnswerer installedAnswerer;

MessageBoxAnswerer answerer() {
    std::lock_guard<std::mutex> lock(answererMutex);
    return installedAnswerer;
}

// How long the loop waits for a message before it asks for the answer again.
constexpr std::chrono::milliseconds kAnswerPoll(10);

}  // namespace

void setMessageBoxAnswerer(MessageBoxAnswerer answerer) {
    std::lock_guard<std::mutex> lock(answererMutex);
    installedAnswerer = std::move(answerer);
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    platform::parkIfTerminated();
    const bool okCancel = (type & 0x0F) == MB_OKCANCEL;
    const int dismissed = okCancel ? IDCANCEL : IDOK;
    if (text == nullptr) text = "";
    if (caption == nullptr) caption = "";

    const MessageBoxAnswerer ask = answerer();
    std::unique_ptr<platform::MessageBoxWindow> box;
    if (!ask) {
        std::string lines;
        for (char c : platform::ansiToUtf8(text))
            if (c != '\r') lines += c;
        box = platform::display().openMessageBox(owner, lines, platform::ansiToUtf8(caption),
                                                 okCancel);
    }
    for (;;) {
        const int answer = ask ? ask(owner, text, caption, type) : box->answer();
        if (answer != 0) return answer;
        MSG msg;
        for (;;) {
            const platform::ModalPeek peek = platform::peekMessageForModalLoop(&msg);
            if (peek == platform::ModalPeek::Empty) break;
            // The quit message ends the box and stays queued: the outer loop
            // must still see it.
            if (peek == platform::ModalPeek::Quit) return dismissed;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        platform::waitForMessages(kAnswerPoll);
    }
}
