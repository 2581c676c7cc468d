// What the writer saves, the reader gives back: every pixel format, as
// palette or grey, with or without a mask, interlaced or not, under every
// filter policy.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "png_image.h"
#include "test_support.h"

namespace {

// Raw stored values of every pixel, row by row.
std::vector<uint32_t> Values(const TBitmap& bitmap) {
    // Uses the raw value at the store's bit count rather than the colour, so palette sources
    // compare by index, with no palette lookup.
    std::vector<uint32_t> values;
    const TPixelStore& s = bitmap.Store();
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x)
            values.push_back(GetValue(s.Row(y), x, s.BitCount()));
    return values;
}

// mt19937 with a fixed seed makes the picture reproducible. Colours are random 24-bit values, and
// for palette formats the indices are then overwritten at random.
std::unique_ptr<TBitmap> Picture(int width, int height, TPixelFormat format, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<TColor> colours;
    for (int i = 0; i < width * height; ++i)
        colours.push_back(static_cast<TColor>(random() & 0xFFFFFF));
    auto bitmap = MakeBitmap(width, height, format, colours);
    if (format == pf1bit || format == pf4bit || format == pf8bit) {
        // Indices spread over the whole palette, whatever colours it holds.
        TPixelStore& store = bitmap->MutableStore();
        // Picks indices below both the palette size and 2^bits. For example, a 4-bit store with a
        // 256-entry palette draws from min(256, 16) = 16 entries.
        const uint32_t entries =
            std::min<uint32_t>(static_cast<uint32_t>(store.Palette().size()), 1u << store.BitCount());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                SetValue(store.Row(y), x, store.BitCount(), random() % entries);
    }
    return bitmap;
}

// Level i * 37 % 256: 37 is odd, so the first 256 pixels all get different levels, and the 143
// pixels of a 13 x 11 mask are all distinct. For example, pixel 1 is 37 and pixel 7 is 259 % 256 =
// 3.
std::unique_ptr<TBitmap> Mask(int width, int height) {
    std::vector<TColor> levels;
    for (int i = 0; i < width * height; ++i) {
        const int v = i * 37 % 256;
        levels.push_back(RGB(v, v, v));
    }
    auto mask = MakeBitmap(width, height, pf8bit, levels);
    // An identity grey ramp makes index v mean grey v, so the mask's stored values equal its
    // levels.
    TColorTable ramp;
    for (int v = 0; v < 256; ++v)
        ramp.push_back({static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
    mask->SetPalette(ramp);
    return mask;
}

}  // namespace

// Each kind gives the source format, grey output, mask, and the format the reader must produce.
// 32-bit sources must come back as 24-bit.
TEST(PngRoundTrip, EveryFormatFilterAndInterlace) {
    struct Kind {
        TPixelFormat format;
        bool grey;
        bool mask;
        TPixelFormat loaded;
    };
    const Kind kinds[] = {
        {pf1bit, false, false, pf1bit},  {pf4bit, false, false, pf4bit},   {pf8bit, false, false, pf8bit},
        {pf1bit, true, false, pf1bit},   {pf4bit, true, false, pf4bit},    {pf8bit, true, false, pf8bit},
        {pf8bit, true, true, pf8bit},    {pf24bit, false, false, pf24bit}, {pf32bit, false, false, pf24bit},
        {pf24bit, false, true, pf24bit}, {pf32bit, false, true, pf24bit},
    };
    const int width = 13, height = 11;
    // Pre-incremented for each of the 11 x 2 x 6 = 132 cases, so every case saves a different
    // picture.
    uint32_t seed = 1;
    for (const Kind& kind : kinds) {
        for (bool interlaced : {false, true}) {
            for (uint8_t filter = 0; filter <= 5; ++filter) {
                SCOPED_TRACE(testing::Message()
                             << "format " << kind.format << (kind.grey ? " grey" : "") << (kind.mask ? " mask" : "")
                             << (interlaced ? " interlaced" : "") << " filter " << int{filter});
                const auto source = Picture(width, height, kind.format, ++seed);
                // The mask is built even when the kind does not use it.
                const auto mask = Mask(width, height);
                TPngImage out;
                out.Assign(source.get());
                out.Grayscale = kind.grey;
                out.Interlaced = interlaced;
                out.FilterType = filter;
                if (kind.mask) {
                    out.HasAlpha = true;
                    out.MaskBitmap().Assign(mask.get());
                }
                TMemoryStream stream;
                out.SaveToStream(stream);

                TPngImage in;
                // Rewinds after saving; otherwise the load would start at the end of the data.
                stream.SetPosition(0);
                in.LoadFromStream(stream);
                // The reader must stop exactly at the end of the file, neither short of it nor
                // past it.
                EXPECT_EQ(stream.Position(), static_cast<int64_t>(stream.Bytes().size()));
                EXPECT_EQ(in.Bitmap().PixelFormat(), kind.loaded);
                EXPECT_EQ(in.Interlaced, interlaced);
                EXPECT_EQ(in.Grayscale, kind.grey);
                // A grey load is compared by stored value, because the file holds the index as the
                // grey level, not the palette colour.
                if (kind.grey) {
                    // Grey files carry the index as the grey level.
                    EXPECT_EQ(Values(in.Bitmap()), Values(*source));
                } else {
                    EXPECT_EQ(PixelColours(in.Bitmap()), PixelColours(*source));
                }
                // ASSERT stops this iteration when HasAlpha differs, before the mask comparison
                // runs.
                ASSERT_EQ(in.HasAlpha, kind.mask);
                if (kind.mask) {
                    EXPECT_EQ(Values(in.MaskBitmap()), Values(*mask));
                }
            }
        }
    }
}

TEST(PngRoundTrip, OptionsComeBack) {
    const auto source = Picture(5, 4, pf8bit, 99);
    TPngImage out;
    out.Assign(source.get());
    out.Comment = "abc";
    out.Gamma = 0.45455;
    // Entry 3's colour, so the background must map back to an existing palette colour.
    out.BackgroundColor = source->Palette()[3].Color();
    out.ResolutionUnit = 1;
    out.ResolutionX = 2835;
    out.ResolutionY = 3779;
    out.SignificantBits = 0x050505;
    TMemoryStream stream;
    out.SaveToStream(stream);
    TPngImage in;
    stream.SetPosition(0);
    in.LoadFromStream(stream);
    // The loaded comment comes back as the keyword and text, each followed by CRLF, not as the
    // bare text that was set.
    EXPECT_EQ(in.Comment, "Comment\r\nabc\r\n");
    EXPECT_DOUBLE_EQ(in.Gamma, 0.45455);
    EXPECT_EQ(in.BackgroundColor, out.BackgroundColor);
    EXPECT_EQ(in.ResolutionX, 2835);
    EXPECT_EQ(in.ResolutionY, 3779);
    EXPECT_EQ(in.ResolutionUnit, 1);
    EXPECT_EQ(in.SignificantBits, 0x050505);
    // An 8-bit palette source reports 8 bits per pixel after loading.
    EXPECT_EQ(in.BitsPerPixel, 8);
}

TEST(PngRoundTrip, TransparentPaletteEntryAndEmptyImage) {
    auto source = Picture(6, 3, pf8bit, 5);
    source->SetTransparent(true);
    // Entry 7's colour is given as a colour value; the writer must find the entry that holds it.
    source->SetTransparentColor(source->Palette()[7].Color());
    TPngImage out;
    out.Assign(source.get());
    TMemoryStream stream;
    out.SaveToStream(stream);
    TPngImage in;
    stream.SetPosition(0);
    in.LoadFromStream(stream);
    EXPECT_TRUE(in.Bitmap().Transparent());
    // After loading, the transparent colour is in entry form: flag 0x01 in the top byte and entry
    // number 7 in the low bits. The mask 0x01FFFFFF keeps only the flag and the low 24 bits.
    EXPECT_EQ(in.Bitmap().TransparentColor() & 0x01FFFFFF, 0x01000007);
    EXPECT_EQ(in.TransparentColor, source->Palette()[7].Color());
    // Saved again, the same entry is the transparent one.
    TMemoryStream again;
    in.SaveToStream(again);
    // The second save, from the loaded image's entry-form key, must match the first save byte for
    // byte.
    EXPECT_EQ(again.TakeBytes(), stream.TakeBytes());

    // An empty bitmap is saved as a 0 x 0 image, and loads as one.
    TPngImage empty;
    TMemoryStream nothing;
    // Only the pixel format is set; the size is left as it is.
    empty.Bitmap().SetPixelFormat(pf24bit);
    empty.SaveToStream(nothing);
    TPngImage back;
    nothing.SetPosition(0);
    back.LoadFromStream(nothing);
    EXPECT_TRUE(back.Empty());
    // Even with no pixels, the reader consumes the whole file.
    EXPECT_EQ(nothing.Position(), static_cast<int64_t>(nothing.Bytes().size()));
}

// A 0 x 9 image must keep its 9 rows through a save and load, interlaced or not, in a palette
// format and in truecolour.
TEST(PngRoundTrip, ZeroWidthImageKeepsItsHeight) {
    for (const bool interlaced : {false, true})
        for (const TPixelFormat format : {pf1bit, pf24bit}) {
            SCOPED_TRACE(testing::Message() << "interlaced " << interlaced << ", format " << format);
            TBitmap source;
            source.SetPixelFormat(format);
            source.SetSize(0, 9);
            TPngImage out;
            out.Interlaced = interlaced;
            out.Assign(&source);
            TMemoryStream stream;
            out.SaveToStream(stream);
            TPngImage in;
            stream.SetPosition(0);
            in.LoadFromStream(stream);
            EXPECT_EQ(in.Bitmap().Width(), 0);
            EXPECT_EQ(in.Bitmap().Height(), 9);
            EXPECT_EQ(in.Interlaced, interlaced);
            EXPECT_EQ(stream.Position(), static_cast<int64_t>(stream.Bytes().size()));
        }
}

// The same XOR handler encodes and decodes, and XOR with 0x5A twice restores each byte. Filter
// options 1 and 2 are the ones under test.
TEST(PngRoundTrip, RowTransformUnderNoneAndSub) {
    // A byte-changing transform reads back under the filters that don't look
    // at the row above (the reader keeps the transformed row as the previous one).
    for (uint8_t filter : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "filter " << int{filter});
        const auto source = Picture(7, 5, pf24bit, 3);
        TPngImage out;
        out.Assign(source.get());
        out.FilterType = filter;
        // From a string, not the literal: GCC 12 at -O3 warns wrongly
        // (-Wrestrict) on assigning this literal here.
        out.RowKey = std::string("k");
        // count is the number of bytes in the row; every byte is flipped in place.
        out.OnEncodeRow = [](TCodecStream&, uint8_t* row, int32_t count, int32_t, const std::string&) {
            for (int i = 0; i < count; ++i)
                row[i] ^= 0x5A;
        };
        TMemoryStream stream;
        out.SaveToStream(stream);
        TPngImage in;
        // The decoder gets the same key; the writer tests show that a handler without a key
        // transforms nothing.
        in.RowKey = out.RowKey;
        in.OnDecodeRow = out.OnEncodeRow;
        stream.SetPosition(0);
        in.LoadFromStream(stream);
        EXPECT_EQ(PixelColours(in.Bitmap()), PixelColours(*source));
    }
}
