// Every input that once crashed, hung or misled the reader: read in place
// from memory and through a file stream, it loads or is refused the same way
// both times, with the same pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "png_image.h"
#include "test_support.h"

namespace {

struct Outcome {
    std::string error;
    int64_t position = 0;
    std::vector<TColor> pixels, mask;
};

Outcome Read(TStream& stream) {
    Outcome outcome;
    TPngImage png;
    try {
        png.LoadFromStream(stream);
    } catch (const EInvalidGraphic& e) {
        outcome.error = e.what();
    }
    outcome.position = stream.Position();
    outcome.pixels = PixelColours(png.Bitmap());
    outcome.mask = PixelColours(png.MaskBitmap());
    return outcome;
}

}  // namespace

TEST(PngRegressions, EveryRecordedInputReadsAlikeInPlaceAndBuffered) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PELKO_REGRESSIONS)) {
        if (entry.path().extension() != ".png") continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        TMemoryStream memory(ReadBytes(entry.path().string()));
        TFileStream file(entry.path().string());
        const Outcome a = Read(memory), b = Read(file);
        EXPECT_EQ(a.error, b.error);
        EXPECT_EQ(a.position, b.position);
        EXPECT_EQ(a.pixels, b.pixels);
        EXPECT_EQ(a.mask, b.mask);
    }
    EXPECT_GT(files, 0);
}
