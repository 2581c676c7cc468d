// Photos keep what they carry from file to file: EXIF and XMP data, colour
// profiles and comments, judged by exiftool and pngcheck.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "bitmap.h"
#include "edit_operations.h"
#include "exif_data.h"
#include "formats.h"
#include "jpeg_image.h"
#include "orientation.h"
#include "stream.h"
#include "test_support.h"

namespace {

constexpr TReadLimits kDefaultLimits;
const std::string kProfiles = "/usr/share/color/icc/";

// exiftool's value of each tag (group and name as `exiftool -G1 -s` gives
// them, "#" for numbers), "-" for a tag the file does not have.
std::vector<std::string> Exiftool(const std::string& path, const std::vector<std::string>& tags) {
    std::vector<std::string> argv = {"exiftool", "-a", "-s3", "-f"};
    for (const std::string& tag : tags)
        argv.push_back("-" + tag);
    argv.push_back(path);
    const CommandResult result = RunCommand(argv);
    EXPECT_EQ(result.exitCode, 0) << path;
    std::vector<std::string> values;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        values.push_back(line);
    return values;
}

// Copies source to name in dir and lets exiftool write the tags into it.
std::string Tagged(const TempDir& dir, const std::string& source, const std::string& name,
                   const std::vector<std::string>& assignments) {
    const std::string path = dir.File(name);
    WriteBytes(path, ReadBytes(source));
    std::vector<std::string> argv = {"exiftool", "-q", "-overwrite_original"};
    argv.insert(argv.end(), assignments.begin(), assignments.end());
    argv.push_back(path);
    EXPECT_EQ(RunCommand(argv).exitCode, 0) << name;
    return path;
}

std::vector<uint8_t> Saved(const TBitmap& image, TImageFormat format, const std::string& path,
                           const TSaveSettings& settings = {.jpegQuality = 90}) {
    SaveImage(image, path, format, settings);
    return ReadBytes(path);
}

// The photo of 32 x 16 pixels (no chroma subsampling: every turn is exact)
// with a thumbnail, its size in the EXIF data, a place, XMP data, an RGB
// profile from the ICC's samples and a comment.
std::string PhotoWithEverything(const TempDir& dir, int orientation) {
    const std::string thumbnail = dir.File("thumbnail.jpg");
    EXPECT_EQ(RunCommand({"convert", "-size", "8x4", "xc:#336699", thumbnail}).exitCode, 0);
    return Tagged(dir, OrientedPhoto(dir, orientation), "everything" + std::to_string(orientation) + ".jpg",
                  {"-ThumbnailImage<=" + thumbnail, "-ExifImageWidth=32", "-ExifImageHeight=16", "-Make=PelkoCam",
                   "-GPSLatitude=35.6", "-GPSLatitudeRef=N", "-XMP-dc:Title=Kyoto",
                   "-icc_profile<=" + kProfiles + "compatibleWithAdobeRGB1998.icc", "-Comment=A comment"});
}

const std::vector<std::string> kKept = {"IFD0:Make", "GPS:GPSLatitude#", "XMP-dc:Title",
                                        "ICC_Profile:ProfileDescription", "File:Comment"};

// Saved as JPEG and PNG, pixels turned or changed or not: what holds true
// is kept as it was, what no longer does is made true or dropped.
TEST(PhotoMetadata, SavesKeepWhatHoldsAndMendWhatNoLongerDoes) {
    TempDir dir;
    const std::string photo = PhotoWithEverything(dir, 6);
    const std::vector<std::string> exif = {"IFD0:Orientation#", "ExifIFD:ExifImageWidth", "ExifIFD:ExifImageHeight"};
    const struct {
        const char* name;
        TOrientationRule orientation;
        void (*edit)(TBitmap&);
        std::vector<std::string> exif;
        bool thumbnail;
    } cases[] = {
        {"as stored", TOrientationRule::AsStored, [](TBitmap&) {}, {"6", "32", "16"}, true},
        {"as stored, halved",
         TOrientationRule::AsStored,
         [](TBitmap& b) { ResizeByRatio(b, 0.5); },
         {"6", "16", "8"},
         false},
        {"upright", TOrientationRule::AsMeant, [](TBitmap&) {}, {"1", "16", "32"}, false},
        {"upright, inverted", TOrientationRule::AsMeant, InvertColours, {"1", "16", "32"}, false},
    };
    for (const auto& c : cases)
        for (const TImageFormat format : {TImageFormat::Jpeg, TImageFormat::Png}) {
            SCOPED_TRACE(std::string(c.name) + " as " + FormatName(format));
            TBitmap image;
            LoadImageAs(image, photo, TImageFormat::Jpeg, kDefaultLimits, {.orientation = c.orientation});
            c.edit(image);
            const std::string saved = dir.File(std::string("saved") + FormatExtensions(format).front());
            Saved(image, format, saved, {.jpegQuality = 90});
            EXPECT_EQ(Exiftool(saved, exif), c.exif);
            EXPECT_EQ(Exiftool(saved, {"IFD1:ThumbnailImage"}).front() != "-", c.thumbnail);
            std::vector<std::string> kept = Exiftool(photo, kKept);
            if (format == TImageFormat::Png) kept[2] = kept[4] = "-";  // PNG keeps EXIF data and the profile
            EXPECT_EQ(Exiftool(saved, kKept), kept);
            if (format == TImageFormat::Png) {
                EXPECT_EQ(RunCommand({"pngcheck", "-q", saved}).exitCode, 0);
            }
        }
}

// Profiles as a PNG file written by ImageMagick holds them go into JPEG and
// PNG files whole; a profile of other colours than the file's is left out.
TEST(PhotoMetadata, ProfilesGoWhereTheyDescribeTheColours) {
    TempDir dir;
    const std::string adobe = kProfiles + "compatibleWithAdobeRGB1998.icc";
    const std::string png = dir.File("profiled.png");
    ASSERT_EQ(RunCommand({"convert", TestData("jpeg/hopper.jpg"), "-profile", adobe, png}).exitCode, 0);
    const std::string grey =
        Tagged(dir, TestData("jpeg/peacock.grayscale.jpeg"), "grey.jpg", {"-icc_profile<=" + kProfiles + "Gray.icc"});
    const struct {
        std::string source;
        TImageFormat sourceFormat, format;
        void (*edit)(TBitmap&);
        std::string profile;  // "" for none
    } cases[] = {
        {png, TImageFormat::Png, TImageFormat::Png, [](TBitmap&) {}, adobe},
        {png, TImageFormat::Png, TImageFormat::Jpeg, [](TBitmap&) {}, adobe},
        {grey, TImageFormat::Jpeg, TImageFormat::Jpeg, [](TBitmap&) {}, ""},
        {grey, TImageFormat::Jpeg, TImageFormat::Png, [](TBitmap&) {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " as " + FormatName(c.format) + " with " + c.profile);
        TBitmap image;
        LoadImageAs(image, c.source, c.sourceFormat, kDefaultLimits);
        c.edit(image);
        const std::string saved = dir.File(std::string("saved") + FormatExtensions(c.format).front());
        Saved(image, c.format, saved);
        const CommandResult profile = RunCommand({"exiftool", "-b", "-icc_profile", saved});
        EXPECT_EQ(std::vector<uint8_t>(profile.output.begin(), profile.output.end()),
                  c.profile.empty() ? std::vector<uint8_t>() : ReadBytes(c.profile));
    }
}

// Whatever the EXIF data, a save succeeds; data libexif finds no image
// directory in is not written again.
TEST(PhotoMetadata, ExifThatCannotBeReadIsNotWrittenAgain) {
    // The TIFF header and one directory of one entry (orientation 6), then
    // no next directory.
    const std::vector<uint8_t> exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0,
                                       3,   0,   0, 0,  1, 0, 6, 0, 0, 0, 0,    0,    0};
    const TExifUpdate turned{.pixelsChanged = true, .pixelsTurned = true, .width = 1, .height = 1};
    EXPECT_EQ(ExifToWrite(exif, {}), exif) << "nothing to change";
    EXPECT_EQ(ExifOrientation(exif.data(), exif.size()), TOrientation::QuarterTurnRight);
    const std::vector<uint8_t> upright = ExifToWrite(exif, turned);
    ASSERT_FALSE(upright.empty());
    EXPECT_EQ(ExifOrientation(upright.data(), upright.size()), TOrientation::AsStored);

    std::vector<uint8_t> noByteOrder = exif;
    noByteOrder[0] = noByteOrder[1] = 'X';
    std::vector<uint8_t> directoryPastTheEnd = exif;
    directoryPastTheEnd[7] = 200;
    for (const auto& broken :
         {noByteOrder, directoryPastTheEnd, std::vector<uint8_t>(exif.begin(), exif.begin() + 9)}) {
        EXPECT_TRUE(ExifToWrite(broken, {}).empty());
        EXPECT_TRUE(ExifToWrite(broken, turned).empty());
    }

    // And in a file: a JPEG whose EXIF data has no byte order saves without it.
    TempDir dir;
    std::vector<uint8_t> file = ReadBytes(OrientedPhoto(dir, 6));
    const std::string tag("Exif\0\0MM", 8);
    const auto at = std::search(file.begin(), file.end(), tag.begin(), tag.end());
    ASSERT_NE(at, file.end());
    at[6] = at[7] = 'X';
    WriteBytes(dir.File("broken.jpg"), file);
    TBitmap image;
    LoadImageAs(image, dir.File("broken.jpg"), TImageFormat::Jpeg, kDefaultLimits);
    for (const TImageFormat format : {TImageFormat::Jpeg, TImageFormat::Png}) {
        const std::string saved = dir.File(std::string("saved") + FormatExtensions(format).front());
        Saved(image, format, saved);
        EXPECT_EQ(Exiftool(saved, {"File:ExifByteOrder"}).front(), "-") << FormatName(format);
    }
}

// The JPEG graphic class writes a file it loaded as it read it, metadata
// and all: nothing is added to it, or written anew.
TEST(PhotoMetadata, AJpegFileLoadedAndSavedStaysByteForByte) {
    TempDir dir;
    const std::string photo = PhotoWithEverything(dir, 6);
    TJPEGImage jpeg;
    jpeg.LoadFromFile(photo);
    TMemoryStream out;
    jpeg.SaveToStream(out);
    EXPECT_EQ(out.TakeBytes(), ReadBytes(photo));
}

}  // namespace
