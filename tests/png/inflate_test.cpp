// The inflate side of the zlib layer: rows come back exactly as the deflate
// side filtered and compressed them, in any input piece size, and every way
// the compressed data can end badly ends the read with a failure.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "zlib_stream.h"

namespace {

// Feeds compressed bytes to a record in pieces of a fixed size.
struct Feeder {
    TZlibStream z;
    std::vector<uint8_t> data;
    size_t at = 0;
    int32_t piece = 1;
    int32_t refills = 0;
    bool endless = false;  // answer empty refills instead of failing at the end

    Feeder() {
        z.Owner = this;
        z.OnBuffer = [](TZlibStream& record) -> int32_t {
            auto& self = *static_cast<Feeder*>(record.Owner);
            ++self.refills;
            const size_t n = std::min<size_t>(static_cast<size_t>(self.piece), self.data.size() - self.at);
            if (n == 0 && !self.endless) return -1;
            std::memcpy(record.Buffer.get(), self.data.data() + self.at, n);
            self.at += n;
            record.ZStream.next_in = record.Buffer.get();
            record.ZStream.avail_in = static_cast<uInt>(n);
            return 0;
        };
    }
    ~Feeder() { ZInflateEnd(z); }
};

std::vector<uint8_t> Compress(const std::vector<uint8_t>& plain) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress(out.data(), &size, plain.data(), static_cast<uLong>(plain.size())), Z_OK);
    out.resize(size);
    return out;
}

// Filters and compresses rows with the deflate side, the reader's peer.
std::vector<uint8_t> DeflateRows(const std::vector<std::vector<uint8_t>>& rows, int bitsPerPixel, uint8_t filter) {
    const auto len = static_cast<int32_t>(rows.front().size());
    std::vector<uint8_t> block(4 * static_cast<size_t>(len + 8) + 1024);
    std::vector<uint8_t> out;
    TZlibStream z;
    z.Owner = &out;
    z.OnBuffer = [](TZlibStream& record) -> int32_t {
        auto& sink = *static_cast<std::vector<uint8_t>*>(record.Owner);
        sink.insert(sink.end(), record.Buffer.get(),
                    record.Buffer.get() + (record.BufferSize - static_cast<int32_t>(record.ZStream.avail_out)));
        return 0;
    };
    EXPECT_EQ(ZDeflateInit(z, 6, 4096), 0);
    z.Row = block.data();
    z.PrevRow = z.Row + len + 8;
    z.BestRow = z.PrevRow + len + 8;
    z.TrialRow = z.BestRow + len + 8;
    z.Histogram = reinterpret_cast<uint32_t*>(z.TrialRow + len + 8);
    z.FilterType = filter;
    z.SourceBits = 24;
    z.BitsPerPixel = bitsPerPixel;
    z.RowLength = len + 1;
    std::memset(z.PrevRow, 0, static_cast<size_t>(len) + 1);
    for (const auto& row : rows) {
        std::memcpy(z.Row, row.data(), row.size());
        EXPECT_EQ(ZDeflateRow(z), 0);
        std::swap(z.Row, z.PrevRow);
    }
    EXPECT_EQ(ZDeflateFinish(z), 0);
    ZDeflateEnd(z);
    return out;
}

}  // namespace

TEST(Inflate, RowsComeBackForEveryFilterAndPixelSize) {
    std::mt19937 random(7);
    for (int bits : {1, 2, 4, 8, 16, 24, 32, 48, 64}) {
        for (uint8_t filter : {0, 1, 2, 3, 4, 5}) {
            SCOPED_TRACE(testing::Message() << "bits " << bits << " filter " << int{filter});
            const int width = 13;
            const int len = (width * bits + 7) / 8;
            // Smooth rows with noise, so that every filter has work to do.
            std::vector<std::vector<uint8_t>> rows(6, std::vector<uint8_t>(static_cast<size_t>(len)));
            for (size_t y = 0; y < rows.size(); ++y)
                for (int i = 0; i < len; ++i)
                    rows[y][i] = static_cast<uint8_t>(i * 7 + y * 5 + random() % 9 + (random() % 5 == 0 ? 250 : 0));
            Feeder feed;
            feed.data = DeflateRows(rows, bits, filter);
            feed.piece = 3;
            ASSERT_EQ(ZInflateInit(feed.z), 0);
            std::vector<uint8_t> row(static_cast<size_t>(len) + 1), prev(static_cast<size_t>(len) + 1, 0);
            feed.z.Row = row.data();
            feed.z.PrevRow = prev.data();
            feed.z.BitsPerPixel = bits;
            feed.z.RowLength = len + 1;
            for (const auto& expected : rows) {
                ASSERT_EQ(ZInflateRow(feed.z), 0);
                ASSERT_EQ(std::vector<uint8_t>(feed.z.Row + 1, feed.z.Row + 1 + len), expected);
                std::swap(feed.z.Row, feed.z.PrevRow);
            }
        }
    }
}

TEST(Inflate, UnfilterEdgeCases) {
    struct Case {
        const char* what;
        int bits;
        std::vector<uint8_t> prev;  // with the unused filter-type byte first
        std::vector<uint8_t> row;   // filter type first
        std::vector<uint8_t> expected;
        int32_t result;
    };
    const Case cases[] = {
        // Sub on sub-byte pixels adds the previous byte.
        {"sub 2-bit", 2, {0, 0, 0, 0}, {1, 1, 2, 3}, {1, 3, 6}, 0},
        // Average of 255 and 255 is 255: the sum is taken in 9 bits.
        {"average 9-bit sum", 8, {0, 0, 255}, {3, 255, 0}, {255, 255}, 0},
        // The first pixel sees only half the byte above.
        {"average head", 16, {0, 100, 7, 0, 0}, {3, 1, 1, 1, 1}, {51, 4, 26, 3}, 0},
        // a = 15, b = 0, c = 10: pb = pc = 5 < pa = 10 takes b.
        {"paeth b over c", 8, {0, 10, 0}, {4, 5, 7}, {15, 7}, 0},
        // a = 0, b = 15, c = 10: pa = pc = 5 < pb = 10 takes a.
        {"paeth a over c", 8, {0, 10, 15}, {4, 246, 7}, {0, 7}, 0},
        // With an all-zero row above, Paeth is Sub.
        {"paeth first row", 24, {0, 0, 0, 0, 0, 0, 0}, {4, 1, 2, 3, 4, 5, 6}, {1, 2, 3, 5, 7, 9}, 0},
        {"no pixel bytes", 8, {0}, {4}, {}, 0},
        {"filter type 5", 8, {0, 9, 9}, {5, 1, 2}, {1, 2}, -1},
        {"filter type 255", 8, {0, 9, 9}, {255, 1, 2}, {1, 2}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TZlibStream z;
        std::vector<uint8_t> row = c.row, prev = c.prev;
        z.Row = row.data();
        z.PrevRow = prev.data();
        z.RowLength = static_cast<int32_t>(row.size());
        z.BitsPerPixel = c.bits;
        EXPECT_EQ(ZUnfilterRow(z), c.result);
        EXPECT_EQ(std::vector<uint8_t>(row.begin() + 1, row.end()), c.expected);
    }
}

TEST(Inflate, ShortOrBrokenDataEndsTheReadWithAFailure) {
    const std::vector<uint8_t> plain(100, 42);
    const std::vector<uint8_t> whole = Compress(plain);
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        bool endless;
    };
    std::vector<uint8_t> trailing = whole;
    trailing.insert(trailing.end(), 64, 0);
    std::vector<uint8_t> corrupt = whole;
    corrupt[2] ^= 0xFF;
    std::vector<uint8_t> cut(whole.begin(), whole.end() - 8);
    // A zlib header that asks for a preset dictionary (FDICT set).
    const std::vector<uint8_t> dictionary = {0x78, 0xBB, 0, 0, 0, 1, 0x63, 0, 0};
    const Case cases[] = {
        {"stream ends early, bytes follow", trailing, false},
        {"stream ends early, empty refills", whole, true},
        {"cut short, empty refills", cut, true},
        {"cut short, no more data", cut, false},
        {"corrupt", corrupt, false},
        {"preset dictionary", dictionary, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Feeder feed;
        feed.data = c.data;
        feed.piece = 5;
        feed.endless = c.endless;
        ASSERT_EQ(ZInflateInit(feed.z), 0);
        std::vector<uint8_t> out(plain.size() + 1);
        EXPECT_LT(ZInflateRead(feed.z, out.data(), static_cast<int32_t>(out.size())), 0);
        EXPECT_LT(feed.refills, 1000);
    }
}

TEST(Inflate, RefillAnswersPassThroughAndCountsOfZeroDoNothing) {
    Feeder feed;
    feed.z.OnBuffer = [](TZlibStream&) -> int32_t { return -7; };
    ASSERT_EQ(ZInflateInit(feed.z), 0);
    uint8_t out[4];
    EXPECT_EQ(ZInflateRead(feed.z, out, 4), -7);
    EXPECT_EQ(ZInflateRead(feed.z, out, 0), 0);
}

TEST(Inflate, InitResetAndEndManageTheBuffer) {
    Feeder feed;
    feed.data = Compress(std::vector<uint8_t>(10, 1));
    feed.piece = 1000;
    ASSERT_EQ(ZInflateInit(feed.z), 0);
    EXPECT_EQ(feed.z.BufferSize, 24576);
    ASSERT_EQ(ZInflateInit(feed.z), 0);  // ends the first stream; the leak check would catch a lost one
    uint8_t out[10];
    ASSERT_GE(ZInflateRead(feed.z, out, 10), 0);
    // After a reset the same data reads again from the start.
    ZInflateReset(feed.z);
    feed.at = 0;
    EXPECT_EQ(feed.z.ZStream.avail_in, 0u);
    ASSERT_GE(ZInflateRead(feed.z, out, 10), 0);
    EXPECT_EQ(out[9], 1);
    ZInflateEnd(feed.z);
    EXPECT_EQ(feed.z.Buffer, nullptr);
    EXPECT_EQ(feed.z.BufferSize, 0);
    ZInflateEnd(feed.z);
}
