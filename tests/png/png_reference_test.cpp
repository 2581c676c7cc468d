// Every kind of file the writer makes must pass pngcheck and decode with
// libpng to exactly the source's pixels.
#include <gtest/gtest.h>

#include <sstream>

#include "png_image.h"
#include "reference_png.h"
#include "stream.h"
#include "test_support.h"

namespace {

// The same seed always gives the same bitmap, because the seed is stepped once per byte with a
// 32-bit linear congruential step that wraps. Each byte is i * 5 + y * 3 plus three noise bits
// taken from bits 16 to 18 of the seed, cut to 8 bits. For example, seed 1 steps to 1103527590,
// and 1103527590 >> 16 is 16838, whose low three bits are 6, so byte 0 of row 0 is 6.
std::unique_ptr<TBitmap> NoiseBitmap(int width, int height, TPixelFormat format, uint32_t seed) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(format);
    bitmap->SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        // The loop runs to Stride rather than to the pixel width, so any padding bytes at the end
        // of a row are filled as well.
        for (size_t i = 0; i < bitmap->Stride(); ++i) {
            seed = seed * 1103515245 + 12345;
            // Smooth with noise in the low bits, so the filters pick differently.
            row[i] = static_cast<uint8_t>(i * 5 + y * 3 + ((seed >> 16) & 7));
        }
    }
    return bitmap;
}

// One writer configuration to save and check. Tests fill it with positional braces in field order
// (name, format, size, interlaced, filter, level, grey, mask, entropy, strategy), so reordering
// the fields silently changes every case.
struct Variant {
    std::string name;
    TPixelFormat format;
    int width, height;
    bool interlaced = false;
    uint8_t filter = 1, level = 1;
    bool grey = false, mask = false;
    bool entropy = false;
    uint8_t strategy = kStrategyDefault;
};

// Every failure message carries this label, and Run keeps one per written file, so a failing file
// can be traced to its settings.
std::string Describe(const Variant& v) {
    std::ostringstream s;
    s << v.name << " pf" << v.format << " " << v.width << "x" << v.height << (v.interlaced ? " interlaced" : "")
      << " filter " << int(v.filter) << " level " << int(v.level) << (v.grey ? " grey" : "") << (v.mask ? " mask" : "")
      << (v.entropy ? " entropy" : "") << " strategy " << int(v.strategy);
    return s.str();
}

// What libpng must see at (x, y): palette colours, grey levels from the
// indices, alpha from the mask.
void ExpectPixels(const Variant& v, const TBitmap& source, const TBitmap* mask, const ReferenceImage& image) {
    // ASSERT leaves ExpectPixels at once on a size mismatch, before the pixel loop could index
    // past the decoded image.
    ASSERT_EQ(image.width, v.width) << Describe(v);
    ASSERT_EQ(image.height, v.height) << Describe(v);
    const int bits = source.Store().BitCount();
    int mismatches = 0;
    for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x) {
            uint8_t r, g, b, a = 255;
            // A grey file stores the index as a level scaled to 0-255: 255 / (2^bits - 1) is 255
            // for 1 bit, 17 for 4 bits and 1 for 8 bits. For example, 4-bit index 15 gives 15 * 17
            // = 255. Grey sources wider than 8 bits fall through to the colour path.
            if (v.grey && bits <= 8) {
                const uint32_t index = GetValue(source.Store().Row(y), x, bits);
                r = g = b = static_cast<uint8_t>(index * (255 / ((1u << bits) - 1)));
            } else {
                const TColor colour = source.Pixels(x, y);
                r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
            }
            // The mask is 8-bit, so column x is its byte x, and libpng's alpha must be 255 minus
            // that byte.
            if (mask) a = static_cast<uint8_t>(255 - mask->ConstScanLine(y)[x]);
            if (image.R(x, y) != r || image.G(x, y) != g || image.B(x, y) != b || image.A(x, y) != a) {
                // Counting goes on past the third mismatch, but only the first three are reported,
                // to keep the log readable.
                if (++mismatches <= 3)
                    ADD_FAILURE() << Describe(v) << " pixel " << x << "," << y << ": " << int(image.R(x, y)) << " "
                                  << int(image.G(x, y)) << " " << int(image.B(x, y)) << " " << int(image.A(x, y))
                                  << " instead of " << int(r) << " " << int(g) << " " << int(b) << " " << int(a);
            }
        }
}

// Writes each variant to a numbered file in one temporary directory and checks its pixels against
// libpng at once. CheckAll then runs pngcheck once over all the files, so it belongs after the Run
// calls.
class ReferenceCheck {
public:
    void Run(const Variant& v) {
        // Seeding with the file count plus one gives each run in a check a different picture.
        auto source = NoiseBitmap(v.width, v.height, v.format, static_cast<uint32_t>(files_.size() + 1));
        std::unique_ptr<TBitmap> mask;
        TPngImage png;
        png.Assign(source.get());
        png.Interlaced = v.interlaced;
        png.FilterType = v.filter;
        png.CompressionLevel = v.level;
        png.Grayscale = v.grey;
        png.EntropyScore = v.entropy;
        png.Strategy = v.strategy;
        if (v.mask) {
            // Every mask uses seed 99, so masks of the same size are identical across runs.
            mask = NoiseBitmap(v.width, v.height, pf8bit, 99);
            png.MaskBitmap().Assign(mask.get());
            png.HasAlpha = true;
        }
        TMemoryStream out;
        png.SaveToStream(out);
        // The file is named by the count before push_back, so files are 0.png, 1.png and so on,
        // and files_ and names_ share indices.
        const std::string path = dir_.File(std::to_string(files_.size()) + ".png");
        const std::vector<uint8_t> written = out.TakeBytes();
        WriteBytes(path, written);
        files_.push_back(path);
        names_.push_back(Describe(v));
        // A palette image takes no mask; neither does 1- or 4-bit grey.
        const bool palette = v.format == pf1bit || v.format == pf4bit || v.format == pf8bit;
        // Alpha is expected only when a mask was given and the file can carry it: any non-palette
        // format, or 8-bit grey. Palette output and 1- or 4-bit grey must decode as fully opaque.
        const bool alpha = v.mask && (!palette || (v.grey && v.format == pf8bit));
        // A throwing decode becomes one failure for this variant instead of ending the test, so
        // the remaining variants still run.
        try {
            ExpectPixels(v, *source, alpha ? mask.get() : nullptr, DecodePngReference(written));
        } catch (const std::exception& e) {
            ADD_FAILURE() << Describe(v) << ": " << e.what();
        }
    }

    // One pngcheck run over every file written.
    void CheckAll() {
        // -q keeps pngcheck to its error lines; on failure its output is printed next to the exit
        // code.
        std::vector<std::string> argv = {"pngcheck", "-q"};
        argv.insert(argv.end(), files_.begin(), files_.end());
        const CommandResult result = RunCommand(argv);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        // Fails the check if Run was never called, since pngcheck would then have had no files to
        // look at.
        ASSERT_FALSE(files_.empty());
    }

private:
    TempDir dir_;
    std::vector<std::string> files_;
    std::vector<std::string> names_;
};

const TPixelFormat kAllFormats[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfDevice};

// Runs 8 formats x 2 interlace modes x 6 filter options x 4 levels, 384 files of 29 x 11.
TEST(PngReference, EveryFormatFilterLevelAndInterlace) {
    ReferenceCheck check;
    for (const TPixelFormat format : kAllFormats)
        for (const bool interlaced : {false, true})
            for (uint8_t filter = 0; filter <= 5; ++filter)
                for (uint8_t level = 0; level <= 3; ++level)
                    check.Run({"matrix", format, 29, 11, interlaced, filter, level});
    check.CheckAll();
}

// Runs 8 x 2 x 6 strategies x 3 levels = 288 files with filter 0 and the entropy score on, then
// five wide images.
TEST(PngReference, EntropyChoiceAndEveryStrategy) {
    ReferenceCheck check;
    for (const TPixelFormat format : kAllFormats)
        for (const bool interlaced : {false, true})
            for (uint8_t strategy = 0; strategy <= 5; ++strategy)  // 5: unknown, as the default
                for (const uint8_t level : {0, 1, 2})
                    check.Run({"strategy", format, 29, 11, interlaced, 0, level, false, false, true, strategy});
    // Wide enough that the content is judged on bands of rows, alpha included.
    for (const bool interlaced : {false, true})
        for (const bool mask : {false, true})
            check.Run({"bands", pf32bit, 2000, 100, interlaced, 0, 1, false, mask, true, kStrategyByContent});
    // 8-bit grey with a mask is the one palette-format case that keeps alpha (see Run).
    check.Run({"bands grey", pf8bit, 5000, 100, false, 0, 1, true, true, true, kStrategyByContent});
    check.CheckAll();
}

// Every width and height from 1 to 10 in four formats, 400 interlaced files, so interlace passes
// with no pixels at all are covered.
TEST(PngReference, SmallSizesCoverEveryPassShape) {
    ReferenceCheck check;
    for (const TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf24bit})
        for (int width = 1; width <= 10; ++width)
            for (int height = 1; height <= 10; ++height)
                check.Run({"small", format, width, height, true, 0});
    check.CheckAll();
}

// For each interlace mode and filter: three palette formats each as plain grey, grey with mask and
// palette with mask, plus four masked truecolour formats, 78 files in all.
TEST(PngReference, GreyAndAlpha) {
    ReferenceCheck check;
    for (const bool interlaced : {false, true})
        for (const uint8_t filter : {0, 1, 5}) {
            for (const TPixelFormat format : {pf1bit, pf4bit, pf8bit}) {
                check.Run({"grey", format, 19, 7, interlaced, filter, 1, true});
                check.Run({"grey with mask", format, 19, 7, interlaced, filter, 1, true, true});
                check.Run({"palette with mask", format, 19, 7, interlaced, filter, 1, false, true});
            }
            for (const TPixelFormat format : {pf16bit, pf24bit, pf32bit, pfDevice})
                check.Run({"alpha", format, 19, 7, interlaced, filter, 1, false, true});
        }
    check.CheckAll();
}

// libpng finds the colour profile and the EXIF data the writer was given,
// for the colour types a profile of red, green and blue fits.
TEST(PngReference, ColourProfileAndExifAsLibpngReadsThem) {
    // Reads the profile from a fixed system path, so the test needs that file to be installed.
    const std::vector<uint8_t> profile = ReadBytes("/usr/share/color/icc/sRGB.icc");
    const std::vector<uint8_t> exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
    for (const TPixelFormat format : {pf8bit, pf24bit}) {
        SCOPED_TRACE(format);
        TPngImage image;
        image.Assign(NoiseBitmap(5, 3, format, 7).get());
        image.Icc = profile;
        image.Exif = exif;
        TMemoryStream out;
        image.SaveToStream(out);
        const std::vector<uint8_t> file = out.TakeBytes();

        // libpng must hand back the profile and the EXIF block byte for byte as they were given.
        const ReferenceMetadata metadata = ReadPngMetadataReference(file);
        EXPECT_EQ(metadata.icc, profile);
        EXPECT_EQ(metadata.exif, exif);
        TempDir dir;
        WriteBytes(dir.File("profiled.png"), file);
        // Each format writes to its own temporary directory and is checked by pngcheck on its own.
        EXPECT_EQ(RunCommand({"pngcheck", "-q", dir.File("profiled.png")}).exitCode, 0);
    }
}

}  // namespace
