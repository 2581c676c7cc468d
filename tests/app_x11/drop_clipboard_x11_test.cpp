// Files dropped on pelko by a real XDND drag from another program, and the
// clipboard shared with xclip.
#include <filesystem>
#include <fstream>

#include "app_x11_fixture.h"
#include "bitmap.h"
#include "pattern.h"
#include "reference_png.h"

namespace {

TPixelSource Pattern(int seed) {
    return [seed](int x, int y) { return PatternColour(x, y, seed); };
}

TColor Colour(uint32_t rgb) { return RGB(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF); }

// An image whose pixels come from `source`, written by our BMP writer.
void WriteBmp(const std::string& path, int width, int height, TPixelFormat format, const TPixelSource& source) {
    std::vector<TColor> colours;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            colours.push_back(Colour(source(x, y)));
    MakeBitmap(width, height, format, colours)->SaveToFile(path);
}

// djpeg's decoding of a JPEG file, from its binary PPM output.
ReferenceImage DecodeWithDjpeg(TXSession& session, const std::string& path) {
    const std::string ppm = session.Run({"djpeg", "-pnm", path});
    std::istringstream header(ppm);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    header >> magic >> width >> height >> maximum;
    if (magic != "P6" || maximum != 255) throw std::runtime_error("djpeg gave no 8-bit PPM");
    const size_t start = static_cast<size_t>(header.tellg()) + 1;
    if (ppm.size() < start + size_t{3} * width * height) throw std::runtime_error("short PPM");
    ReferenceImage image{width, height, {}};
    for (size_t i = 0; i < size_t{3} * width * height; i += 3)
        image.rgba.insert(image.rgba.end(),
                          {static_cast<uint8_t>(ppm[start + i]), static_cast<uint8_t>(ppm[start + i + 1]),
                           static_cast<uint8_t>(ppm[start + i + 2]), 255});
    return image;
}

using DropX11 = AppX11Test;

TEST_F(DropX11, DroppedFilesOpenInTurnAndGetPngSideFiles) {
    const std::string folder = dir.File("drop");
    std::filesystem::create_directory(folder);
    WriteBmp(folder + "/one.bmp", 40, 30, pf24bit, Pattern(4));
    WriteBmp(dir.File("two-source.bmp"), 48, 32, pf24bit, Pattern(5));
    session->Run({"cjpeg", "-quality", "90", "-outfile", folder + "/two.jpg", dir.File("two-source.bmp")});
    const std::string last = folder + "/写真 その 3.bmp";  // a blank and Japanese characters
    WriteBmp(last, 50, 20, pf24bit, Pattern(6));

    TPelko& window = StartPelko();
    window.ChooseMenuItem(2, 3);  // Drag＆Drop → 開くと同時にPNG保存
    const TRect client = window.Client();
    TDrag drag(*session, *probe, DRAG_SOURCE, {folder + "/one.bmp", folder + "/two.jpg", last},
               client.Left + client.Width() / 2, client.Top + client.Height() / 2);
    drag.Drop();

    const std::string lastSide = folder + "/写真 その 3.png";
    ASSERT_TRUE(WaitUntil([&] { return FileExists(lastSide); }, kPatience)) << "no side file for the last file";
    EXPECT_EQ(window.Title(), std::string(kBaseCaption) + "=" + last);

    const ReferenceImage two = DecodeWithDjpeg(*session, folder + "/two.jpg");
    const struct {
        std::string side;
        int width, height;
        TPixelSource expected;
    } cases[] = {{folder + "/one.png", 40, 30, Pattern(4)},
                 {folder + "/two.png", 48, 32, PixelsOf(two)},
                 {lastSide, 50, 20, Pattern(6)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        ASSERT_TRUE(FileExists(c.side));
        const ReferenceImage png = DecodePngReferenceFile(c.side);
        ASSERT_EQ(png.width, c.width);
        ASSERT_EQ(png.height, c.height);
        EXPECT_EQ(Differences(c.width, c.height, PixelsOf(png), c.expected), 0);
    }
    // The last file is what the window shows.
    WaitUntilShown(*session, window.ImageArea(), 50, 20, [](const TScreenshot&) { return Pattern(6); });
}

using ClipboardX11 = AppX11Test;

TEST_F(ClipboardX11, CopiedImageReachesOtherPrograms) {
    const std::string path = dir.File("copied.bmp");
    WriteBmp(path, 40, 30, pf24bit, Pattern(7));
    TPelko& window = StartPelko({path});
    std::ofstream(dir.File("before.txt")) << "text that the copy replaces";
    OfferOnClipboard(*session, dir.File("before.txt"), "UTF8_STRING");
    const std::unique_ptr<TBitmap> copied = CopiedImage(*session, window);

    const std::vector<std::string> targets = ClipboardTargets();
    for (const char* type : {"image/bmp", "image/png"})
        EXPECT_NE(std::find(targets.begin(), targets.end(), type), targets.end()) << type;
    EXPECT_EQ(std::find(targets.begin(), targets.end(), "UTF8_STRING"), targets.end());
    const std::string png = ClipboardData(*session, "image/png");
    const ReferenceImage decoded = DecodePngReference(std::vector<uint8_t>(png.begin(), png.end()));
    ASSERT_EQ(decoded.width, 40);
    ASSERT_EQ(decoded.height, 30);
    EXPECT_EQ(Differences(40, 30, PixelsOf(decoded), Pattern(7)), 0);
    ASSERT_EQ(copied->Width(), 40);
    EXPECT_EQ(copied->PixelFormat(), pf24bit);
    EXPECT_EQ(Differences(40, 30, PixelsOf(*copied), Pattern(7)), 0);
}

// A copy large enough that its bytes take huge pages reaches another program
// whole and no longer: the BMP is the file the same writer makes, and libpng
// decodes the PNG to the same pixels. The picture comes in by a paste, since
// the window's menu is found beside a small one.
TEST_F(ClipboardX11, ALargeCopyReachesOtherProgramsByteForByte) {
    const int width = 1000, height = 800;  // 2.4 MB as BMP
    const std::string start = dir.File("start.bmp"), large = dir.File("large.bmp");
    WriteBmp(start, 8, 8, pf24bit, Pattern(7));
    WriteBmp(large, width, height, pf24bit, Pattern(8));
    TPelko& window = StartPelko({start});
    window.MenuCaptionCentres();
    OfferOnClipboard(*session, large, "image/bmp");
    window.ChooseMenuItem(1, 11);  // 編集 → 貼り付け
    window.ChooseMenuItem(1, 10);  // 編集 → コピー
    ASSERT_TRUE(WaitUntil([] { return ClipboardOffers("image/png"); }, kPatience));
    const std::string bmp = ClipboardData(*session, "image/bmp");
    EXPECT_TRUE(std::vector<uint8_t>(bmp.begin(), bmp.end()) == ReadBytes(large))
        << bmp.size() << " bytes against " << std::filesystem::file_size(large);
    const std::string png = ClipboardData(*session, "image/png");
    const ReferenceImage decoded = DecodePngReference(std::vector<uint8_t>(png.begin(), png.end()));
    ASSERT_EQ(decoded.width, width);
    ASSERT_EQ(decoded.height, height);
    EXPECT_EQ(Differences(width, height, PixelsOf(decoded), Pattern(8)), 0);
}

// What a program pastes is the image as it was at the copy, also when the
// image was edited before anybody asked for it: the PNG as libpng decodes it,
// the BMP as ImageMagick does.
TEST_F(ClipboardX11, PastedCopyIsTheImageAsCopiedAfterLaterEdits) {
    const std::string path = dir.File("copied.bmp");
    WriteBmp(path, 40, 30, pf24bit, Pattern(10));
    TPelko& window = StartPelko({path});
    window.ChooseMenuItem(1, 10);  // 編集 → コピー
    ASSERT_TRUE(WaitUntil([] { return ClipboardOffers("image/png"); }, kPatience));
    window.ChooseMenuItem(1, 7);  // 編集 → 白黒反転
    const TPixelSource inverted = [](int x, int y) { return ~PatternColour(x, y, 10) & 0xFFFFFF; };
    WaitUntilShown(*session, window.ImageArea(), 40, 30, [&](const TScreenshot&) { return inverted; });

    const std::string png = ClipboardData(*session, "image/png");
    const std::string bmp = ClipboardData(*session, "image/bmp");
    WriteBytes(dir.File("pasted.bmp"), std::vector<uint8_t>(bmp.begin(), bmp.end()));
    session->Run({"convert", dir.File("pasted.bmp"), "PNG24:" + dir.File("pasted-bmp.png")});
    const struct {
        const char* type;
        ReferenceImage decoded;
    } pasted[] = {{"image/png", DecodePngReference(std::vector<uint8_t>(png.begin(), png.end()))},
                  {"image/bmp", DecodePngReferenceFile(dir.File("pasted-bmp.png"))}};
    for (const auto& p : pasted) {
        SCOPED_TRACE(p.type);
        ASSERT_EQ(p.decoded.width, 40);
        ASSERT_EQ(p.decoded.height, 30);
        EXPECT_EQ(Differences(40, 30, PixelsOf(p.decoded), Pattern(10)), 0);
    }
}

TEST_F(ClipboardX11, PastesWhatOtherProgramsOffer) {
    const std::string start = dir.File("start.bmp");
    WriteBmp(start, 8, 8, pf24bit, Pattern(8));
    // A PNG and a BMP with a palette, both written by ImageMagick, and a
    // lossless WebP written by cwebp.
    WriteBmp(dir.File("png-source.bmp"), 33, 21, pf24bit, Pattern(9));
    session->Run({"convert", dir.File("png-source.bmp"), "PNG24:" + dir.File("offered.png")});
    WriteBmp(dir.File("webp-source.bmp"), 27, 19, pf24bit, Pattern(10));
    session->Run({"convert", dir.File("webp-source.bmp"), "PNG24:" + dir.File("webp-source.png")});
    session->Run({"cwebp", "-quiet", "-lossless", dir.File("webp-source.png"), "-o", dir.File("offered.webp")});
    const uint32_t table[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF,
                              0xFF00FF, 0x808080, 0x800000, 0x008000, 0x000080, 0x808000, 0x008080,
                              0x800080, 0xC0C0C0, 0x123456, 0x654321, 0xA0B0C0, 0x0C0B0A};
    const TPixelSource indexed = [&table](int x, int y) { return table[(x / 3 + y / 4 * 8) % 20]; };
    WriteBmp(dir.File("palette-source.bmp"), 24, 16, pf24bit, indexed);
    session->Run({"convert", dir.File("palette-source.bmp"), "-type", "Palette", "-compress", "None",
                  "BMP3:" + dir.File("offered.bmp")});
    const std::vector<uint8_t> paletteFile = ReadBytes(dir.File("offered.bmp"));
    ASSERT_GT(paletteFile.size(), 30u);
    ASSERT_EQ(paletteFile[28], 8) << "ImageMagick wrote no 8-bit palette BMP";
    ASSERT_EQ(paletteFile[30], 0) << "ImageMagick compressed the BMP";
    // An SVG whose right half is transparent: white once pasted.
    std::ofstream(dir.File("offered.svg")) << "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'>"
                                              "<rect x='0' y='0' width='20' height='30' fill='#0000ff'/>"
                                              "<rect x='20' y='0' width='20' height='30' fill='#ff0000' "
                                              "fill-opacity='0'/></svg>";
    const TPixelSource halfBlue = [](int x, int) { return x < 20 ? 0x0000FFu : 0xFFFFFFu; };

    TPelko& window = StartPelko({start});
    const struct {
        std::string file, target;
        int width, height;
        TPixelFormat format;  // the vector picture keeps the image's format
        TPixelSource expected;
    } cases[] = {{dir.File("offered.png"), "image/png", 33, 21, pf24bit, Pattern(9)},
                 {dir.File("offered.svg"), "image/svg+xml", 40, 30, pf24bit, halfBlue},
                 {dir.File("offered.webp"), "image/webp", 27, 19, pf24bit, Pattern(10)},
                 {dir.File("offered.bmp"), "image/bmp", 24, 16, pf8bit, indexed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        OfferOnClipboard(*session, c.file, c.target);
        window.ChooseMenuItem(1, 11);  // 編集 → 貼り付け
        const std::unique_ptr<TBitmap> pasted = CopiedImage(*session, window);
        ASSERT_EQ(pasted->Width(), c.width);
        ASSERT_EQ(pasted->Height(), c.height);
        EXPECT_EQ(pasted->PixelFormat(), c.format);
        EXPECT_EQ(Differences(c.width, c.height, PixelsOf(*pasted), c.expected), 0);
        EXPECT_EQ(window.Title(), std::string(kBaseCaption) + "=" + start);
    }

    // Only text on the clipboard: a message box titled "PELKO", and the image stays.
    std::ofstream(dir.File("offered.txt")) << "only words";
    OfferOnClipboard(*session, dir.File("offered.txt"), "UTF8_STRING");
    window.ChooseMenuItem(1, 11);
    const uint32_t box = window.WaitForDialog();
    EXPECT_EQ(session->Run({"xdotool", "getwindowname", std::to_string(box)}), "PELKO\n");
    Xdotool(*session, {"key", "Return"});
    window.WaitUntilActive();
    const std::unique_ptr<TBitmap> kept = CopiedImage(*session, window);
    ASSERT_EQ(kept->Width(), 24);
    EXPECT_EQ(Differences(24, 16, PixelsOf(*kept), indexed), 0);
}

// A vector picture that takes seconds to draw: the progress window comes up
// over pelko, and its cancel keeps the image and gives the menu back.
TEST_F(ClipboardX11, CancellingALongVectorPasteKeepsTheImage) {
    const std::string start = dir.File("start.bmp");
    WriteBmp(start, 8, 8, pf24bit, Pattern(11));
    // Wide dashed lines over 2048 x 2048, a dash's edges costing most: about
    // as much work as one picture may take.
    std::ofstream svg(dir.File("slow.svg"));
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='2048' height='2048'>";
    for (int i = 0; i < 180; ++i)
        svg << "<line x1='0' y1='1024' x2='2048' y2='1024' stroke='#" << std::hex << 0x100000 + i * 0x9F3 << std::dec
            << "' stroke-width='2048' stroke-dasharray='3 1'/>";
    svg << "</svg>";
    svg.close();

    TPelko& window = StartPelko({start});
    OfferOnClipboard(*session, dir.File("slow.svg"), "image/svg+xml");
    window.ChooseMenuItem(1, 11);  // 編集 → 貼り付け
    const uint32_t progress = window.WaitForDialog();
    EXPECT_EQ(session->Run({"xdotool", "getwindowname", std::to_string(progress)}), "PELKO\n");
    Xdotool(*session, {"key", "Escape"});
    window.WaitUntilActive();
    const std::unique_ptr<TBitmap> kept = CopiedImage(*session, window);
    ASSERT_EQ(kept->Width(), 8);
    ASSERT_EQ(kept->Height(), 8);
    EXPECT_EQ(Differences(8, 8, PixelsOf(*kept), Pattern(11)), 0);
    EXPECT_EQ(window.Title(), std::string(kBaseCaption) + "=" + start);
    // The window that came up was the progress, not an error report.
    const std::vector<uint8_t> log = ReadBytes(session->File("pelko.log"));
    EXPECT_EQ(std::string(log.begin(), log.end()).find("pelko: "), std::string::npos);
}

}  // namespace
