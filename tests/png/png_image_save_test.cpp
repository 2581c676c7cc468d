/*
 * Checks how TPngImage writes PNG data and how it hands its pixels to other graphics. Each test
 * builds a bitmap with MakeBitmap and puts it into a TPngImage through Assign, MaskBitmap or the
 * ExternalBitmap and ExternalMaskBitmap pointers. It then saves to a TMemoryStream and reads the
 * result back either as raw chunks or through the reference decoder. The object keeps its own
 * bitmap apart from the external one: Assign fills its own, while saving, drawing, Width and
 * Height use the external one when it is set. Progress and change handlers are counted to pin down
 * when events fire and which bitmap holds a progress handler after a save.
 */
#include <gtest/gtest.h>

#include "canvas.h"
#include "picture.h"
#include "png_chunks.h"
#include "png_image.h"
#include "reference_png.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Saves into a fresh memory stream and splits the bytes into chunks, for tests that only look at
// chunk contents.
std::vector<Chunk> Saved(TPngImage& png) {
    TMemoryStream out;
    png.SaveToStream(out);
    return ParseChunks(out.Bytes());
}

TEST(PngImage, Defaults) {
    TPngImage png;
    EXPECT_EQ(png.IDATSize, 32768);
    EXPECT_EQ(png.CompressionLevel, 1);
    EXPECT_EQ(png.FilterType, 1);
    EXPECT_EQ(png.BackgroundColor, -1);
    EXPECT_EQ(png.TransparentColor, -1);
    EXPECT_TRUE(png.SkipMacBinaryHeader);
    EXPECT_FALSE(png.Interlaced || png.Grayscale || png.HasAlpha);
    EXPECT_EQ(png.ExternalBitmap, nullptr);
    EXPECT_EQ(png.ExternalMaskBitmap, nullptr);
    EXPECT_TRUE(png.Bitmap().Empty());
    EXPECT_TRUE(png.MaskBitmap().Empty());
    EXPECT_TRUE(png.Empty());
    EXPECT_STREQ(png.ClassName(), "TPngImage");
}

TEST(PngImage, OtherPixelFormatsGoThroughTwentyFourBits) {
    // The sBIT column is what the saved file must hold: pf16bit and pf15bit give their own channel
    // depths even over a preset of 4s, while pfDevice writes sBIT only from a preset
    // SignificantBits.
    const struct {
        TPixelFormat format;
        int32_t presetBits;
        Bytes sbit;  // empty: no sBIT
    } cases[] = {
        {pf16bit, 0, {5, 6, 5}},
        {pf15bit, 0x04040404, {5, 5, 5}},
        {pfDevice, 0, {}},
        {pfDevice, 0x04040404, {4, 4, 4}},
    };
    for (const auto& c : cases) {
        auto source = MakeBitmap(3, 2, c.format,
                                 {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), clWhite, clBlack, RGB(8, 16, 24)});
        const std::vector<TColor> before = PixelColours(*source);
        TPngImage png;
        png.Assign(source.get());
        png.SignificantBits = c.presetBits;
        TMemoryStream out;
        png.SaveToStream(out);
        const std::vector<Chunk> chunks = ParseChunks(out.Bytes());
        // Byte 9 of the IHDR data is the colour type; 2 is RGB truecolour, so every format here is
        // saved as 24-bit colour.
        EXPECT_EQ(OnlyChunk(chunks, "IHDR")[9], 2) << c.format;
        if (c.sbit.empty())
            EXPECT_FALSE(HasChunk(chunks, "sBIT"));
        else
            EXPECT_EQ(OnlyChunk(chunks, "sBIT"), c.sbit) << c.format;
        const ReferenceImage image = DecodePngReference(out.Bytes());
        // Pixel i of the 3 x 2 image sits at x = i % 3, y = i / 3, so i = 4 is (1, 1), the black
        // pixel.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(RGB(image.R(i % 3, i / 3), image.G(i % 3, i / 3), image.B(i % 3, i / 3)), before[i]);
        // Neither the source nor the object's own copy changed.
        EXPECT_EQ(source->PixelFormat(), c.format);
        EXPECT_EQ(PixelColours(*source), before);
        EXPECT_EQ(png.Bitmap().PixelFormat(), c.format);
        // The save converts a temporary copy and leaves the preset SignificantBits as it was, even
        // where the file's sBIT differs from it.
        EXPECT_EQ(png.SignificantBits, c.presetBits);
    }
}

TEST(PngImage, BadIdatSizeRaisesBeforeAnyByteIsWritten) {
    auto source = MakeBitmap(1, 1, pf16bit, {clWhite});
    TPngImage png;
    png.Assign(source.get());
    // 255 is one below the lowest value the message allows (256); the check fires before progress
    // starts or any byte reaches the stream.
    png.IDATSize = 255;
    bool reported = false;
    png.OnProgress = [&](TGraphic&, TProgressStage, uint8_t, bool, const TRect&, const std::string&) {
        reported = true;
    };
    TMemoryStream out;
    try {
        png.SaveToStream(out);
        FAIL() << "IDATSize 255 accepted";
    } catch (const EInvalidGraphic& e) {  // EMOKPNG is one
        EXPECT_NE(dynamic_cast<const EMOKPNG*>(&e), nullptr);
        EXPECT_EQ(e.Message(), "Write PNG Param: Err IDAT Size(min:256  max:100000)");
    }
    EXPECT_TRUE(out.Bytes().empty());
    EXPECT_FALSE(reported);
    // The upper bound itself is accepted.
    png.IDATSize = 100000;
    EXPECT_NO_THROW(png.SaveToStream(out));
}

TEST(PngImage, MaskReachesTheWriterOnlyWithHasAlpha) {
    auto source = MakeBitmap(2, 1, pf24bit, {RGB(1, 2, 3), RGB(4, 5, 6)});
    auto ownMask = MakeBitmap(2, 1, pf8bit, {clBlack, clBlack});
    ownMask->ScanLine(0)[0] = 0;
    ownMask->ScanLine(0)[1] = 255;
    auto externalMask = MakeBitmap(2, 1, pf8bit, {clBlack, clBlack});
    externalMask->ScanLine(0)[0] = 55;
    externalMask->ScanLine(0)[1] = 100;

    TPngImage png;
    png.Assign(source.get());
    png.MaskBitmap().Assign(ownMask.get());
    // Without HasAlpha the own mask is ignored and the colour type stays 2, RGB without alpha.
    EXPECT_EQ(OnlyChunk(Saved(png), "IHDR")[9], 2);

    png.HasAlpha = true;
    TMemoryStream out;
    png.SaveToStream(out);
    ReferenceImage image = DecodePngReference(out.Bytes());
    // Alpha is 255 minus the mask byte: mask 0 gives 255 and mask 255 gives 0.
    EXPECT_EQ(image.A(0, 0), 255);
    EXPECT_EQ(image.A(1, 0), 0);

    // Once set, the external mask is used instead of the own one: 255 - 55 = 200 and 255 - 100 =
    // 155, while the colour channels stay as in the source.
    png.ExternalMaskBitmap = externalMask.get();
    out.Clear();
    png.SaveToStream(out);
    image = DecodePngReference(out.Bytes());
    EXPECT_EQ(image.A(0, 0), 200);
    EXPECT_EQ(image.A(1, 0), 155);
    EXPECT_EQ(image.R(1, 0), 4);
}

TEST(PngImage, ExternalBitmapIsDrawnAndSavedButNeverAssigned) {
    auto own = MakeBitmap(1, 1, pf24bit, {RGB(9, 9, 9)});
    auto external = MakeBitmap(2, 1, pf24bit, {RGB(200, 0, 0), RGB(0, 0, 200)});
    auto incoming = MakeBitmap(3, 3, pf24bit, std::vector<TColor>(9, RGB(1, 1, 1)));
    TPngImage png;
    png.Assign(own.get());
    png.ExternalBitmap = external.get();
    int changes = 0;
    png.OnChange = [&](TGraphic&) { ++changes; };

    // With ExternalBitmap set, Assign still fills the own bitmap (width 3) but fires no OnChange,
    // and Width and Height report the external 2 x 1 bitmap.
    png.Assign(incoming.get());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(png.Bitmap().Width(), 3);
    EXPECT_EQ(png.Width(), 2);
    EXPECT_EQ(png.Height(), 1);

    TBitmap copy;
    copy.Assign(&png);  // ends in AssignTo: the own bitmap
    EXPECT_EQ(copy.Width(), 3);

    TMemoryStream out;
    // Saving writes the external bitmap, not the own 3 x 3 one.
    png.SaveToStream(out);
    const ReferenceImage image = DecodePngReference(out.Bytes());
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.R(0, 0), 200);

    auto target = MakeBitmap(4, 2, pf24bit, std::vector<TColor>(8, clWhite));
    // StretchDraw scales the external 2 x 1 bitmap to 4 x 2, so target columns 0 and 1 come from
    // its red pixel and columns 2 and 3 from its blue one.
    target->Canvas().StretchDraw({0, 0, 4, 2}, png);
    EXPECT_EQ(target->Pixels(1, 1), RGB(200, 0, 0));
    EXPECT_EQ(target->Pixels(2, 0), RGB(0, 0, 200));
}

TEST(PngImage, AssignSignalsOnceAndTakesOverTransparency) {
    TPngImage png;
    int changes = 0;
    png.OnChange = [&](TGraphic&) { ++changes; };
    auto opaque = MakeBitmap(1, 1, pf24bit, {clWhite});
    // Each Assign fires OnChange once and marks the palette as modified.
    png.Assign(opaque.get());
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(png.Transparent());
    EXPECT_TRUE(png.PaletteModified);

    auto clear = MakeBitmap(1, 1, pf24bit, {clWhite});
    clear->SetTransparent(true);
    // Transparent() follows the assigned bitmap's flag, which the own bitmap also takes.
    png.Assign(clear.get());
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(png.Transparent());
    EXPECT_TRUE(png.Bitmap().Transparent());

    // Set from outside, the value goes down to the bitmap too.
    png.SetTransparent(false);
    EXPECT_EQ(changes, 3);
    EXPECT_FALSE(png.Bitmap().Transparent());
    // Setting the same value again fires no change.
    png.SetTransparent(false);
    EXPECT_EQ(changes, 3);
}

TEST(PngImage, ProgressIsLentToTheSourceOnlyForTheSave) {
    for (const TPixelFormat format : {pf24bit, pf16bit}) {
        auto source = MakeBitmap(2, 8, format, std::vector<TColor>(16, clWhite));
        bool ownCalled = false;
        source->OnProgress = [&](TGraphic&, TProgressStage, uint8_t, bool, const TRect&, const std::string&) {
            ownCalled = true;
        };
        TPngImage png;
        png.ExternalBitmap = source.get();
        std::vector<int> percents;
        const TGraphic* sender = nullptr;
        png.OnProgress = [&](TGraphic& s, TProgressStage, uint8_t percent, bool, const TRect&, const std::string&) {
            sender = &s;
            percents.push_back(percent);
        };
        TMemoryStream out;
        png.SaveToStream(out);
        // The percents are fixed for this 2 x 8 image whether the source is written as it is or
        // through a 24-bit copy, and the source's own handler never receives them.
        EXPECT_EQ(percents, (std::vector<int>{0, 29, 46, 81, 100}));
        EXPECT_FALSE(ownCalled);
        // A converted source reports as the temporary 24-bit copy and keeps
        // its own handler; a source written as it is loses its handler.
        EXPECT_EQ(sender == source.get(), format == pf24bit);
        EXPECT_EQ(static_cast<bool>(source->OnProgress), format != pf24bit);
    }
}

TEST(PngImage, FailedSaveLeavesNoHandlerBehind) {
    auto source = MakeBitmap(2, 2, pf24bit, std::vector<TColor>(4, clWhite));
    TPngImage png;
    png.ExternalBitmap = source.get();
    png.OnProgress = [](TGraphic&, TProgressStage, uint8_t, bool, const TRect&, const std::string&) {};
    TPointerStream readOnly(nullptr, 0);  // refuses every write
    // The write error propagates out of SaveToStream, and the handler lent to the external bitmap
    // is still taken away, leaving it empty.
    EXPECT_THROW(png.SaveToStream(readOnly), EWriteError);
    EXPECT_FALSE(source->OnProgress);
}

TEST(PngImage, ABitmapTakesOnlyTheImage) {
    auto source = MakeBitmap(2, 1, pf8bit, {clWhite, clBlack});
    TPngImage png;
    png.Assign(source.get());
    png.Comment = "kept";
    png.MaskBitmap().Assign(source.get());
    TBitmap target;
    // Assigning to a TBitmap copies the pixels and the 8-bit format only; Comment and the mask
    // stay on the TPngImage.
    target.Assign(&png);
    EXPECT_EQ(PixelColours(target), PixelColours(*source));
    EXPECT_EQ(target.PixelFormat(), pf8bit);
    EXPECT_EQ(png.Comment, "kept");
    EXPECT_FALSE(png.MaskBitmap().Empty());
}

TEST(PngImage, PicturesHoldingOneSavePng) {
    TempDir dir;
    auto source = MakeBitmap(2, 2, pf4bit, {clWhite, clBlack, clBlack, clWhite});
    auto png = std::make_unique<TPngImage>();
    png->Assign(source.get());
    TPicture picture;
    // The picture takes ownership of the TPngImage and saves through it, so the file decodes as
    // PNG; the 4-bit source's black and white pixels come back with red 0 and 255.
    picture.SetGraphic(std::move(png));
    picture.SaveToFile(dir.File("out.png"));
    const ReferenceImage image = DecodePngReferenceFile(dir.File("out.png"));
    EXPECT_EQ(image.R(1, 0), 0);
    EXPECT_EQ(image.R(1, 1), 255);
}

}  // namespace
