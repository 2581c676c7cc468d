// The zoomed view, the selection and the crop on a real X server, by the
// window's keys, the mouse wheel and a drag; what the screen shows is read
// back from screenshots.
#include <cmath>
#include <optional>

#include "app_x11_fixture.h"
#include "bitmap.h"
#include "pattern.h"

namespace {

// Large enough that at 2x the image covers the view and scrolls around
// the pointer; small enough to show whole at 100 %.
constexpr int kWidth = 240, kHeight = 200, kSeed = 3;

TPixelSource Pattern() {
    return [](int x, int y) { return PatternColour(x, y, kSeed); };
}

// The image pixel a screen pixel shows, told from its colour: every pixel
// of the pattern has a colour of its own (its red gives x, its green y, and
// its blue must agree), so a smoothed or shifted pixel tells nothing.
std::optional<std::pair<int, int>> PatternPixel(uint32_t rgb) {
    // 171 and 205 undo the pattern's factors 3 and 5 modulo 256.
    const int x = static_cast<int>(((rgb >> 16 & 0xFF) - kSeed * 50) * 171 & 0xFF);
    const int y = static_cast<int>(((rgb >> 8 & 0xFF) - kSeed * 20) * 205 & 0xFF);
    if (x >= kWidth || y >= kHeight || PatternColour(x, y, kSeed) != rgb) return std::nullopt;
    return std::pair{x, y};
}

// The pixels of `region` show the pattern in square blocks of `zoom`
// screen pixels, each column of blocks one image column further than the
// last, each row one row further; the blocks cut by the region's edges are
// smaller.
testing::AssertionResult ShowsBlocks(const TScreenshot& shot, const TRect& region, int zoom) {
    std::vector<int> columns, rows;
    for (int y = region.Top; y < region.Bottom; ++y)
        for (int x = region.Left; x < region.Right; ++x) {
            const auto pixel = PatternPixel(shot.Rgb(x, y));
            if (!pixel)
                return testing::AssertionFailure()
                       << "no pattern pixel at " << x << "," << y << ": " << std::hex << shot.Rgb(x, y);
            if (y == region.Top) columns.push_back(pixel->first);
            if (x == region.Left) rows.push_back(pixel->second);
            if (pixel->first != columns[x - region.Left] || pixel->second != rows[y - region.Top])
                return testing::AssertionFailure() << "not in its block's column and row at " << x << "," << y;
        }
    for (const auto* line : {&columns, &rows}) {
        // Runs of one image pixel: zoom long, each the next pixel.
        size_t start = 0;
        for (size_t i = 1; i <= line->size(); ++i) {
            if (i < line->size() && (*line)[i] == (*line)[start]) continue;
            const bool cut = start == 0 || i == line->size();
            if (static_cast<int>(i - start) > zoom || (!cut && static_cast<int>(i - start) != zoom))
                return testing::AssertionFailure() << "a block " << i - start << " pixels long";
            if (i < line->size() && (*line)[i] != (*line)[start] + 1)
                return testing::AssertionFailure() << "a block skipped";
            start = i;
        }
    }
    return testing::AssertionSuccess();
}

class ViewX11 : public AppX11Test {
protected:
    std::string WritePattern(const std::string& name) { return WritePatternBmp(name, kWidth, kHeight, kSeed); }
    void Keys(const std::string& keys) { Xdotool(*session, {"key", "--delay", "60", keys}); }
    // Where an image shows in a window without one; the window is closed.
    TRect EmptyWindowImageArea() {
        TPelko& empty = StartPelko();
        const TRect area = empty.ImageArea();
        empty.Activate();
        Keys("ctrl+q");
        EXPECT_TRUE(WaitUntil([&] { return !empty.Running(); }, kPatience));
        return area;
    }
    // The view without its scroll bars, which take at most this much.
    TRect ViewWithoutScrollBars(TPelko& window) { return ViewWithoutScrollBars(window.ImageArea()); }
    static TRect ViewWithoutScrollBars(const TRect& area) {
        return {area.Left, area.Top, area.Right - kScrollBarRoom, area.Bottom - kScrollBarRoom};
    }
    // Waits until the view shows blocks of `zoom`, with the image pixel
    // `held` under the screen point `at`.
    void ExpectBlocks(TPelko& window, int zoom, std::pair<int, int> held, int atX, int atY) {
        TScreenshot shot;
        testing::AssertionResult shown = testing::AssertionFailure();
        WaitUntil(
            [&] {
                shot = TakeScreenshot(*session);
                shown = ShowsBlocks(shot, ViewWithoutScrollBars(window), zoom);
                return shown && PatternPixel(shot.Rgb(atX, atY)) == held;
            },
            kPatience);
        EXPECT_TRUE(shown) << "at " << zoom << "x";
        EXPECT_EQ(PatternPixel(shot.Rgb(atX, atY)), held) << "the image moved under the pointer at " << zoom << "x";
    }
    static constexpr int kScrollBarRoom = 24;
};

// Zoom in and out by every key and by the wheel with Ctrl, around the
// pointer; at 400 % each image pixel is a sharp 4 x 4 block.
TEST_F(ViewX11, ZoomsByKeysAndWheelAroundThePointerInSharpBlocks) {
    TPelko& window = StartPelko({WritePattern("pattern.bmp")});
    const TRect area = window.ImageArea();
    WaitUntilShown(*session, area, kWidth, kHeight, [](const TScreenshot&) { return Pattern(); });
    // The pointer on image pixel (40, 30).
    const int atX = area.Left + 40, atY = area.Top + 30;
    Xdotool(*session, {"mousemove", std::to_string(atX), std::to_string(atY)});
    window.Activate();
    Keys("ctrl+plus");
    ExpectBlocks(window, 2, {40, 30}, atX, atY);
    Keys("ctrl+equal");
    Keys("ctrl+plus");
    ExpectBlocks(window, 4, {40, 30}, atX, atY);
    Keys("ctrl+minus");
    ExpectBlocks(window, 3, {40, 30}, atX, atY);
    Keys("ctrl+0");
    WaitUntilShown(*session, area, kWidth, kHeight, [](const TScreenshot&) { return Pattern(); });

    Xdotool(*session, {"keydown", "ctrl", "click", "4", "click", "4", "keyup", "ctrl"});
    ExpectBlocks(window, 3, {40, 30}, atX, atY);
    Xdotool(*session, {"keydown", "ctrl", "click", "5", "keyup", "ctrl"});
    ExpectBlocks(window, 2, {40, 30}, atX, atY);
    // Without Ctrl the wheel scrolls, as before.
    Xdotool(*session, {"click", "5"});
    const auto scrolled = [&] {
        const auto pixel = PatternPixel(TakeScreenshot(*session).Rgb(atX, atY));
        return pixel && pixel->second > 30;
    };
    EXPECT_TRUE(WaitUntil(scrolled, kPatience));
}

// A large image fitted to the window shows whole, smaller than the view;
// 100 % brings back the scroll bars.
TEST_F(ViewX11, FitsALargeImageToTheWindowAndBack) {
    constexpr int width = 900, height = 700;
    constexpr TColor kBlue = RGB(20, 60, 200);
    MakeBitmap(width, height, pf24bit, std::vector<TColor>(width * height, kBlue))->SaveToFile(dir.File("big.bmp"));
    // The view's place, measured on an empty window: an image that covers
    // the view hides the grey it is found by. The window opens at the same
    // place and size with an image.
    const TRect area = EmptyWindowImageArea();
    TPelko& window = StartPelko({dir.File("big.bmp")});
    window.Activate();
    Keys("f");
    const double zoom =
        std::min(static_cast<double>(area.Width()) / width, static_cast<double>(area.Height()) / height);
    const int shownWidth = static_cast<int>(std::lround(width * zoom - 1e-9));
    const int shownHeight = static_cast<int>(std::lround(height * zoom - 1e-9));
    WaitUntilShown(*session, area, shownWidth, shownHeight,
                   [](const TScreenshot&) { return [](int, int) { return Rgb(kBlue); }; });
    Keys("ctrl+0");
    // At 100 % the image covers the view up to its scroll bars again: the
    // view's far corner, grey beside the fitted image, is blue.
    const TRect view = ViewWithoutScrollBars(area);
    EXPECT_TRUE(WaitUntil([&] { return TakeScreenshot(*session).Rgb(view.Right - 1, view.Bottom - 1) == Rgb(kBlue); },
                          kPatience));
}

// A drag selects, the status bar shows while there is a selection, the key
// crops, undo and redo by key, and Escape drops a selection.
TEST_F(ViewX11, SelectsByDragCropsAndUndoesByKeys) {
    TPelko& window = StartPelko({WritePattern("pattern.bmp")});
    const TRect area = window.ImageArea();
    WaitUntilShown(*session, area, kWidth, kHeight, [](const TScreenshot&) { return Pattern(); });
    const TRect client = window.Client();
    const auto statusBarShown = [&] {
        return TakeScreenshot(*session).Rgb(client.Left + 5, client.Bottom - 3) != kClientGrey;
    };
    EXPECT_FALSE(statusBarShown());
    // Up and to the left, from the line after pixel 59 to the line before 20.
    const auto drag = [&](int fromX, int fromY, int toX, int toY) {
        Xdotool(*session,
                {"mousemove", std::to_string(area.Left + fromX), std::to_string(area.Top + fromY), "mousedown", "1"});
        Xdotool(*session, {"mousemove", std::to_string(area.Left + (fromX + toX) / 2),
                           std::to_string(area.Top + (fromY + toY) / 2)});
        Xdotool(*session,
                {"mousemove", std::to_string(area.Left + toX), std::to_string(area.Top + toY), "mouseup", "1"});
    };
    drag(60, 50, 20, 10);
    EXPECT_TRUE(WaitUntil(statusBarShown, kPatience)) << "no status bar while there is a selection";
    Keys("ctrl+shift+x");
    const auto cropped = [](const TScreenshot&) {
        return [](int x, int y) { return PatternColour(20 + x, 10 + y, kSeed); };
    };
    WaitUntilShown(*session, area, 40, 40, cropped);
    EXPECT_FALSE(statusBarShown());
    Keys("ctrl+z");
    WaitUntilShown(*session, area, kWidth, kHeight, [](const TScreenshot&) { return Pattern(); });
    Keys("ctrl+shift+z");
    WaitUntilShown(*session, area, 40, 40, cropped);

    // Escape drops the selection: the crop key then does nothing, and undo
    // takes back the crop before it.
    drag(5, 5, 30, 30);
    EXPECT_TRUE(WaitUntil(statusBarShown, kPatience));
    Keys("Escape");
    EXPECT_TRUE(WaitUntil([&] { return !statusBarShown(); }, kPatience));
    Keys("ctrl+shift+x");
    Keys("ctrl+z");
    WaitUntilShown(*session, area, kWidth, kHeight, [](const TScreenshot&) { return Pattern(); });
}

// The option set in one run grows the window to the image opened in the
// next.
TEST_F(ViewX11, GrowsTheWindowToTheImageOnceTheOptionIsOn) {
    constexpr int width = 500, height = 400;
    // Red, but for a last column of the grey around images, which is how
    // the driver finds where the view starts when the image fills it.
    std::vector<TColor> colours(width * height, RGB(200, 30, 30));
    for (int y = 0; y < height; ++y)
        colours[static_cast<size_t>(y) * width + width - 1] = RGB(0x80, 0x80, 0x80);
    MakeBitmap(width, height, pf24bit, colours)->SaveToFile(dir.File("wide.bmp"));
    {
        TPelko& first = StartPelko();
        first.ChooseMenuItem(3, 5);  // 表示 → 開いた画像に合わせてウインドウを広げる
        first.Activate();
        Keys("ctrl+q");
        ASSERT_TRUE(WaitUntil([&] { return !first.Running(); }, kPatience));
    }
    TPelko& window = StartPelko({dir.File("wide.bmp")});
    const TRect area = window.ImageArea();
    EXPECT_GE(area.Width(), width);
    EXPECT_GE(area.Height(), height);
    WaitUntilShown(*session, area, width, height, [](const TScreenshot&) {
        return [](int x, int) { return x == width - 1 ? kClientGrey : 0xC81E1Eu; };
    });
    const TRect frame = probe->FrameRect(window.Window());
    EXPECT_LE(frame.Right, session->Width());
    EXPECT_LE(frame.Bottom, session->Height());
}

// The standard keys for open, copy, paste, save again and quit. Quitting
// with changes not saved asks first: Escape keeps the window and the image,
// and once the changes are saved the window closes without asking.
TEST_F(ViewX11, StandardKeysAndTheQuestionBeforeUnsavedChangesAreLost) {
    TPelko& window = StartPelko();
    const TRect area = window.ImageArea();
    window.Activate();
    Keys("ctrl+o");
    window.WaitForDialog();
    window.AnswerFileDialog(WritePattern("pattern.bmp"));
    WaitUntilShown(*session, area, kWidth, kHeight, [](const TScreenshot&) { return Pattern(); });

    Keys("ctrl+c");
    ASSERT_TRUE(WaitUntil([] { return ClipboardOffers("image/png"); }, kPatience)) << "the copy key copied nothing";
    const std::string png = ClipboardData(*session, "image/png");
    const ReferenceImage copied = DecodePngReference(std::vector<uint8_t>(png.begin(), png.end()));
    ASSERT_EQ(copied.width, kWidth);
    ASSERT_EQ(copied.height, kHeight);
    EXPECT_EQ(Differences(kWidth, kHeight, PixelsOf(copied), Pattern()), 0);

    const auto other = [](int x, int y) { return PatternColour(x, y, kSeed + 4); };
    const std::string offered = WritePatternBmp("offered.bmp", 50, 40, kSeed + 4);
    OfferOnClipboard(*session, offered, "image/bmp");
    Keys("ctrl+v");
    const auto pasted = [&](const TScreenshot&) { return TPixelSource(other); };
    WaitUntilShown(*session, area, 50, 40, pasted);

    Keys("ctrl+q");
    const uint32_t question = window.WaitForDialog();
    EXPECT_NE(question, window.Window());
    Keys("Escape");
    window.WaitUntilActive();
    EXPECT_TRUE(window.Running()) << "Escape closed the window with its changes";
    WaitUntilShown(*session, area, 50, 40, pasted);

    // Nothing was saved yet: the key saves as BMP.
    const std::string saved = dir.File("saved.bmp");
    Keys("ctrl+shift+s");
    window.WaitForDialog();
    window.AnswerFileDialog(saved);
    ASSERT_TRUE(WaitUntil([&] { return FileExists(saved); }, kPatience)) << "the save key wrote nothing";
    window.WaitUntilActive();
    TBitmap written;
    written.LoadFromFile(saved);
    ASSERT_EQ(written.Width(), 50);
    EXPECT_EQ(Differences(50, 40, PixelsOf(written), other), 0);
    Keys("ctrl+q");
    EXPECT_TRUE(WaitUntil([&] { return !window.Running(); }, kPatience)) << "a saved image still asked";
}

}  // namespace
