// The image control draws what it shows piece by piece, whatever the pixel
// layout and however large the image.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <cstdlib>
#include <random>

#include "bitmap.h"
#include "image_control.h"
#include "test_support.h"

namespace {

// What the control shows of area, rendered by Qt.
std::vector<TColor> Shown(TImageControl& control, const QRect& area) {
    const QImage image = control.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    std::vector<TColor> out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            out.push_back(RGB(qRed(p), qGreen(p), qBlue(p)));
        }
    return out;
}

std::vector<TColor> Expected(const TBitmap& bitmap, const QRect& area) {
    std::vector<TColor> out;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            out.push_back(bitmap.Pixels(x, y));
    return out;
}

// Channels may differ by one where Qt widens 5- and 6-bit fields its own way.
::testing::AssertionResult SameColours(const std::vector<TColor>& shown, const std::vector<TColor>& expected) {
    if (shown.size() != expected.size())
        return ::testing::AssertionFailure() << shown.size() << " pixels shown, " << expected.size() << " expected";
    for (size_t i = 0; i < shown.size(); ++i) {
        const TColor a = shown[i], b = expected[i];
        for (int shift : {0, 8, 16})
            if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 1)
                return ::testing::AssertionFailure()
                       << "pixel " << i << ": " << std::hex << a << " shown, " << b << " expected";
    }
    return ::testing::AssertionSuccess();
}

TPixelStore Store(int width, int height, int bitCount, bool device, TColorTable palette, TColorMasks masks = {}) {
    TPixelLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bitCount = bitCount;
    layout.device = device;
    layout.hasMasks = masks != TColorMasks{};
    layout.masks = masks;
    layout.palette = std::move(palette);
    TPixelStore store(std::move(layout));
    std::mt19937 random(static_cast<unsigned>(bitCount * 7 + width));
    const uint32_t all = bitCount == 32 ? ~0u : (1u << bitCount) - 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            SetValue(store.Row(y), x, bitCount, static_cast<uint32_t>(random()) & all);
    return store;
}

TEST(ImageControl, DrawsEveryPixelLayoutAcrossPieces) {
    constexpr int w = kImagePieceSide + 21, h = kImagePieceSide + 9;
    const TColorTable redBlue{{255, 0, 0}, {0, 0, 255}};
    const TColorTable fourGreys{{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}};
    const TColorTable fiveColours{{1, 2, 3}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 99, 199}};
    const struct {
        const char* name;
        TPixelStore store;
    } layouts[] = {
        {"1 bit", Store(w, h, 1, false, redBlue)},
        {"1 bit device", Store(w, h, 1, true, BlackWhitePalette())},
        {"2 bits", Store(w, h, 2, false, fourGreys)},
        {"4 bits", Store(w, h, 4, false, StandardPalette16())},
        {"8 bits", Store(w, h, 8, false, HalftonePalette())},
        {"8 bits, short table", Store(w, h, 8, false, fiveColours)},
        {"15 bits", Store(w, h, 16, false, {})},
        {"16 bits 565", Store(w, h, 16, false, {}, {0xF800, 0x07E0, 0x001F})},
        {"16 bits 444", Store(w, h, 16, false, {}, {0x0F00, 0x00F0, 0x000F})},
        {"24 bits", Store(w, h, 24, false, {})},
        {"32 bits", Store(w, h, 32, false, {})},
        {"32 bits device", Store(w, h, 32, true, {})},
        {"32 bits, other masks", Store(w, h, 32, false, {}, {0x000000FF, 0x0000FF00, 0x00FF0000})},
    };
    const QRect areas[] = {
        QRect(0, 0, w, h), QRect(kImagePieceSide - 5, kImagePieceSide - 3, 13, 11),  // where four pieces meet
        QRect(3, 1, 9, 2),                                                           // not on a byte of a 1-bit row
    };
    for (const auto& layout : layouts) {
        TImageControl control;
        control.Picture().Bitmap().ReplaceStore(layout.store);
        const TBitmap& bitmap = control.Picture().Bitmap();
        ASSERT_EQ(control.size(), QSize(w, h));
        for (const QRect& area : areas)
            EXPECT_TRUE(SameColours(Shown(control, area), Expected(bitmap, area)))
                << layout.name << " in " << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
    }
}

TEST(ImageControl, DrawsImagesWiderThanOneQImageCanBe) {
    // 4 bits a pixel are copied into 32-bit pieces, 24 bits are shown in
    // place; either way the whole width is far beyond the widest QImage.
    const struct {
        TPixelFormat format;
        int width;
    } cases[] = {{pf4bit, 67108864}, {pf24bit, 89478485}};
    for (const auto& c : cases) {
        TImageControl control;
        TBitmap& bitmap = control.Picture().Bitmap();
        bitmap.ReplaceStore(WhiteStore(FormatLayout(c.format, c.width, 1)));
        // Qt caps a widget's sides; the control shows the columns up to there.
        ASSERT_EQ(control.width(), QWIDGETSIZE_MAX);
        const QRect areas[] = {QRect(0, 0, 700, 1), QRect(QWIDGETSIZE_MAX - 700, 0, 700, 1)};
        for (const QRect& area : areas)
            for (int x = area.left(); x <= area.right(); x += 37)
                bitmap.SetPixel(x, 0, RGB(128, 0, 0));
        for (const QRect& area : areas)
            EXPECT_TRUE(SameColours(Shown(control, area), Expected(bitmap, area))) << c.format << " at " << area.x();
    }
}

// A BMP file of the given width and one row, cut short after fileSize bytes:
// the reader takes it, and the window must show it.
std::vector<uint8_t> WideBmp(int32_t width, uint16_t bitCount, size_t fileSize) {
    const uint32_t entries = bitCount <= 8 ? 1u << bitCount : 0;
    const uint32_t offset = 14 + 40 + 4 * entries;
    std::vector<uint8_t> file{'B', 'M'};
    const auto put32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            file.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    put32(static_cast<uint32_t>(fileSize));
    put32(0);
    put32(offset);
    put32(40);
    put32(static_cast<uint32_t>(width));
    put32(1);
    file.insert(file.end(), {1, 0, static_cast<uint8_t>(bitCount), 0});
    for (int k = 0; k < 6; ++k)
        put32(0);
    for (uint32_t i = 0; i < entries; ++i)
        put32(i * 0x00102030u);
    for (size_t i = file.size(); i < fileSize; ++i)
        file.push_back(static_cast<uint8_t>(i * 7));
    return file;
}

TEST(PelkoProgram, ShowsBmpFilesWiderThanOneQImageCanBe) {
    TempDir dir;
    WriteBytes(dir.File("wide4.bmp"), WideBmp(70000000, 4, 20000));
    WriteBytes(dir.File("wide24.bmp"), WideBmp(90000000, 24, 200000));
    for (const char* name : {"wide4.bmp", "wide24.bmp"}) {
        // pelko ends by itself once it has painted a frame showing the image;
        // an error report would wait for an answer until the time runs out.
        const CommandResult run =
            RunCommand({"timeout", "120", "env", "QT_QPA_PLATFORM=offscreen", "PELKO_EXIT_AFTER_FIRST_PAINT=1",
                        std::string(BUILD_BIN_DIR) + "/pelko", dir.File(name)});
        EXPECT_EQ(run.exitCode, 0) << name;
    }
}

}  // namespace
