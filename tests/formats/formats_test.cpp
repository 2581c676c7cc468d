/*
 * Tests for the image-format layer. They check how paths, extensions, MIME types and `--to` names
 * map to a TImageFormat, and the lists each front end shows. They load, decode, save and encode
 * every format through LoadImageAs, DecodeImageBytes, SaveImage and EncodeImage, and they check
 * the per-read pixel limits. Byte streams come from the helpers Encoded and UncompressedBmp or
 * from ImageMagick's convert. djpeg, dwebp and a reference PNG decoder check the files that get
 * written. Each test that writes files uses its own TempDir. FailedSavesKeepTheOldFile changes the
 * process's SIGXFSZ handling and file-size limit, and it puts the limit back after each case.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "bitmap.h"
#include "eps_writer.h"
#include "exceptions.h"
#include "file_names.h"
#include "formats.h"
#include "jpeg_image.h"
#include "picture.h"
#include "reference_png.h"
#include "stream.h"
#include "test_support.h"

namespace {

// Pure red and blue, used beside clWhite and clBlack so a pixel check can tell which colour
// survived a load or a save.
constexpr TColor kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255);
// A default-constructed TReadLimits, used wherever a test sets no limit of its own.
// WholeUncompressedBmpIsReadBeyondTheLimit checks that its 110-megapixel scan exceeds this
// maxPixels.
constexpr TReadLimits kDefaultLimits;

TEST(Formats, ExtensionsInAnyCase) {
    // The extension is matched in any case, and only on the last path component. So "dir.png/file"
    // and the dotless "c:file" name no format, and the near miss ".web" is not WebP.
    const std::pair<const char*, TImageFormat> cases[] = {
        {"a.bmp", TImageFormat::Bmp},         {"A.BMP", TImageFormat::Bmp},       {"photo.JPEG", TImageFormat::Jpeg},
        {"x.Jpg", TImageFormat::Jpeg},        {"shot.PnG", TImageFormat::Png},    {"out.EPS", TImageFormat::Eps},
        {"scan.txt", TImageFormat::None},     {"my.holiday", TImageFormat::None}, {"noextension", TImageFormat::None},
        {"dir.png/file", TImageFormat::None}, {"c:file", TImageFormat::None},     {"a.gif", TImageFormat::None},
        {"a.WebP", TImageFormat::Webp},       {"a.web", TImageFormat::None},
    };
    // Streaming the path names the failing case in the gtest output.
    for (const auto& [path, format] : cases)
        EXPECT_EQ(FormatOfPath(path), format) << path;
}

// The lists the front ends show: the ways of opening (the dialog filters,
// the refusals, the desktop entry), the writers (pelkoconv's --to, the save
// dialogs) and the clipboard, each in the table's order.
TEST(Formats, ListsOfTheFrontEnds) {
    using F = TImageFormat;
    using Formats = std::vector<F>;
    // The command line opens only BMP and JPEG, while the open command and a drop also take PNG
    // and WebP. Each comparison is order-sensitive, so the table order matters.
    EXPECT_EQ(FormatsOpenedBy(TOpenPath::CommandLine), (Formats{F::Bmp, F::Jpeg}));
    EXPECT_EQ(FormatsOpenedBy(TOpenPath::OpenCommand), (Formats{F::Bmp, F::Jpeg, F::Png, F::Webp}));
    EXPECT_EQ(FormatsOpenedBy(TOpenPath::Drop), (Formats{F::Bmp, F::Jpeg, F::Png, F::Webp}));
    // EPS can be written but appears in no open list.
    EXPECT_EQ(WritableFormats(), (Formats{F::Bmp, F::Jpeg, F::Png, F::Webp, F::Eps}));
    // A copy offers the files that keep every pixel, and a paste prefers them.
    EXPECT_EQ(CopiedFormats(), (Formats{F::Bmp, F::Png}));
    // A paste tries the lossless BMP and PNG before JPEG and WebP.
    EXPECT_EQ(PastedFormats(), (Formats{F::Bmp, F::Png, F::Jpeg, F::Webp}));
    std::vector<std::string> names;
    for (const F format : WritableFormats())
        names.push_back(FormatName(format) + (" " + FormatMimeType(format)));
    EXPECT_EQ(names, (std::vector<std::string>{"BMP image/bmp", "JPEG image/jpeg", "PNG image/png", "WebP image/webp",
                                               "EPS "}));
    // Only some formats get an all-files entry in their save dialog: PNG does, EPS does not.
    EXPECT_TRUE(SaveDialogListsAllFiles(F::Png));
    EXPECT_FALSE(SaveDialogListsAllFiles(F::Eps));
}

// Every name a format has leads back to it, and to no other.
TEST(Formats, EachNameOfAFormatLeadsBackToIt) {
    // Every writable format must round-trip through every lookup. The lookups are: ConvertedPath's
    // extension, FormatOfExtension, WritableFormatNamed, the MIME type, and CanOpen against the
    // open lists.
    for (const TImageFormat format : WritableFormats()) {
        SCOPED_TRACE(FormatName(format));
        const std::vector<std::string> extensions = FormatExtensions(format);
        ASSERT_FALSE(extensions.empty());
        // The first extension in the table is the one a conversion appends. For JPEG that is
        // ".jpg", since "photo.jpeg" converts to "photo.jpg".
        EXPECT_EQ(ConvertedPath("a.tmp", format), "a" + extensions.front());
        for (const std::string& extension : extensions) {
            EXPECT_EQ(FormatOfExtension(extension), format) << extension;
            // substr(1) drops the leading dot, so the table's extensions start with '.', while
            // `--to` names are written without it.
            EXPECT_EQ(WritableFormatNamed(extension.substr(1)), format) << extension;
        }
        const std::string type = FormatMimeType(format);
        // An empty type (EPS) names nothing to look up, so it is skipped.
        if (!type.empty()) {
            EXPECT_EQ(FormatOfMimeType(type), format);
        }
        for (const TOpenPath path : {TOpenPath::CommandLine, TOpenPath::OpenCommand, TOpenPath::Drop}) {
            const std::vector<TImageFormat> opened = FormatsOpenedBy(path);
            // CanOpen must agree exactly with membership in FormatsOpenedBy for each of the three
            // open paths.
            EXPECT_EQ(CanOpen(path, format), std::find(opened.begin(), opened.end(), format) != opened.end());
        }
    }
    // --to takes the extensions as they are written in the table only.
    for (const char* name : {"BMP", "Jpg", ".png", "", "gif", "tiff"})
        EXPECT_EQ(WritableFormatNamed(name), TImageFormat::None) << name;
    // A MIME type of a format no reader handles gives None, not an error.
    EXPECT_EQ(FormatOfMimeType("image/gif"), TImageFormat::None);
}

// The desktop offers pelko the files it opens from its command line.
TEST(Formats, TheDesktopEntryOffersWhatTheCommandLineOpens) {
    // The desktop entry file named by the PELKO_DESKTOP_ENTRY macro. The test fails at once if it
    // can't be opened.
    std::ifstream entry(PELKO_DESKTOP_ENTRY);
    ASSERT_TRUE(entry) << PELKO_DESKTOP_ENTRY;
    std::vector<std::string> mimeLines;
    for (std::string line; std::getline(entry, line);)
        if (line.rfind("MimeType=", 0) == 0) mimeLines.push_back(line);
    std::string expected = "MimeType=";
    // Built in command-line order, with a ';' after each type. With BMP and JPEG this gives
    // "MimeType=image/bmp;image/jpeg;".
    for (const TImageFormat format : FormatsOpenedBy(TOpenPath::CommandLine))
        expected += FormatMimeType(format) + ";";
    // Exactly one MimeType line must exist, and it must match character for character.
    EXPECT_EQ(mimeLines, std::vector<std::string>{expected});
}

// EPS is written as the converter writes it from a BMP file.
TEST(Formats, EpsIsWhatTheConverterWrites) {
    TempDir dir;
    // 11 pixels of 24 bits make 33 bytes, so each BMP row needs padding to 36. A few coloured
    // pixels sit among the white.
    const auto image =
        MakeBitmap(11, 3, pf24bit,
                   {clWhite, kRed,    clWhite, clWhite, clBlack, clWhite, clWhite, clWhite, kBlue,   clWhite, clWhite,
                    clWhite, clWhite, clWhite, clWhite, clWhite, clWhite, clWhite, clWhite, kRed,    clWhite, clWhite,
                    clWhite, clWhite, clWhite, clWhite, clWhite, clWhite, clWhite, kBlue,   clWhite, clBlack, clWhite});
    image->SaveToFile(dir.File("in.bmp"));
    // The BMP-to-EPS converter's output is the reference. SaveImage and EncodeImage must both
    // match it byte for byte.
    ConvertBmpFileToEps(dir.File("in.bmp"), dir.File("darvi.eps"), kDefaultLimits);
    SaveImage(*image, dir.File("saved.eps"), TImageFormat::Eps);
    EXPECT_EQ(ReadBytes(dir.File("saved.eps")), ReadBytes(dir.File("darvi.eps")));
    EXPECT_EQ(EncodeImage(*image, TImageFormat::Eps), ReadBytes(dir.File("darvi.eps")));
}

TEST(Formats, SavesForceTheirExtension) {
    // One case: the path asked for, the format saved, and the path ForceExtension must give.
    struct Case {
        const char* path;
        TImageFormat format;
        const char* written;
    } cases[] = {
        {"scan.txt", TImageFormat::Bmp, "scan.bmp"},
        {"scan.BMP", TImageFormat::Bmp, "scan.BMP"},
        {"photo.JPEG", TImageFormat::Jpeg, "photo.JPEG"},
        {"photo.jpeg", TImageFormat::Jpeg, "photo.jpeg"},
        {"photo.png", TImageFormat::Jpeg, "photo.jpg"},
        {"shot.PNG", TImageFormat::Webp, "shot.webp"},
        {"shot.WEBP", TImageFormat::Webp, "shot.WEBP"},
        {"my.holiday", TImageFormat::Png, "my.png"},
        {"noext", TImageFormat::Png, "noext.png"},
        {"dir.x/pic", TImageFormat::Eps, "dir.x/pic.eps"},
        {"a.b\\picture", TImageFormat::Eps, "a.b\\picture.eps"},
    };
    // An extension that already belongs to the format stays as written, in any case. A foreign one
    // is replaced by the format's first extension ("photo.png" becomes "photo.jpg"). A last
    // component without a dot, after '/' or '\\', gets the extension appended.
    for (const Case& c : cases)
        EXPECT_EQ(ForceExtension(c.path, c.format), c.written) << c.path;
}

TEST(Formats, LoadsGiveEachFormatsPicture) {
    // One target is reused, so each load must replace the previous picture's size and pixel
    // format.
    TBitmap image;
    LoadImageAs(image, TestData("bmpsuite/g/pal8.bmp"), TImageFormat::Bmp, kDefaultLimits);
    // An 8-bit palette BMP keeps its 8-bit format instead of being widened to 24 bits.
    EXPECT_EQ(image.PixelFormat(), pf8bit);
    LoadImageAs(image, TestData("jpeg/peacock.grayscale.jpeg"), TImageFormat::Jpeg, kDefaultLimits);
    // A grayscale JPEG also loads as 8-bit.
    EXPECT_EQ(image.PixelFormat(), pf8bit);
    EXPECT_EQ(image.Width(), 100);
    LoadImageAs(image, TestData("pngsuite/basn2c08.png"), TImageFormat::Png, kDefaultLimits);
    EXPECT_EQ(image.PixelFormat(), pf24bit);
    EXPECT_EQ(image.Width(), 32);
    // The alpha mask stays in the PNG object: the bitmap is the colour picture.
    LoadImageAs(image, TestData("pngsuite/basn6a08.png"), TImageFormat::Png, kDefaultLimits);
    EXPECT_EQ(image.Width(), 32);
    // basn6a08 carries an alpha channel. The bitmap still receives the 32-pixel-wide colour
    // picture.
    EXPECT_FALSE(image.Empty());
}

// Every case fails for a different reason. In each, the target's single red pixel must survive the
// refusal.
TEST(Formats, LoadRefusalsKeepTheTarget) {
    TempDir dir;
    // The file contents don't match their names: PNG bytes in a .bmp file and JPEG bytes in a .png
    // file.
    std::filesystem::copy_file(TestData("pngsuite/basn2c08.png"), dir.File("png.bmp"));
    std::filesystem::copy_file(TestData("jpeg/hopper.jpg"), dir.File("jpeg.png"));
    WriteBytes(dir.File("empty.jpg"), {});
    // An empty messageStart matches any message, since rfind("", 0) is 0. For the mismatched PNG
    // case, only the throw and the kept target are checked.
    struct Case {
        std::string path;
        TImageFormat format;
        std::string messageStart;
    } cases[] = {
        {dir.File("png.bmp"), TImageFormat::Bmp, "ビットマップイメージが不正です"},
        {dir.File("jpeg.png"), TImageFormat::Png, ""},
        {dir.File("empty.jpg"), TImageFormat::Jpeg, "JPEG エラー #"},
        {dir.File("missing.png"), TImageFormat::Png, "ファイル " + dir.File("missing.png") + " は開けません"},
    };
    for (const Case& c : cases) {
        // A fresh 1x1 red target for each case, so one case's partial load can't mask another's.
        auto target = MakeBitmap(1, 1, pf24bit, {kRed});
        try {
            LoadImageAs(*target, c.path, c.format, kDefaultLimits);
            // Reached only when LoadImageAs returned without throwing.
            ADD_FAILURE() << c.path << " was accepted";
        } catch (const Exception& e) {
            // Prefix check: the message must begin with messageStart, with any detail after it.
            EXPECT_EQ(e.Message().rfind(c.messageStart, 0), 0u) << e.Message();
        }
        // Whatever the failure, the old pixel must still be there.
        EXPECT_EQ(target->Pixels(0, 0), kRed) << c.path;
    }
}

// A picture of width x height in the format, as a file holds it; a BMP
// file compressed (RLE8, as ImageMagick writes it), as an uncompressed one
// that holds its rows is read whatever its size.
std::vector<uint8_t> Encoded(TImageFormat format, int width, int height) {
    // A solid blue picture. The size is computed in size_t before the vector is built.
    const auto image = MakeBitmap(width, height, pf24bit, std::vector<TColor>(size_t(width) * height, kBlue));
    TMemoryStream out;
    // PNG and WebP come from the encoder under test. Level 1 keeps the PNG encoding fast.
    if (format == TImageFormat::Png || format == TImageFormat::Webp)
        return EncodeImage(*image, format, {.pngLevel = 1});
    // BMP comes from ImageMagick as a palette BMP3 with RLE compression on stdout. That exercises
    // the compressed reader, which a plain SaveToStream never produces.
    if (format == TImageFormat::Bmp) {
        const CommandResult rle = RunCommand({"convert", "-size", std::to_string(width) + "x" + std::to_string(height),
                                              "xc:blue", "-type", "Palette", "-compress", "RLE", "BMP3:-"});
        // EXPECT rather than ASSERT, because the helper must still return a value. A failed
        // convert shows up here and again in the caller.
        EXPECT_EQ(rle.exitCode, 0);
        return {rle.output.begin(), rle.output.end()};
    }
    // Every other format falls through to JPEG, encoded by TJPEGImage into the memory stream.
    TJPEGImage jpeg;
    jpeg.Assign(image.get());
    jpeg.SaveToStream(out);
    return out.TakeBytes();
}

// An uncompressed BMP file of width x height, 24 bits.
std::vector<uint8_t> UncompressedBmp(int width, int height) {
    // The same blue picture as Encoded, saved by TBitmap's own writer as an uncompressed 24-bit
    // BMP.
    const auto image = MakeBitmap(width, height, pf24bit, std::vector<TColor>(size_t(width) * height, kBlue));
    TMemoryStream out;
    image->SaveToStream(out);
    return out.TakeBytes();
}

// The formats with readers, decoded by ReadsAtOnceKeepTheirOwnLimits.
constexpr TImageFormat kReadFormats[] = {TImageFormat::Bmp, TImageFormat::Png, TImageFormat::Jpeg, TImageFormat::Webp};

// Beyond the limit a reader says what happened: the size, the limit and how
// to change it; never an error of the file or of a library.
TEST(Formats, EveryReaderRefusesPicturesBeyondItsLimits) {
    // A limit of 100 pixels: 10x10 = 100 is within it, and 10x11 = 110 is beyond it.
    const TReadLimits limits{100};
    // A 10x11 uncompressed file missing its last byte. It no longer holds all its rows, so unlike
    // a whole file it falls under the limit.
    std::vector<uint8_t> cutShort = UncompressedBmp(10, 11);
    cutShort.pop_back();
    const struct {
        const char* what;
        TImageFormat format;
        std::vector<uint8_t> within, beyond;
    } readers[] = {
        {"RLE BMP", TImageFormat::Bmp, Encoded(TImageFormat::Bmp, 10, 10), Encoded(TImageFormat::Bmp, 10, 11)},
        {"BMP cut short", TImageFormat::Bmp, UncompressedBmp(10, 10), cutShort},
        {"PNG", TImageFormat::Png, Encoded(TImageFormat::Png, 10, 10), Encoded(TImageFormat::Png, 10, 11)},
        {"JPEG", TImageFormat::Jpeg, Encoded(TImageFormat::Jpeg, 10, 10), Encoded(TImageFormat::Jpeg, 10, 11)},
        {"WebP", TImageFormat::Webp, Encoded(TImageFormat::Webp, 10, 10), Encoded(TImageFormat::Webp, 10, 11)},
    };
    for (const auto& c : readers) {
        SCOPED_TRACE(c.what);
        TBitmap target;
        // The picture within the limit must decode, so that later a refusal can be checked to keep
        // it.
        DecodeImageBytes(target, c.within.data(), c.within.size(), c.format, limits);
        EXPECT_EQ(target.Height(), 10);
        try {
            DecodeImageBytes(target, c.beyond.data(), c.beyond.size(), c.format, limits);
            ADD_FAILURE() << "10 x 11 accepted";
        } catch (const EImageTooLarge& e) {
            EXPECT_EQ(e.Message(),
                      "画像が大きすぎます (10×11 画素、上限 100 画素)。PELKO_MAX_PIXELS で上限を変えられます");
        }
        // The refused read leaves the 10-row picture from the earlier read.
        EXPECT_EQ(target.Height(), 10);
        // The same bytes decode under the default limits, showing the refusal came from the limit
        // alone. For the cut-short BMP this also shows a missing byte is tolerated.
        DecodeImageBytes(target, c.beyond.data(), c.beyond.size(), c.format, kDefaultLimits);
        EXPECT_EQ(target.Height(), 11);
    }
}

// An uncompressed BMP file holds every byte of its pixels: one that holds
// all its rows is read beyond the limit, as it costs no more than its size.
TEST(Formats, WholeUncompressedBmpIsReadBeyondTheLimit) {
    // A complete uncompressed 10x11 file decodes although the limit is 100.
    const std::vector<uint8_t> whole = UncompressedBmp(10, 11);
    TBitmap target;
    DecodeImageBytes(target, whole.data(), whole.size(), TImageFormat::Bmp, {100});
    EXPECT_EQ(target.Height(), 11);
    // All 110 pixels come back blue.
    EXPECT_EQ(PixelColours(target), std::vector<TColor>(110, kBlue));

    // A 110-megapixel scan of one bit a pixel (13.8 MB), black at its last pixel.
    TempDir dir;
    const std::string scan = dir.File("scan.bmp");
    TBitmap made;
    made.SetPixelFormat(pf1bit);
    // 11000 x 10000 is 110,000,000 pixels. At one bit each, with rows of 1375 bytes padded to
    // 1376, the file holds about 13.8 MB of pixels.
    made.SetSize(11000, 10000);
    // White then black at the two last pixels, so the check proves the very end of the file was
    // read.
    made.SetPixel(10998, 9999, clWhite);
    made.SetPixel(10999, 9999, clBlack);
    made.SaveToFile(scan);
    // Makes sure the file really exceeds the default limit, so the load below tests the exception
    // for whole files.
    ASSERT_GT(int64_t{made.Width()} * made.Height(), kDefaultLimits.maxPixels);
    LoadImageAs(target, scan, TImageFormat::Bmp, kDefaultLimits);
    EXPECT_EQ(target.Width(), 11000);
    EXPECT_EQ(target.PixelFormat(), pf1bit);
    EXPECT_EQ(target.Pixels(10999, 9999), clBlack);
    EXPECT_EQ(target.Pixels(10998, 9999), clWhite);
}

// The limits are a setting of each read, not of the process: reads with
// different limits, at the same time on two threads, each get their own
// answer.
TEST(Formats, ReadsAtOnceKeepTheirOwnLimits) {
    // Enough repeated decodes per thread that two reads with different limits overlap in time.
    constexpr int kRounds = 200;
    for (const TImageFormat format : kReadFormats) {
        SCOPED_TRACE(FormatName(format));
        const std::vector<uint8_t> bytes = Encoded(format, 10, 11);
        // Counts the threads that have started, so both begin decoding together.
        std::atomic<int> started{0};
        // How many of its reads of the 110 pixels succeed.
        const auto reads = [&](int64_t maxPixels) {
            ++started;
            // Spins until both threads have entered, so neither finishes its rounds alone.
            while (started < 2)
                std::this_thread::yield();
            int succeeded = 0;
            for (int i = 0; i < kRounds; ++i) {
                TBitmap target;
                // A refusal must surface as EInvalidGraphic. It is swallowed and counts as no
                // success, while any other exception ends the thread and fails get().
                try {
                    DecodeImageBytes(target, bytes.data(), bytes.size(), format, {maxPixels});
                    succeeded += target.Height() == 11;
                } catch (const EInvalidGraphic&) {
                }
            }
            return succeeded;
        };
        // 109 is one pixel under the 110 the picture needs, so every strict read must fail. 110
        // equals it, so every loose read must succeed. launch::async forces separate threads.
        std::future<int> strict = std::async(std::launch::async, reads, 109);
        std::future<int> loose = std::async(std::launch::async, reads, 110);
        EXPECT_EQ(strict.get(), 0);
        EXPECT_EQ(loose.get(), kRounds);
    }
}

TEST(Formats, UnknownExtensionIsNamedAsGiven) {
    TempDir dir;
    const std::string path = dir.File("x.GIF");
    // GIF's signature under an upper-case .GIF name. Both TPicture and LoadImageAs must refuse it,
    // quoting the extension as given.
    WriteBytes(path, {'G', 'I', 'F', '8', '9', 'a'});
    const std::function<void()> loads[] = {
        [&] {
            TPicture picture;
            picture.LoadFromFile(path);
        },
        [&] {
            TBitmap image;
            LoadImageAs(image, path, FormatOfPath(path), kDefaultLimits);
        },
    };
    for (const auto& load : loads) {
        try {
            load();
            ADD_FAILURE() << "x.GIF was opened";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), "拡張子 .GIF の画像形式は処理できません");
        }
    }
}

TEST(Formats, PicturesKnowTheRegisteredFormatsByExtension) {
    // Registration must happen before TPicture is asked for its formats or classes.
    RegisterFileFormats();
    const std::vector<TPicture::TFileFormat> formats = TPicture::FileFormats();
    const TPicture::TFileFormat expected[] = {{"bmp", "ビットマップ"},
                                              {"png", "PNG Format"},
                                              {"jpg", "JPEG イメージファイル"},
                                              {"jpeg", "JPEG イメージファイル"}};
    // Only presence is checked. Other registered formats and their order are left free.
    for (const auto& format : expected)
        EXPECT_NE(std::find(formats.begin(), formats.end(), format), formats.end()) << format.Extension;
    const std::pair<const char*, const char*> classes[] = {
        {"png", "TPngImage"}, {"PNG", "TPngImage"}, {"jpg", "TJPEGImage"}, {"JPEG", "TJPEGImage"}, {"bmp", "TBitmap"},
    };
    for (const auto& [extension, className] : classes) {
        // The extension lookup ignores case: "PNG" and "JPEG" give the same classes as their
        // lower-case forms.
        const std::unique_ptr<TGraphic> graphic = TPicture::CreateGraphicFor(extension);
        ASSERT_NE(graphic, nullptr) << extension;
        EXPECT_STREQ(graphic->ClassName(), className);
    }
    // EPS is written only, so no graphic class reads it.
    EXPECT_EQ(TPicture::CreateGraphicFor("eps"), nullptr);

    TempDir dir;
    for (const char* name : {"a.jpg", "b.JPEG"}) {
        const std::string path = dir.File(name);
        // The same JPEG bytes, under a lower-case .jpg and an upper-case .JPEG name.
        WriteBytes(path, ReadBytes(TestData("jpeg/hopper.jpg")));
        TPicture picture;
        picture.LoadFromFile(path);
        // The loaded graphic must really be a TJPEGImage, with the file's 128-pixel width.
        ASSERT_NE(dynamic_cast<TJPEGImage*>(picture.Graphic()), nullptr) << name;
        EXPECT_EQ(picture.Graphic()->Width(), 128);
    }
}

TEST(Formats, ZeroByteBmpIsTheEmptyImage) {
    TempDir dir;
    WriteBytes(dir.File("zero.bmp"), {});
    auto target = MakeBitmap(1, 1, pf24bit, {kRed});
    // A zero-byte BMP empties the target without an error. A zero-byte JPEG is refused in
    // LoadRefusalsKeepTheTarget.
    LoadImageAs(*target, dir.File("zero.bmp"), TImageFormat::Bmp, kDefaultLimits);
    EXPECT_TRUE(target->Empty());
}

// Flattens the reference decode row by row, top row first, for comparison with PixelColours.
std::vector<TColor> ReferencePixels(const ReferenceImage& png) {
    std::vector<TColor> out;
    for (int y = 0; y < png.height; ++y)
        for (int x = 0; x < png.width; ++x)
            out.push_back(RGB(png.R(x, y), png.G(x, y), png.B(x, y)));
    return out;
}

TEST(Formats, PngSavesAtEveryLevelDecodeWithLibpngToTheSamePixels) {
    TempDir dir;
    TBitmap photo;
    LoadImageAs(photo, TestData("jpeg/hopper.jpg"), TImageFormat::Jpeg, kDefaultLimits);
    std::vector<size_t> sizes;
    // Each level 0 to 3 must decode through the reference decoder to exactly the photo's pixels.
    for (int level = 0; level <= 3; ++level) {
        const std::string path = dir.File("level" + std::to_string(level) + ".png");
        SaveImage(photo, path, TImageFormat::Png, {.pngLevel = level});
        const ReferenceImage png = DecodePngReferenceFile(path);
        EXPECT_EQ(ReferencePixels(png), PixelColours(photo)) << level;
        sizes.push_back(ReadBytes(path).size());
    }
    // Level 0 stores the data, so its file must be larger than level 1's.
    EXPECT_GT(sizes[0], sizes[1]);  // level 0 stores, the others compress
    // EncodeImage must give the same bytes that SaveImage wrote at the same level.
    EXPECT_EQ(EncodeImage(photo, TImageFormat::Png, {.pngLevel = 3}), ReadBytes(dir.File("level3.png")));
}

TEST(Formats, JpegSavesAreProgressiveAndDecodeWithDjpeg) {
    TempDir dir;
    // A 16x8 picture in one colour: 128 pixels.
    auto image = MakeBitmap(16, 8, pf24bit, std::vector<TColor>(128, RGB(200, 100, 50)));
    SaveImage(*image, dir.File("q.jpg"), TImageFormat::Jpeg, {.jpegQuality = 75});
    const CommandResult djpeg = RunCommand({"djpeg", "-pnm", dir.File("q.jpg")});
    EXPECT_EQ(djpeg.exitCode, 0);
    // The PPM header must start the output, proving djpeg read a 16 x 8 picture.
    EXPECT_EQ(djpeg.output.rfind("P6\n16 8\n255\n", 0), 0u);
    TJPEGImage check;
    check.LoadFromFile(dir.File("q.jpg"));
    // JPEG saves are progressive whatever quality is asked.
    EXPECT_TRUE(check.Progressive());
}

// Lossless ("VP8L") unless a quality below 100 asks for a lossy ("VP8 ")
// file; dwebp reads both.
TEST(Formats, WebPSavesAreLosslessUnlessGivenAQuality) {
    TempDir dir;
    TBitmap photo;
    LoadImageAs(photo, TestData("jpeg/hopper.jpg"), TImageFormat::Jpeg, kDefaultLimits);
    const struct {
        const char* name;
        TSaveSettings settings;
        const char* chunk;
    } cases[] = {{"default.webp", {}, "VP8L"},
                 {"q100.webp", {.webpQuality = 100}, "VP8L"},
                 {"q99.webp", {.webpQuality = 99}, "VP8 "},
                 {"q10.webp", {.webpQuality = 10}, "VP8 "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SaveImage(photo, dir.File(c.name), TImageFormat::Webp, c.settings);
        const std::vector<uint8_t> file = ReadBytes(dir.File(c.name));
        ASSERT_GT(file.size(), 16u);
        // After the 12-byte RIFF/WEBP header, bytes 12 to 15 hold the first chunk's fourcc, which
        // tells lossless from lossy.
        EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), c.chunk);
        const CommandResult dwebp = RunCommand({"dwebp", "-quiet", dir.File(c.name), "-ppm", "-o", "-"});
        ASSERT_EQ(dwebp.exitCode, 0);
        // Only lossless files are compared pixel for pixel. Lossy ones only need to decode.
        if (std::string(c.chunk) == "VP8L") {
            EXPECT_EQ(PnmColours(ParsePnm(dwebp.output)), PixelColours(photo));
        }
    }
}

// Each batch option on each input type: the side file's name, its format
// and its picture.
TEST(Formats, SideFilesOfEveryOptionForEveryInput) {
    TempDir dir;
    // A 3x2 picture of four distinct colours.
    auto image = MakeBitmap(3, 2, pf24bit, {kRed, kBlue, clWhite, clBlack, kRed, kBlue});
    const std::string inputs[] = {dir.File("in.bmp"), dir.File("in.jpeg"), dir.File("in.png")};
    for (const std::string& input : inputs) {
        struct Case {
            TImageFormat format;
            std::string expected;
        } cases[] = {
            {TImageFormat::Bmp, ChangeFileExt(input, ".bmp")},
            {TImageFormat::Jpeg, ChangeFileExt(input, ".jpg")},
            {TImageFormat::Png, ChangeFileExt(input, ".png")},
        };
        for (const Case& c : cases) {
            // The side file takes the format's own extension beside the input. For "in.jpeg" saved
            // as JPEG, that is "in.jpg".
            EXPECT_EQ(ConvertedPath(input, c.format), c.expected);
            // Written to the same path ConvertedPath gives, then read back by its extension's
            // format.
            WriteSideFile(*image, input, c.format);
            TBitmap back;
            LoadImageAs(back, c.expected, FormatOfPath(c.expected), kDefaultLimits);
            EXPECT_EQ(back.Width(), 3) << c.expected;
            // JPEG is lossy, so only the width is checked for it.
            if (c.format != TImageFormat::Jpeg) {
                EXPECT_EQ(PixelColours(back), PixelColours(*image)) << c.expected;
            }
        }
    }
    // The fixed settings: JPEG at quality 100, progressive; PNG at level 3.
    SaveImage(*image, dir.File("q100.jpg"), TImageFormat::Jpeg, {.jpegQuality = 100});
    // Every input writes its JPEG side file to in.jpg. Its bytes must equal a quality-100 save of
    // the same picture.
    EXPECT_EQ(ReadBytes(dir.File("in.jpg")), ReadBytes(dir.File("q100.jpg")));
    // The PNG side file must equal a level-3 encoding.
    EXPECT_EQ(ReadBytes(dir.File("in.png")), EncodeImage(*image, TImageFormat::Png, {.pngLevel = 3}));
}

TEST(Formats, ConvertedPathsTakeTheFormatsOwnExtension) {
    const struct {
        const char* source;
        TImageFormat format;
        const char* converted;
    } cases[] = {
        {"a/scan.BMP", TImageFormat::Png, "a/scan.png"}, {"photo.jpeg", TImageFormat::Jpeg, "photo.jpg"},
        {"photo.jpg", TImageFormat::Jpeg, "photo.jpg"},  {"shot.PNG", TImageFormat::Png, "shot.png"},
        {"noext", TImageFormat::Bmp, "noext.bmp"},       {"a.b\\picture", TImageFormat::Eps, "a.b\\picture.eps"},
    };
    // ".jpeg" and ".PNG" both become the format's first extension, in lower case. A path with no
    // extension gets one appended.
    for (const auto& c : cases)
        EXPECT_EQ(ConvertedPath(c.source, c.format), c.converted) << c.source;
}

// A write that fails part-way (the file size limit) raises and leaves the
// file that was there, for every writer.
TEST(Formats, FailedSavesKeepTheOldFile) {
    TempDir dir;
    // About 3.2 MB of raw 24-bit pixels, so every encoding of it exceeds the 50000-byte limit
    // below.
    TBitmap big;
    big.SetPixelFormat(pf24bit);
    big.SetSize(1200, 900);
    // Fills every byte of each row, padding included, with varied values. Without that, the
    // picture would compress under the limit.
    for (int y = 0; y < big.Height(); ++y) {
        uint8_t* row = big.ScanLine(y);
        for (size_t i = 0; i < big.Stride(); ++i)
            row[i] = static_cast<uint8_t>((i * 7919 + y * 104729) >> 3);
    }
    // When the limit is reached, POSIX sends SIGXFSZ, which ends the process by default. Ignoring
    // it makes the write fail with an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    // The current limit is kept so it can be restored after each case.
    getrlimit(RLIMIT_FSIZE, &old);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> save;
    } cases[] = {
        {"old.bmp", [&](const std::string& p) { SaveImage(big, p, TImageFormat::Bmp); }},
        {"old.jpg", [&](const std::string& p) { SaveImage(big, p, TImageFormat::Jpeg, {.jpegQuality = 100}); }},
        {"old.png", [&](const std::string& p) { SaveImage(big, p, TImageFormat::Png, {.pngLevel = 2}); }},
    };
    for (const Case& c : cases) {
        // A three-byte old file that the failed save must leave untouched.
        WriteBytes(dir.File(c.name), {1, 2, 3});
        rlimit small = old;
        // A soft limit of 50000 bytes on any file this process writes.
        small.rlim_cur = 50000;
        setrlimit(RLIMIT_FSIZE, &small);
        // Each writer must report the failure as an Exception.
        EXPECT_THROW(c.save(dir.File(c.name)), Exception) << c.name;
        // Restored before the old file is read back, so the check and later cases run unlimited.
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(ReadBytes(dir.File(c.name)), (std::vector<uint8_t>{1, 2, 3})) << c.name;
    }
    // Counts the directory's entries to confirm nothing was left beside the old files.
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++files;
    // Only old.bmp, old.jpg and old.png may remain.
    EXPECT_EQ(files, 3);  // no temporary file left behind
}

TEST(Formats, ClipboardBytesDecodeInEachFormat) {
    auto image = MakeBitmap(2, 1, pf24bit, {kRed, kBlue});
    // PNG bytes as a copy would offer them, decoded straight from memory.
    const std::vector<uint8_t> png = EncodeImage(*image, TImageFormat::Png, {.pngLevel = 2});
    TBitmap back;
    DecodeImageBytes(back, png.data(), png.size(), TImageFormat::Png, kDefaultLimits);
    EXPECT_EQ(PixelColours(back), PixelColours(*image));
    const std::vector<uint8_t> jpeg = ReadBytes(TestData("jpeg/hopper.jpg"));
    DecodeImageBytes(back, jpeg.data(), jpeg.size(), TImageFormat::Jpeg, kDefaultLimits);
    // JPEG bytes from memory decode to the file's 128-pixel width.
    EXPECT_EQ(back.Width(), 128);
}

}  // namespace
