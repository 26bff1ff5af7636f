// What a window shows, as the displays keep it: the blocks BitBlt copied to
// it, 0xFFRRGGBB rows of the window's client size, black where nothing was
// copied. Not thread-safe: each display guards its surfaces itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

struct WindowSurface {
    int width = 0;
    int height = 0;
    bool drawn = false;  // something was copied to it since the window was made
    std::vector<std::uint32_t> pixels;

    // A resize keeps what still fits and leaves new parts black.
    void resize(int newWidth, int newHeight) {
        newWidth = std::max(newWidth, 0);
        newHeight = std::max(newHeight, 0);
        if (newWidth == width && newHeight == height) return;
        std::vector<std::uint32_t> resized(static_cast<std::size_t>(newWidth) * newHeight,
                                           0xFF000000u);
        for (int row = 0; row < std::min(height, newHeight); ++row)
            std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(row) * width,
                        std::min(width, newWidth),
                        resized.begin() + static_cast<std::ptrdiff_t>(row) * newWidth);
        width = newWidth;
        height = newHeight;
        pixels.swap(resized);
    }

    // Copies a block (0x00RRGGBB, the top byte ignored, `stride` pixels per
    // row) to client (x, y), clipped to the surface. Stores in `out*` the
    // smallest rectangle holding every pixel that changed (empty when none
    // did), so that the caller shows just that part: an animation frame that
    // redraws the whole window changes only a small part of it.
    void copy(int x, int y, int blockWidth, int blockHeight, const std::uint32_t* block, int stride,
              int* outLeft = nullptr, int* outTop = nullptr, int* outRight = nullptr,
              int* outBottom = nullptr) {
        drawn = true;
        const int left = std::max(x, 0);
        const int top = std::max(y, 0);
        const int right = std::min(x + blockWidth, width);
        const int bottom = std::min(y + blockHeight, height);
        bool changed = false;
        int changedLeft = right, changedTop = bottom, changedRight = left, changedBottom = top;
        for (int row = top; row < bottom; ++row) {
            const std::uint32_t* source =
                block + static_cast<std::ptrdiff_t>(row - y) * stride + (left - x);
            std::uint32_t* target = pixels.data() + static_cast<std::ptrdiff_t>(row) * width;
            // Most rows are unchanged: one pass that the compiler vectorises
            // finds that out, and only changed rows are looked at again.
            std::uint32_t differs = 0;
            for (int column = left; column < right; ++column)
                differs |= target[column] ^ (0xFF000000u | source[column - left]);
            if (differs == 0) continue;
            int first = left;
            while (target[first] == (0xFF000000u | source[first - left])) ++first;
            int last = right - 1;
            while (target[last] == (0xFF000000u | source[last - left])) --last;
            for (int column = first; column <= last; ++column)
                target[column] = 0xFF000000u | source[column - left];
            changed = true;
            changedLeft = std::min(changedLeft, first);
            changedRight = std::max(changedRight, last + 1);
            changedTop = std::min(changedTop, row);
            changedBottom = row + 1;
        }
        if (outLeft != nullptr) {
            if (!changed) changedLeft = changedRight = changedTop = changedBottom = 0;
            *outLeft = changedLeft;
            *outTop = changedTop;
            *outRight = changedRight;
            *outBottom = changedBottom;
        }
    }
};

}  // namespace platform
