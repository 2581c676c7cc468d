// Every conformance and real-world PNG decodes to the pixels libpng gives
// for it: colours through our palette, alpha as 255 minus the mask byte;
// also with its image data cut into pieces among empty IDAT chunks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "png_chunks.h"
#include "png_image.h"
#include "png_test_files.h"
#include "reference_png.h"
#include "test_support.h"

namespace {

// Compares one decoded file with libpng's decoding; answers the number of
// mismatching pixels (and reports the first few).
int Mismatches(const TPngImage& png, const ReferenceImage& reference) {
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
                     static_cast<uint32_t>(key & 0xFF) == GetValue(bitmap.Store().Row(y), x, bitmap.Store().BitCount());
            }
            if (!ok && ++wrong <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << colour << " want " << expected
                              << " alpha " << std::dec << alpha;
        }
    }
    return wrong;
}

// Loads a whole file from stream and compares it with libpng's pixels.
void ExpectReadsLikeLibpng(TStream& stream, const ReferenceImage& reference, size_t fileSize) {
    TPngImage png;
    ASSERT_NO_THROW(png.LoadFromStream(stream));
    ASSERT_EQ(png.Width(), reference.width);
    ASSERT_EQ(png.Height(), reference.height);
    EXPECT_EQ(Mismatches(png, reference), 0);
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(fileSize));
}

// The file with its image data in three pieces and empty IDAT chunks around
// them: two before the first, one and three between, one after the last.
std::vector<uint8_t> WithEmptyImageDataChunks(const std::vector<uint8_t>& file) {
    const std::vector<Chunk> chunks = ParseChunks(file);
    const std::vector<uint8_t> data = IdatStream(chunks);
    const size_t third = data.size() / 3;
    const auto piece = [&](size_t from, size_t to) {
        return PngChunk{"IDAT", std::vector<uint8_t>(data.begin() + static_cast<ptrdiff_t>(from),
                                                     data.begin() + static_cast<ptrdiff_t>(to))};
    };
    const PngChunk empty{"IDAT", {}};
    std::vector<PngChunk> out;
    bool dataPlaced = false;
    for (const Chunk& c : chunks) {
        if (c.type != "IDAT") {
            out.push_back({c.type, c.data});
        } else if (!dataPlaced) {
            out.insert(out.end(), {empty, empty, piece(0, third), empty, piece(third, 2 * third), empty, empty, empty,
                                   piece(2 * third, data.size()), empty});
            dataPlaced = true;
        }
    }
    return SerializePng(out);
}

std::vector<std::string> AllPngFiles() {
    std::vector<std::string> files = PngFiles("pngsuite");
    const std::vector<std::string> real = PngFiles("real");
    files.insert(files.end(), real.begin(), real.end());
    return files;
}

}  // namespace

TEST(PngSuite, EveryFileDecodesLikeLibpng) {
    const std::vector<std::string> files = AllPngFiles();
    ASSERT_GT(files.size(), 130u);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = ReadBytes(path);
        TMemoryStream stream(bytes);
        ExpectReadsLikeLibpng(stream, DecodePngReferenceExact(bytes), bytes.size());
    }
}

// Empty IDAT chunks carry nothing and end nothing, wherever they stand;
// read in place from memory and a block at a time from a file. pngcheck
// finds no more fault in each file than in the original (it checks them one
// at a time: given several, it carries the state of one into the next).
TEST(PngSuite, EmptyImageDataChunksArePassedOver) {
    TempDir dir;
    for (const std::string& path : AllPngFiles()) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = WithEmptyImageDataChunks(ReadBytes(path));
        const std::string copy = dir.File(std::filesystem::path(path).filename().string());
        WriteBytes(copy, bytes);
        const ReferenceImage reference = DecodePngReferenceExact(bytes);
        TMemoryStream memory(bytes);
        ExpectReadsLikeLibpng(memory, reference, bytes.size());
        TFileStream file(copy);
        ExpectReadsLikeLibpng(file, reference, bytes.size());
        if (RunCommand({"pngcheck", "-q", path}).exitCode == 0) {
            const CommandResult check = RunCommand({"pngcheck", "-q", copy});
            EXPECT_EQ(check.exitCode, 0) << check.output;
        }
    }
}
