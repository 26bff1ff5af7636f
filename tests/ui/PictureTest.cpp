// The shipped resources and the picture handle: sizes and PNG colour types
// of the six pictures, the icons and strings, and pictures that are missing
// or do not decode.

#include <cstring>

#include "res/ResourceIds.h"
#include "support/SplashSupport.h"

namespace uitest {
namespace {

// GDI+ is started before each test and shut down after it. Tests use pictures_ to remove or
// replace a resource.
class PictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        GdiplusStartupInput input;
        ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
    }
    void TearDown() override { GdiplusShutdown(token_); }

    ULONG_PTR token_ = 0;
    PictureOverride pictures_;
};

TEST_F(PictureTest, ShippedPicturesHaveTheirSizesAndColourTypes) {
    struct Case {
        WORD id;
        UINT width, height;
        int colourType;  // 2: RGB, 6: RGBA
    } cases[] = {
        {IDR_BACKGROUND, 413, 267, 2}, {IDR_TROUGH, 294, 22, 6}, {IDR_FILL, 280, 8, 6},
        {IDR_MARKER, 156, 32, 6},      {IDR_GLINT, 54, 8, 6},    {IDR_CLOSE, 17, 17, 6},
    };
    for (const Case& c : cases) {
        HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(c.id), "IMAGE");
        ASSERT_NE(found, nullptr) << c.id;
        ASSERT_GT(SizeofResource(nullptr, found), 26u);
        const auto* bytes =
            static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, found)));
        // PNG layout: an 8-byte signature, a 4-byte chunk length, then "IHDR" at offset 12. Width
        // and height fill bytes 16 to 23, the bit depth is byte 24 and the colour type byte 25.
        // The size check above keeps byte 25 inside the resource.
        EXPECT_EQ(std::memcmp(bytes + 12, "IHDR", 4), 0) << c.id;
        EXPECT_EQ(bytes[24], 8) << c.id << " bit depth";
        EXPECT_EQ(bytes[25], c.colourType) << c.id;

        // The decoded picture must report the same size as its header.
        auto picture = loadPictureResource(c.id, "IMAGE");
        ASSERT_NE(picture, nullptr) << c.id;
        EXPECT_NE(picture->image(), nullptr) << c.id;
        EXPECT_EQ(picture->width(), c.width) << c.id;
        EXPECT_EQ(picture->height(), c.height) << c.id;
        EXPECT_EQ(picture->lastStatus, Ok) << c.id;
    }
}

TEST_F(PictureTest, MarkerStripHoldsThreeFramesOf52By32) {
    auto strip = loadPictureResource(IDR_MARKER, "IMAGE");
    ASSERT_NE(strip, nullptr);
    FrameAnimation marker;
    // The 156-pixel strip split into 3 frames gives 52 pixels per frame, with the height unchanged
    // at 32. A new animation starts at frame 0 with tick 0.
    marker.setup(strip.get(), 3);
    EXPECT_EQ(marker.frameWidth, 52u);
    EXPECT_EQ(marker.frameHeight, 32u);
    EXPECT_EQ(marker.frameCount, 3);
    EXPECT_EQ(marker.frameIndex, 0);
    EXPECT_EQ(marker.lastAdvanceTick, 0u);
}

TEST_F(PictureTest, IconsAndStringsAreCompiledIn) {
    EXPECT_NE(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_LARGE)), nullptr);
    EXPECT_NE(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_SMALL)), nullptr);
    char buffer[100];
    // LoadStringA returns the length without the terminating NUL, and "LAUNCHER" is 8.
    EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), IDS_WINDOW_CLASS, buffer, 100), 8);
    EXPECT_STREQ(buffer, "LAUNCHER");
    const int slogan = LoadStringA(GetModuleHandleA(nullptr), IDS_TITLE, buffer, 100);
    EXPECT_GT(slogan, 0);
    // Below 99, the most a 100-byte buffer holds besides the NUL, so the string was not cut.
    EXPECT_LT(slogan, 99);
    EXPECT_TRUE(static_cast<unsigned char>(buffer[0]) >= 0x81) << "a Chinese slogan";
}

TEST_F(PictureTest, MissingResourceGivesNoPicture) {
    pictures_.remove(IDR_CLOSE);
    // A removed id, the unknown id 999 and a known id under another type all give null.
    EXPECT_EQ(loadPictureResource(IDR_CLOSE, "IMAGE"), nullptr);
    EXPECT_EQ(loadPictureResource(999, "IMAGE"), nullptr);
    EXPECT_EQ(loadPictureResource(IDR_BACKGROUND, "PNG"), nullptr) << "wrong type";
}

TEST_F(PictureTest, UndecodableResourceGivesAnEmptyPictureWithItsStatus) {
    // The bytes exist but do not decode. An object still comes back, with no image and the
    // decoder's status.
    pictures_.replace(IDR_GLINT, "definitely not a PNG");
    auto picture = loadPictureResource(IDR_GLINT, "IMAGE");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->image(), nullptr);
    EXPECT_EQ(picture->lastStatus, UnknownImageFormat);
    EXPECT_EQ(picture->width(), 0u);
    EXPECT_EQ(picture->height(), 0u);
    // The size queries fail too; the latest failure is kept.
    EXPECT_EQ(picture->lastStatus, InvalidParameter);
}

TEST_F(PictureTest, WithoutGdiplusEveryPictureIsEmpty) {
    // GDI+ is restarted before any ASSERT can return early, so that TearDown's shutdown is matched
    // by a startup.
    GdiplusShutdown(token_);
    auto picture = loadPictureResource(IDR_FILL, "IMAGE");
    GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->image(), nullptr);
    EXPECT_EQ(picture->lastStatus, GdiplusNotInitialized);
}

TEST_F(PictureTest, CloneHasItsOwnImageAndTheSourcesStatus) {
    auto picture = loadPictureResource(IDR_TROUGH, "IMAGE");
    ASSERT_NE(picture, nullptr);
    // Set by hand to show that the clone copies the status.
    picture->lastStatus = OutOfMemory;
    std::unique_ptr<Picture> clone(picture->clone());
    EXPECT_EQ(clone->lastStatus, OutOfMemory);
    EXPECT_NE(clone->image(), picture->image());
    // The source is destroyed first, so the size that follows comes from the clone's own image.
    picture.reset();
    EXPECT_EQ(clone->width(), 294u);
    EXPECT_EQ(clone->height(), 22u);
}

}  // namespace
}  // namespace uitest
