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
    // row) to client (x, y), clipped to the surface. Stores the clipped
    // rectangle in `out*` (empty when nothing lands) so that the caller can
    // show just that part.
    void copy(int x, int y, int blockWidth, int blockHeight, const std::uint32_t* block, int stride,
              int* outLeft = nullptr, int* outTop = nullptr, int* outRight = nullptr,
              int* outBottom = nullptr) {
        drawn = true;
        const int left = std::max(x, 0);
        const int top = std::max(y, 0);
        const int right = std::min(x + blockWidth, width);
        const int bottom = std::min(y + blockHeight, height);
        for (int row = top; row < bottom; ++row) {
            const std::uint32_t* source =
                block + static_cast<std::ptrdiff_t>(row - y) * stride + (left - x);
            std::uint32_t* target = pixels.data() + static_cast<std::ptrdiff_t>(row) * width;
            for (int column = left; column < right; ++column)
                target[column] = 0xFF000000u | *source++;
        }
        if (outLeft != nullptr) {
            *outLeft = left;
            *outTop = top;
            *outRight = std::max(right, left);
            *outBottom = std::max(bottom, top);
        }
    }
};

}  // namespace platform
