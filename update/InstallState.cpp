#include "update/InstallState.h"

#include "platform/win32.h"
#include "transfer/Paths.h"
#include "update/ExePath.h"
#include "update/StateFile.h"

namespace {

bool isWhiteSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int readInstallState(const std::string& path) {
    std::FILE* file = crt::fopen(path.c_str(), "rb");
    if (file == nullptr) return INSTALL_NONE;
    // Only the low 8 bits count, and those of a decimal number depend only
    // on the low 8 bits of its prefix: a byte-sized accumulator gives them
    // for a number of any length.
    unsigned char state = 0;
    bool inNumber = false;
    bool done = false;
    unsigned char buffer[256];
    while (!done) {
        std::size_t count = crt::fread(buffer, 1, sizeof buffer, file);
        for (std::size_t i = 0; i < count && !done; ++i) {
            unsigned char c = buffer[i];
            if (c >= '0' && c <= '9') {
                state = static_cast<unsigned char>(state * 10 + (c - '0'));
                inNumber = true;
            } else if (!inNumber && isWhiteSpace(c)) {
                continue;
            } else {
                done = true;
            }
        }
        if (count < sizeof buffer) break;
    }
    crt::fclose(file);
    return state;
}

void writeInstallState(const std::string& path, int state) {
    ensureDirectory(path);
    std::FILE* file = crt::fopen(path.c_str(), "wb");
    if (file == nullptr) return;  // ignored by design: the next run asks again
    std::string text = std::to_string(state);
    (void)crt::fwrite(text.data(), 1, text.size(), file);
    crt::fclose(file);
}

int readInstallState() { return readInstallState(exeRelativePath(INSTALL_STATE_FILE)); }

void writeInstallState(int state) { writeInstallState(exeRelativePath(INSTALL_STATE_FILE), state); }
