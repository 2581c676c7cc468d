// Every conformance and real-world PNG decodes to the pixels libpng gives
// for it: colours through our palette, alpha as 255 minus the mask byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "MOKPNGRead.h"
#include "reference_png.h"
#include "test_support.h"

namespace {

std::vector<std::string> PngFiles(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(TestData(folder)))
        if (entry.path().extension() == ".png") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Compares one decoded file with libpng's decoding; answers the number of
// mismatching pixels (and reports the first few).
int Mismatches(const VIVEZEZ& png, const ReferenceImage& reference) {
    const TBitmap& bitmap = png.Bitmap();
    const TBitmap& mask = png.MaskBitmap();
    int wrong = 0;
    for (int y = 0; y < reference.height; ++y) {
        for (int x = 0; x < reference.width; ++x) {
            const TColor expected = RGB(reference.R(x, y), reference.G(x, y), reference.B(x, y));
            const TColor colour = bitmap.Pixels(x, y);
            const int alpha = reference.A(x, y);
            bool ok = colour == expected;
            if (png.HasAlpha) {
                ok = ok && mask.Pixels(x, y) == RGB(255 - alpha, 255 - alpha, 255 - alpha);
            } else if (alpha != 255) {
                // Only a single fully transparent palette entry goes without
                // a mask: it is the bitmap's colour key.
                const TColor key = bitmap.TransparentColor();
                ok = ok && alpha == 0 && bitmap.Transparent() && (key & 0x01000000) &&
                     static_cast<uint32_t>(key & 0xFF) == GetValue(bitmap.Store().Row(y), x, bitmap.Store().bitCount);
            }
            if (!ok && ++wrong <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << colour << " want " << expected
                              << " alpha " << std::dec << alpha;
        }
    }
    return wrong;
}

}  // namespace

TEST(PngSuite, EveryFileDecodesLikeLibpng) {
    std::vector<std::string> files = PngFiles("pngsuite");
    const std::vector<std::string> real = PngFiles("real");
    files.insert(files.end(), real.begin(), real.end());
    ASSERT_GT(files.size(), 130u);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = ReadBytes(path);
        const ReferenceImage reference = DecodePngReferenceExact(bytes);
        VIVEZEZ png;
        TMemoryStream stream(bytes);
        ASSERT_NO_THROW(png.LoadFromStream(stream));
        ASSERT_EQ(png.Width(), reference.width);
        ASSERT_EQ(png.Height(), reference.height);
        EXPECT_EQ(Mismatches(png, reference), 0);
        EXPECT_EQ(stream.Position(), static_cast<int64_t>(bytes.size()));
    }
}
