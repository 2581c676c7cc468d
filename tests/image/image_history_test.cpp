/*
 * Tests TImageHistory, which keeps snapshots of earlier images so edits can be undone and redone.
 * Record stores the image being replaced together with its step number. Undo and Redo take the
 * current image and its number, hand back the neighbouring snapshot in `shown`, and set the number
 * to that step's. Limits on step count and bytes drop the oldest snapshots first.
 */
#include "image_history.h"

#include <gtest/gtest.h>

#include "bitmap.h"
#include "pixel_buffer.h"
#include "test_support.h"

namespace {

constexpr TColor kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255);

std::unique_ptr<TBitmap> Filled(TColor colour, int width = 10, int height = 10) {
    return MakeBitmap(width, height, pf24bit, std::vector<TColor>(static_cast<size_t>(width) * height, colour));
}

TEST(ImageHistory, UndoAndRedoWalkTheStepsWithTheirNumbers) {
    TImageHistory history;
    const auto a = Filled(kRed), b = Filled(kGreen), c = Filled(kBlue);
    history.Record(*a, 1);  // b replaced a
    history.Record(*b, 2);  // c replaced b
    uint64_t number = 3;
    TBitmap shown;
    // Undo is given the current image c so that a later Redo can return to it; the number goes
    // from 3 to 2 and shown holds b's green.
    ASSERT_TRUE(history.Undo(*c, number, shown));
    EXPECT_EQ(number, 2u);
    EXPECT_EQ(shown.Pixels(0, 0), kGreen);
    ASSERT_TRUE(history.Undo(*b, number, shown));
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(shown.Pixels(0, 0), kRed);
    // With nothing older left, Undo returns false and leaves the number at 1.
    EXPECT_FALSE(history.Undo(*a, number, shown));
    EXPECT_EQ(number, 1u);
    ASSERT_TRUE(history.Redo(*a, number, shown));
    EXPECT_EQ(number, 2u);
    EXPECT_EQ(shown.Pixels(0, 0), kGreen);
    // A new change forgets what could be redone.
    history.Record(*b, 2);
    EXPECT_FALSE(history.CanRedo());
    EXPECT_EQ(history.Steps(), 2u);
}

TEST(ImageHistory, TheOldestStepsGoFirstBeyondEitherLimit) {
    // Five steps are recorded against a count limit of three, so steps 1 and 2 are dropped and
    // undoing yields 5, 4, 3, then nothing.
    TImageHistory byCount({.maxSteps = 3, .maxBytes = size_t{1} << 30});
    for (uint64_t i = 1; i <= 5; ++i)
        byCount.Record(*Filled(static_cast<TColor>(i)), i);
    EXPECT_EQ(byCount.Steps(), 3u);
    uint64_t number = 6;
    TBitmap shown;
    const auto current = Filled(clWhite);
    for (uint64_t expected : {5, 4, 3}) {
        ASSERT_TRUE(byCount.Undo(*current, number, shown));
        EXPECT_EQ(number, expected);
    }
    EXPECT_FALSE(byCount.CanUndo());

    // 100 x 100 24-bit: 30,000 bytes a snapshot; room for two.
    TImageHistory byBytes({.maxSteps = 50, .maxBytes = 70000});
    for (uint64_t i = 1; i <= 4; ++i)
        byBytes.Record(*Filled(static_cast<TColor>(i), 100, 100), i);
    EXPECT_EQ(byBytes.Steps(), 2u);
    EXPECT_LE(byBytes.Bytes(), 70000u);
    // Lowering the limit trims at once: 40,000 bytes leave room for only the newest 30,000-byte
    // snapshot.
    byBytes.SetLimits({.maxSteps = 50, .maxBytes = 40000});
    EXPECT_EQ(byBytes.Steps(), 1u);
}

// Snapshots share their pixels with the image they were taken of: a step
// whose image another step holds too costs nothing more.
TEST(ImageHistory, ASharedImageIsCountedOnce) {
    TImageHistory history;
    const auto image = Filled(kRed, 100, 100);
    history.Record(*image, 1);
    history.Record(*image, 2);
    // Two records of one image cost the room of a single store, as rounded by HugePageRoom.
    EXPECT_EQ(history.Bytes(), HugePageRoom(image->Store().ByteSize()));
    history.Clear();
    EXPECT_EQ(history.Bytes(), 0u);
    EXPECT_FALSE(history.CanUndo());
}

}  // namespace
