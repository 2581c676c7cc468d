// The image data inflated in one go against zlib's row-by-row path, which is
// the reference: the same bytes in the bitmap and the mask, padding included,
// the same error and the same place in the input afterwards, for every
// conformance and real file and for files damaged in the image data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bitmap.h"
#include "png_reader.h"
#include "png_test_files.h"
#include "stream.h"
#include "test_support.h"

namespace {

struct Decoded {
    std::string error;
    std::vector<uint8_t> image, mask;
    int64_t position = 0;
    bool inflatedWhole = false;
};

std::vector<uint8_t> StoreBytes(const TBitmap& bitmap) {
    const TPixelStore& store = bitmap.Store();
    return {store.Data(), store.Data() + store.ByteSize()};
}

Decoded Decode(TStream& stream, bool whole) {
    TBitmap bitmap, mask;
    TPngReader reader;
    reader.WholeInflate = whole;
    reader.SetMask(&mask);
    Decoded out;
    stream.SetPosition(0);
    try {
        reader.LoadFromStream(&bitmap, stream, 0);
    } catch (const EMOKPNG& e) {
        out.error = e.what();
    }
    out.image = StoreBytes(bitmap);
    out.mask = StoreBytes(mask);
    out.position = stream.Position();
    out.inflatedWhole = reader.InflatedWhole();
    return out;
}

// Reads bytes both ways, from memory and from a file; answers whether the
// default read inflated in one go.
bool ExpectBothPathsAlike(const std::vector<uint8_t>& bytes, const std::string& scratch) {
    WriteBytes(scratch, bytes);
    TMemoryStream memory(bytes);
    TFileStream file(scratch);
    bool whole = true;
    for (TStream* stream : {static_cast<TStream*>(&memory), static_cast<TStream*>(&file)}) {
        const Decoded reference = Decode(*stream, false);
        const Decoded tried = Decode(*stream, true);
        EXPECT_FALSE(reference.inflatedWhole);
        EXPECT_EQ(tried.error, reference.error);
        EXPECT_TRUE(tried.image == reference.image) << "bitmap bytes differ";
        EXPECT_TRUE(tried.mask == reference.mask) << "mask bytes differ";
        EXPECT_EQ(tried.position, reference.position);
        whole = whole && tried.inflatedWhole;
    }
    return whole;
}

// Filtered rows, every filter type in turn: width x height pixels of
// bytesPerPixel bytes. Even rows are noise; odd rows repeat a table of 3000
// bytes, which deflate matches from far back.
std::vector<uint8_t> FilteredRows(int width, int height, int bytesPerPixel) {
    std::mt19937 random(7);
    std::vector<uint8_t> table(3000);
    for (uint8_t& b : table)
        b = static_cast<uint8_t>(random());
    std::vector<uint8_t> rows;
    for (int y = 0; y < height; ++y) {
        rows.push_back(static_cast<uint8_t>(y % 5));
        for (int x = 0; x < width * bytesPerPixel; ++x)
            rows.push_back(y % 2 ? table[rows.size() % table.size()] : static_cast<uint8_t>(random()));
    }
    return rows;
}

// rows deflated into one zlib stream with a window of 2^windowBits bytes.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& rows, int windowBits = 15) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(rows.size())));
    z.next_in = const_cast<Bytef*>(rows.data());
    z.avail_in = static_cast<uInt>(rows.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The stream in IDAT chunks of idatSize bytes (three when 0).
std::vector<uint8_t> FileWith(const PngChunk& header, const std::vector<uint8_t>& stream, size_t idatSize = 0) {
    if (idatSize == 0) idatSize = stream.size() / 3 + 1;
    return SerializePng(SplitIdat({header, {"IDAT", stream}, Iend()}, idatSize));
}

// The stream with a header that claims a window of 1 KiB, though the data
// reaches further back.
std::vector<uint8_t> ClaimingSmallWindow(std::vector<uint8_t> stream) {
    stream[0] = 0x28;
    stream[1] = static_cast<uint8_t>(stream[1] & 0xE0);
    stream[1] = static_cast<uint8_t>(stream[1] + 31 - (stream[0] * 256 + stream[1]) % 31);
    return stream;
}

std::vector<uint8_t> DropLast(std::vector<uint8_t> bytes, size_t count) {
    bytes.resize(bytes.size() - count);
    return bytes;
}

}  // namespace

TEST(InflatePaths, SuiteDecodesAlike) {
    TempDir dir;
    std::vector<std::string> files = PngFiles("pngsuite");
    const std::vector<std::string> real = PngFiles("real");
    files.insert(files.end(), real.begin(), real.end());
    int whole = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        whole += ExpectBothPathsAlike(ReadBytes(path), dir.File("copy.png"));
    }
    // The suite's broken files and its small-window streams take zlib's path.
    EXPECT_GT(whole, static_cast<int>(files.size()) * 3 / 4);
}

TEST(InflatePaths, DamagedImageDataGivesTheSameRowsAndError) {
    struct Image {
        const char* what;
        PngChunk header;
        std::vector<uint8_t> rows;
    };
    // Wide enough that the data spans several of zlib's input blocks; the
    // 1-bit image has row padding and bits past its last pixel.
    const Image images[] = {
        {"rgb", Ihdr(300, 120, 8, 2), FilteredRows(300, 120, 3)},
        {"rgba interlaced", Ihdr(97, 61, 8, 6, 1), {}},
        {"grey+alpha 16", Ihdr(45, 40, 16, 4), FilteredRows(45, 40, 4)},
        {"1-bit grey", Ihdr(13, 50, 1, 0), FilteredRows(2, 50, 1)},
    };
    TempDir dir;
    for (Image image : images) {
        if (image.rows.empty()) {
            // The seven passes of a 97 x 61 image, 4 bytes a pixel.
            const int passWidths[] = {13, 12, 25, 24, 49, 48, 97};
            const int passRows[] = {8, 8, 8, 16, 15, 31, 30};
            for (int pass = 0; pass < 7; ++pass) {
                const std::vector<uint8_t> rows = FilteredRows(passWidths[pass], passRows[pass], 4);
                image.rows.insert(image.rows.end(), rows.begin(), rows.end());
            }
        }
        const std::vector<uint8_t> stream = Deflate(image.rows);
        std::vector<uint8_t> badAdler = stream;
        badAdler[stream.size() - 1] ^= 1;
        std::vector<uint8_t> corrupt = stream;
        corrupt[corrupt.size() / 2] ^= 0x55;
        std::vector<uint8_t> trailing = stream;
        trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
        std::vector<uint8_t> longer = image.rows;
        longer.insert(longer.end(), 100, 0);
        const std::vector<uint8_t> shorter(image.rows.begin(), image.rows.end() - 10);
        std::vector<uint8_t> badFilter = image.rows;
        badFilter[badFilter.size() / 2 - 1] = 7;
        const std::vector<uint8_t> intact = FileWith(image.header, stream);
        std::vector<uint8_t> hugeSecondChunk = intact;
        hugeSecondChunk[33 + 12 + stream.size() / 3 + 1] = 0x80;
        struct Case {
            std::string what;
            std::vector<uint8_t> bytes;
            bool whole;
        };
        std::vector<Case> cases = {
            {"intact", intact, true},
            {"one IDAT", FileWith(image.header, stream, stream.size()), true},
            {"bad adler", FileWith(image.header, badAdler), false},
            {"corrupt in the middle", FileWith(image.header, corrupt), false},
            {"bytes after the stream", FileWith(image.header, trailing), true},
            {"data for more rows", FileWith(image.header, Deflate(longer)), false},
            {"data for fewer rows", FileWith(image.header, Deflate(shorter)), false},
            {"bad filter type in the middle", FileWith(image.header, Deflate(badFilter)), true},
            {"a 1 KiB window", FileWith(image.header, Deflate(image.rows, 10)), true},
            {"a 1 KiB window claimed, data from further back", FileWith(image.header, ClaimingSmallWindow(stream)),
             true},
            {"second IDAT longer than 2^31", hugeSecondChunk, false},
            {"no IEND", DropLast(intact, 12), false},
        };
        // Cut at several places in the data, in the last IDAT's CRC, before IEND.
        for (const size_t cut : {size_t{33 + 20}, 33 + intact.size() / 3, 33 + intact.size() / 2, intact.size() - 22,
                                 intact.size() - 14, intact.size() - 12})
            cases.push_back({"cut at " + std::to_string(cut),
                             std::vector<uint8_t>(intact.begin(), intact.begin() + static_cast<ptrdiff_t>(cut)),
                             false});
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(image.what) + ": " + c.what);
            EXPECT_EQ(ExpectBothPathsAlike(c.bytes, dir.File("damaged.png")), c.whole);
        }
    }
}
