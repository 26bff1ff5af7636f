// window-shot: saves what the X display ($DISPLAY) shows of a window as a PNG,
// once a visible window with that exact title appears. For the README's
// picture (scripts/screenshot).
// Usage: window-shot TITLE OUTPUT.png [SECONDS_TO_WAIT]
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "fixtures/Png.h"
#include "fixtures/Subprocess.h"
#include "fixtures/Watchdog.h"
#include "fixtures/XvfbDisplay.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: window-shot TITLE OUTPUT.png [SECONDS_TO_WAIT]\n";
        return 2;
    }
    const std::string title = argv[1];
    const std::string output = argv[2];
    const int seconds = argc == 4 ? std::atoi(argv[3]) : 20;
    const unsigned long window = fixtures::waitForWindowNamed(title, std::chrono::seconds(seconds));
    const bool found = window != 0;
    if (!found) {
        std::cerr << "window-shot: no visible window titled '" << title << "'\n";
        return 1;
    }
    const auto shot = fixtures::captureWindow(window);
    if (!shot) {
        std::cerr << "window-shot: cannot capture the window\n";
        return 1;
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << fixtures::encodePng(shot->width, shot->height, false, shot->pixels);
    if (!out) {
        std::cerr << "window-shot: cannot write " << output << "\n";
        return 1;
    }
    std::cout << "window-shot: " << shot->width << "x" << shot->height << " -> " << output << "\n";
    return 0;
}
