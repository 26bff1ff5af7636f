// The window surface tells the display which part of a frame changed, so
// that only that part goes to the screen. A rectangle too small leaves stale
// pixels on screen; one too large costs every animation frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/internal/WindowSurface.h"

namespace {

struct Box {
    int left, top, right, bottom;
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Box& box) {
    return out << "(" << box.left << "," << box.top << ")-(" << box.right << "," << box.bottom
               << ")";
}

TEST(WindowSurface, ReportsTheSmallestRectangleThatChanged) {
    constexpr int W = 8, H = 6;
    struct Case {
        const char* name;
        int x, y, width, height;   // the block, in client coordinates
        std::vector<Box> changes;  // where the block differs from the frame
        Box expected;              // empty when nothing changed
    };
    const Case cases[] = {
        {"same frame again", 0, 0, W, H, {}, {0, 0, 0, 0}},
        {"one pixel", 0, 0, W, H, {{5, 3, 6, 4}}, {5, 3, 6, 4}},
        {"first and last pixel", 0, 0, W, H, {{0, 0, 1, 1}, {7, 5, 8, 6}}, {0, 0, W, H}},
        {"two rows far apart", 0, 0, W, H, {{2, 1, 3, 2}, {4, 4, 6, 5}}, {2, 1, 6, 5}},
        {"block partly outside", -2, -1, 6, 4, {{0, 0, 8, 6}}, {0, 0, 4, 3}},
        {"block wholly outside", 10, 10, 3, 3, {{0, 0, 8, 6}}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::WindowSurface surface;
        surface.resize(W, H);
        // The first frame: a pattern over the whole window.
        std::vector<std::uint32_t> frame(W * H);
        for (int i = 0; i < W * H; ++i) frame[i] = 0x00102030u + static_cast<std::uint32_t>(i);
        surface.copy(0, 0, W, H, frame.data(), W);

        // The next block: the frame as it stands, with the changes made.
        std::vector<std::uint32_t> block(static_cast<std::size_t>(c.width) * c.height);
        for (int row = 0; row < c.height; ++row)
            for (int column = 0; column < c.width; ++column) {
                const int x = c.x + column, y = c.y + row;
                const bool inside = x >= 0 && y >= 0 && x < W && y < H;
                std::uint32_t pixel = inside ? frame[y * W + x] : 0x00ABCDEFu;
                for (const Box& change : c.changes)
                    if (x >= change.left && x < change.right && y >= change.top &&
                        y < change.bottom)
                        pixel ^= 0x00FFFFFFu;
                // The top byte is not part of the colour.
                block[row * c.width + column] = pixel | 0x7F000000u;
            }
        Box got{};
        surface.copy(c.x, c.y, c.width, c.height, block.data(), c.width, &got.left, &got.top,
                     &got.right, &got.bottom);
        const bool empty = got.right <= got.left || got.bottom <= got.top;
        if (c.expected.right <= c.expected.left) {
            EXPECT_TRUE(empty) << got;
        } else {
            EXPECT_EQ(got, c.expected);
        }
        // Whatever was reported, the surface holds the block.
        for (int row = 0; row < c.height; ++row)
            for (int column = 0; column < c.width; ++column) {
                const int x = c.x + column, y = c.y + row;
                if (x < 0 || y < 0 || x >= W || y >= H) continue;
                ASSERT_EQ(surface.pixels[y * W + x],
                          0xFF000000u | (block[row * c.width + column] & 0x00FFFFFFu))
                    << x << "," << y;
            }
    }
}

}  // namespace
