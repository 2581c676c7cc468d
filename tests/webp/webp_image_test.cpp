// The WebP codec against libwebp's own tools: files cwebp writes open as
// dwebp decodes them, ours are what cwebp writes and dwebp reads, and what
// dwebp refuses we refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bitmap.h"
#include "pixel_limit.h"
#include "stream.h"
#include "test_support.h"
#include "webp_image.h"

namespace {

// dwebp's decoding of a file; nothing when it refuses the file.
std::optional<Pnm> Dwebp(const std::string& path) {
    // Its complaints about the files it refuses are no news here.
    const CommandResult result = RunCommand({"sh", "-c", "exec dwebp -quiet \"$1\" -ppm -o - 2>/dev/null", "sh", path});
    if (result.exitCode != 0) return std::nullopt;
    return ParsePnm(result.output);
}

// A nonzero exit is taken as refusal; otherwise the PPM that dwebp wrote to standard output is
// parsed. Its complaints on standard error are discarded by the shell command above.
std::vector<uint8_t> Encode(const TBitmap& image, int quality) {
    TMemoryStream out;
    EncodeWebp(image, out, quality);
    const auto bytes = out.Bytes();
    return {bytes.begin(), bytes.end()};
}

// Decodes the bytes through a stream over them. Exceptions from the codec reach the caller;
// DecodeFailure below turns the EInvalidGraphic ones into their message.
void DecodeBytes(TBitmap& target, const std::vector<uint8_t>& bytes, const TReadLimits& limits = {}) {
    TPointerStream stream(bytes.data(), bytes.size());
    DecodeWebpInto(target, stream, limits);
}

// Decodes a file from disk with default limits. A failure throws before any bitmap is returned.
std::unique_ptr<TBitmap> DecodeFile(const std::string& path) {
    TFileStream file(path);
    auto bitmap = std::make_unique<TBitmap>();
    DecodeWebpInto(*bitmap, file, TReadLimits{});
    return bitmap;
}

// A piece of a real photo, as the PPM file cwebp reads and as a bitmap.
struct TPhoto {
    // The cropped PPM on disk, which is the input given to cwebp.
    std::string ppm;
    // The same pixels parsed back from that PPM into a 24-bit bitmap, so lossless results can be
    // compared against them exactly.
    std::unique_ptr<TBitmap> bitmap;
};

// Crops a 160 x 96 piece at 300,180 from a test photo with ImageMagick; +repage drops the crop's
// page offset. A failed convert is recorded as a test failure, but the function goes on.
TPhoto PhotoPiece(const TempDir& dir) {
    const std::string ppm = dir.File("photo.ppm");
    EXPECT_EQ(RunCommand({"convert", TestData("real/kodim23.png"), "-crop", "160x96+300+180", "+repage", ppm}).exitCode,
              0);
    const std::vector<uint8_t> bytes = ReadBytes(ppm);
    const Pnm pnm = ParsePnm(std::string(bytes.begin(), bytes.end()));
    return {ppm, MakeBitmap(pnm.width, pnm.height, pf24bit, PnmColours(pnm))};
}

// Inserts around the given options; e.g. {"-q","80"} becomes cwebp -quiet -q 80 <input> -o
// <dir>/<name>. A nonzero exit is a non-fatal failure labelled with the name, and the path is
// returned either way.
std::string Cwebp(const TempDir& dir, const std::string& input, std::vector<std::string> options,
                  const std::string& name) {
    const std::string output = dir.File(name);
    options.insert(options.begin(), {"cwebp", "-quiet"});
    options.insert(options.end(), {input, "-o", output});
    EXPECT_EQ(RunCommand(options).exitCode, 0) << name;
    return output;
}

// The message of the codec's failure; empty when it decodes.
std::string DecodeFailure(TBitmap& target, const std::vector<uint8_t>& bytes, const TReadLimits& limits = {}) {
    // Only EInvalidGraphic is caught, and EWebP derives from it. Anything else, such as
    // EOutOfResources, escapes and fails the test.
    try {
        DecodeBytes(target, bytes, limits);
    } catch (const EInvalidGraphic& e) {
        return e.Message();
    }
    return "";
}

// Mean squared error over the three colour bytes of every TColor, then 10 log10(255² / MSE). For
// example, an MSE of 65.025 gives 10 log10(1000) = 30 dB. Identical inputs give an infinite
// result, and b must hold at least as many entries as a.
double Psnr(const std::vector<TColor>& a, const std::vector<TColor>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (const int shift : {0, 8, 16}) {
            const double d = double(a[i] >> shift & 0xFF) - double(b[i] >> shift & 0xFF);
            sum += d * d;
        }
    return 10 * std::log10(255.0 * 255.0 / (sum / double(3 * a.size())));
}

// A lossless file of `colour` whose header says width x height: libwebp
// decodes such a file of any size from the same few bytes.
std::vector<uint8_t> SolidFileClaiming(const TempDir& dir, int width, int height) {
    // The colour is fixed at #3366cc; the limit test checks it at the far corner of a picture
    // enlarged only in its header.
    const std::string png = dir.File("solid.png");
    EXPECT_EQ(RunCommand({"convert", "-size", "16x16", "xc:#3366cc", png}).exitCode, 0);
    std::vector<uint8_t> bytes = ReadBytes(Cwebp(dir, png, {"-lossless"}, "solid.webp"));
    // Bytes 12 to 15 name the image chunk, and VP8L is the lossless one. The size check covers the
    // bytes 21 to 24 patched next.
    EXPECT_TRUE(bytes.size() > 25 && std::string(bytes.begin() + 12, bytes.begin() + 16) == "VP8L");
    // After the signature byte: 14 bits of width - 1, 14 of height - 1.
    uint32_t bits = bytes[21] | bytes[22] << 8 | bytes[23] << 16 | uint32_t{bytes[24]} << 24;
    // Keeps the top four bits as cwebp wrote them and replaces the low 28. For 3000 x 2000, 2999
    // goes in bits 0 to 13 and 1999 in bits 14 to 27.
    bits = (bits & ~((uint32_t{1} << 28) - 1)) | uint32_t(width - 1) | uint32_t(height - 1) << 14;
    // Writes the word back little-endian; the file's length, and so its RIFF size, is unchanged.
    for (int i = 0; i < 4; ++i)
        bytes[21 + i] = static_cast<uint8_t>(bits >> (8 * i));
    return bytes;
}

// ---------------------------------------------------------------- loading

TEST(WebPLoad, FilesCwebpWritesDecodeAsDwebpDecodesThem) {
    TempDir dir;
    const TPhoto photo = PhotoPiece(dir);
    // Each case gives cwebp options and says whether the file must reproduce the source exactly.
    // -z 9 is a lossless preset, hence true.
    const struct {
        const char* name;
        std::vector<std::string> options;
        bool lossless;
    } cases[] = {
        {"lossless", {"-lossless"}, true},
        {"lossless at most effort", {"-z", "9"}, true},
        {"lossy", {"-q", "80"}, false},
        {"lossy, sharp colours, no filter", {"-q", "30", "-sharp_yuv", "-f", "0"}, false},
        {"lossy, with EXIF kept", {"-q", "60", "-metadata", "all"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes the same name, replacing the previous case's file.
        const std::string file = Cwebp(dir, photo.ppm, c.options, "photo.webp");
        const std::unique_ptr<TBitmap> ours = DecodeFile(file);
        // The source is opaque, and the decoder picks 32 bits only when the file has alpha.
        EXPECT_EQ(ours->PixelFormat(), pf24bit);
        const std::optional<Pnm> reference = Dwebp(file);
        // An ASSERT failing inside the loop leaves the whole test, so later cases do not run.
        ASSERT_TRUE(reference);
        EXPECT_TRUE(PixelColours(*ours) == PnmColours(*reference)) << "pixels differ from dwebp's";
        if (c.lossless) {
            EXPECT_TRUE(PixelColours(*ours) == PixelColours(*photo.bitmap)) << "not the source's pixels";
        }
    }
}

// What has alpha is laid over white, as the window shows every picture: as
// ImageMagick removes alpha over white (its rounding differs by up to 1).
TEST(WebPLoad, TransparentPicturesAreLaidOverWhite) {
    TempDir dir;
    // 32 x 32, every alpha from opaque to clear.
    const std::string rgba = TestData("pngsuite/basn6a08.png");
    // -exact keeps the colours under clear pixels in the lossless file; the lossy file is encoded
    // by cwebp's default rules.
    for (const auto& options :
         {std::vector<std::string>{"-lossless", "-exact"}, std::vector<std::string>{"-q", "90"}}) {
        SCOPED_TRACE(options[0]);
        const std::string file = Cwebp(dir, rgba, options, "alpha.webp");
        const std::unique_ptr<TBitmap> ours = DecodeFile(file);
        EXPECT_EQ(ours->PixelFormat(), pf32bit);
        const std::vector<TColor> expected =
            PnmColours(ConvertToPnm({file, "-background", "white", "-alpha", "remove", "-alpha", "off"}));
        const std::vector<TColor> shown = PixelColours(*ours);
        ASSERT_EQ(shown.size(), expected.size());
        // The largest difference of any channel of any pixel. For example, our 200 against
        // ImageMagick's 201 gives 1, which passes.
        int worst = 0;
        for (size_t i = 0; i < shown.size(); ++i)
            for (const int shift : {0, 8, 16})
                worst = std::max(worst, std::abs(int(shown[i] >> shift & 0xFF) - int(expected[i] >> shift & 0xFF)));
        EXPECT_LE(worst, 1);
        // The unused byte of each pixel is zero, as in every 32-bit image.
        for (int y = 0; y < ours->Height(); ++y)
            for (int x = 0; x < ours->Width(); ++x)
                ASSERT_EQ(ours->ConstScanLine(y)[4 * x + 3], 0) << x << "," << y;
    }
}

// Cut, damaged and foreign files fail as dwebp fails them, with the reason
// as libwebp gives it, and leave the target as it was.
TEST(WebPLoad, DamagedFilesAreRefusedWhereDwebpRefusesThem) {
    TempDir dir;
    const TPhoto photo = PhotoPiece(dir);
    const std::vector<uint8_t> lossless = ReadBytes(Cwebp(dir, photo.ppm, {"-lossless"}, "l.webp"));
    const std::vector<uint8_t> lossy = ReadBytes(Cwebp(dir, photo.ppm, {"-q", "80"}, "q.webp"));
    // Keeps only the first size bytes; the size must not exceed the file's length.
    const auto cut = [](const std::vector<uint8_t>& bytes, size_t size) {
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size));
    };
    // Takes the bytes by value and overwrites text at offset at, so the source file stays intact
    // for the other cases.
    const auto with = [](std::vector<uint8_t> bytes, size_t at, const std::string& text) {
        std::copy(text.begin(), text.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
        return bytes;
    };
    const std::string cutShort = msg::WebPCutShort, invalid = msg::WebPInvalid;
    // A file cut inside its RIFF, size, WEBP opening is "cut short". Bytes that break that opening
    // are invalid; e.g. the 10-byte RIFF whose bytes 8 and 9 read AV rather than WE.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
    } cases[] = {
        {"RIFF only", cut(lossless, 4), cutShort},
        {"up to the chunk's size", cut(lossless, 16), cutShort},
        {"lossless header only", cut(lossless, 30), cutShort},
        {"lossless, half", cut(lossless, lossless.size() / 2), cutShort},
        {"lossless, the last byte missing", cut(lossless, lossless.size() - 1), cutShort},
        {"lossy header only", cut(lossy, 40), cutShort},
        {"lossy, half", cut(lossy, lossy.size() / 2), cutShort},
        {"not RIFF", with(lossless, 0, "RIFX"), invalid},
        {"not WEBP", with(lossless, 8, "WAVE"), invalid},
        {"unknown image chunk", with(lossless, 12, "VP9L"), invalid},
        {"lossless signature wrong", with(lossless, 20, "\x2e"), invalid},
        {"lossless version 1", with(lossless, 24, std::string(1, char(lossless[24] | 0x20))), invalid},
        {"lossy frame tag wrong", with(lossy, 23, "\x9d\x01\x2b"), invalid},
        {"a PNG file", ReadBytes(TestData("pngsuite/basn2c08.png")), invalid},
        {"a short text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'e', 'b', 'p'}, invalid},
        {"RIFF of another kind, cut", {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'A', 'V'}, invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("damaged.webp");
        WriteBytes(path, c.bytes);
        // Each case is first confirmed as refused by dwebp, so these expectations follow libwebp.
        EXPECT_FALSE(Dwebp(path)) << "dwebp decodes it";
        auto target = MakeBitmap(1, 1, pf24bit, {clWhite});
        EXPECT_EQ(DecodeFailure(*target, c.bytes), c.message);
        // A width still 1 shows the failed decode left the 1 x 1 target as it was.
        EXPECT_EQ(target->Width(), 1);
    }
}

TEST(WebPLoad, AnimationsAreRefused) {
    TempDir dir;
    const std::string file = dir.File("animation.webp");
    // img2webp joins two PNGs into a two-frame animation, which the codec refuses from its header.
    ASSERT_EQ(RunCommand({"img2webp", "-lossless", TestData("pngsuite/basn2c08.png"), TestData("pngsuite/basn0g08.png"),
                          "-o", file})
                  .exitCode,
              0);
    EXPECT_FALSE(Dwebp(file));
    TBitmap target;
    EXPECT_EQ(DecodeFailure(target, ReadBytes(file)), msg::WebPAnimated);
    EXPECT_TRUE(target.Empty());
}

// A file of a few dozen bytes can hold a picture of any size WebP allows;
// only the limit keeps its pixels from being made, and it is asked before
// anything is allocated.
TEST(WebPLoad, APictureBeyondTheLimitIsRefusedBeforeDecoding) {
    TempDir dir;
    // The file itself stays at cwebp's size for 16 x 16, yet claims 3000 x 2000 = 6,000,000
    // pixels.
    const std::vector<uint8_t> file = SolidFileClaiming(dir, 3000, 2000);
    TBitmap target;
    // A limit of 5999999 is one pixel short of the claim, so refusal is tested right at the
    // boundary; 6000000 passes below.
    EXPECT_EQ(DecodeFailure(target, file, TReadLimits{5999999}),
              "画像が大きすぎます (3000×2000 画素、上限 5999999 画素)。PELKO_MAX_PIXELS で上限を変えられます");
    EXPECT_TRUE(target.Empty());
    ASSERT_EQ(DecodeFailure(target, file, TReadLimits{6000000}), "");
    EXPECT_EQ(target.Width(), 3000);
    // The far corner still holds the solid colour, so the whole claimed area was really decoded.
    EXPECT_EQ(target.Pixels(2999, 1999), RGB(0x33, 0x66, 0xCC));

    // The recorded file claims the most WebP holds.
    const std::vector<uint8_t> recorded = ReadBytes(std::string(PELKO_REGRESSIONS) + "/webp_claims_16383x16383.webp");
    EXPECT_LT(recorded.size(), 50u);
    // The test expects kDefaultMaxReadPixels to be below 16383 x 16383 = 268,402,689.
    EXPECT_EQ(DecodeFailure(target, recorded), "画像が大きすぎます (16383×16383 画素、上限 " +
                                                   std::to_string(kDefaultMaxReadPixels) +
                                                   " 画素)。PELKO_MAX_PIXELS で上限を変えられます");
}

// A stream is read from its position to its end, in place where it lies in
// memory; nothing left in it is no picture.
TEST(WebPLoad, ReadsTheRestOfTheStream) {
    TempDir dir;
    // Four bytes of junk precede the file, so only a read from position 4 finds a picture.
    std::vector<uint8_t> bytes = {'j', 'u', 'n', 'k'};
    const std::vector<uint8_t> file = SolidFileClaiming(dir, 5, 3);
    bytes.insert(bytes.end(), file.begin(), file.end());
    for (const bool inMemory : {true, false}) {
        SCOPED_TRACE(inMemory ? "memory" : "file");
        WriteBytes(dir.File("prefixed"), bytes);
        TMemoryStream memory(bytes);
        TFileStream onDisk(dir.File("prefixed"));
        // The same bytes are read both through a memory stream and from disk.
        TStream& stream = inMemory ? static_cast<TStream&>(memory) : onDisk;
        stream.SetPosition(4);
        TBitmap target;
        DecodeWebpInto(target, stream, TReadLimits{});
        EXPECT_EQ(target.Width(), 5);
        // Both ways consume everything from position 4 to the end.
        EXPECT_EQ(stream.Position(), static_cast<int64_t>(bytes.size()));
        // With nothing left after the first decode, the second reads zero bytes and so makes an
        // empty image.
        DecodeWebpInto(target, stream, TReadLimits{});
        EXPECT_TRUE(target.Empty());
    }
}

// ---------------------------------------------------------------- saving

TEST(WebPSave, QualitiesWriteWhatCwebpWritesAndDwebpReads) {
    TempDir dir;
    const TPhoto photo = PhotoPiece(dir);
    const std::vector<TColor> source = PixelColours(*photo.bitmap);
    const struct {
        int quality;
        std::vector<std::string> cwebpOptions;
        // INFINITY for quality 100 is never compared, because the lossless branch checks pixels
        // exactly.
        double minimumPsnr;  // of dwebp's decoding against the source
    } cases[] = {{100, {"-lossless"}, INFINITY}, {90, {"-q", "90"}, 38}, {50, {"-q", "50"}, 33}, {1, {"-q", "1"}, 27}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        const std::string ours = dir.File("ours.webp");
        WriteBytes(ours, Encode(*photo.bitmap, c.quality));
        // Our bytes must equal cwebp's for the matching options, so the encoder settings have to
        // agree with cwebp's defaults.
        EXPECT_TRUE(ReadBytes(ours) == ReadBytes(Cwebp(dir, photo.ppm, c.cwebpOptions, "peer.webp")))
            << "differs from cwebp's";
        const std::optional<Pnm> decoded = Dwebp(ours);
        ASSERT_TRUE(decoded);
        if (c.quality == kWebPLossless) {
            EXPECT_TRUE(PnmColours(*decoded) == source);
        } else {
            const double psnr = Psnr(PnmColours(*decoded), source);
            EXPECT_GE(psnr, c.minimumPsnr);
            // Printed for information only; the check is the minimum above.
            std::printf("quality %d: %.2f dB\n", c.quality, psnr);
        }
    }
}

TEST(WebPSave, EveryPixelFormatIsSavedAsItsColours) {
    TempDir dir;
    std::vector<TColor> colours;
    // Spreads 35 colours over the 7 x 5 image; for example, i = 3 gives RGB(111, 17, 39).
    for (int i = 0; i < 7 * 5; ++i)
        colours.push_back(RGB(i * 37 % 256, i * 91 % 256, i * 13 % 256));
    for (const TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfDevice}) {
        SCOPED_TRACE(format);
        const auto image = MakeBitmap(7, 5, format, colours);
        const std::string path = dir.File("format.webp");
        WriteBytes(path, Encode(*image, kWebPLossless));
        const std::optional<Pnm> decoded = Dwebp(path);
        ASSERT_TRUE(decoded);
        // Compared against the image's own colours rather than the list, so a format that holds
        // fewer colours need not reproduce the list.
        EXPECT_TRUE(PnmColours(*decoded) == PixelColours(*image));
    }
}

TEST(WebPSave, EmptyAndOversizedImages) {
    TempDir dir;
    // An empty bitmap encodes to no bytes at all.
    EXPECT_TRUE(Encode(TBitmap(), kWebPLossless).empty());
    // The largest side allowed, and one past it.
    for (const int width : {kWebPMaxSide, kWebPMaxSide + 1}) {
        SCOPED_TRACE(width);
        TBitmap image;
        image.SetPixelFormat(pf24bit);
        image.SetSize(width, 2);
        if (width > kWebPMaxSide) {
            // One past the limit must throw EWebP with TooLarge before encoding; a return without
            // a throw is a failure.
            try {
                Encode(image, 80);
                ADD_FAILURE() << "no error";
            } catch (const EWebP& e) {
                EXPECT_EQ(e.Message(), "WebP の画像は幅も高さも 16383 画素までです");
                EXPECT_EQ(e.Failure(), TWebPFailure::TooLarge);
            }
            continue;
        }
        // Exactly kWebPMaxSide wide encodes, and dwebp reads that width back.
        WriteBytes(dir.File("wide.webp"), Encode(image, 80));
        const std::optional<Pnm> decoded = Dwebp(dir.File("wide.webp"));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, width);
    }
}

}  // namespace
