/*
 * Tests the PNG writer's row filtering and its deflate stream wrapper against hand-worked numbers,
 * against reference versions of the rules, and against zlib itself. FilterRig points a TZlibStream
 * at four row blocks inside one vector; ZFilterRow fills BestRow, type byte first, and ZRowScore
 * rates a candidate. FilterType 0 asks for the adaptive choice, or the entropy one when
 * EntropyScore is set, while 1 to 5 force None, Sub, Up, Average and Paeth and write type byte
 * FilterType - 1. The deflate tests call ZDeflateInit, then Write or Row, then Finish and End, and
 * collect each filled buffer through the OnBuffer callback and the Owner pointer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "zlib_stream.h"

namespace {

// A record with its own row block, as the writer sets one up.
struct FilterRig {
    // Sets up one row of the given pixel width, source depth and filter type; a missing prev is
    // padded with zeros to the row's length, so the row above reads as all zero.
    explicit FilterRig(int bitsPerPixel, int sourceBits, uint8_t filterType, std::vector<uint8_t> row,
                       std::vector<uint8_t> prev = {}) {
        prev.resize(row.size());
        const size_t size = row.size() + 8;
        // Row, PrevRow, BestRow and TrialRow are consecutive blocks of one zeroed vector, each
        // seven bytes longer than RowLength, so the rig owns all four for its whole life.
        rows.assign(4 * size, 0);
        z.Row = rows.data();
        z.PrevRow = rows.data() + size;
        z.BestRow = rows.data() + 2 * size;
        z.TrialRow = rows.data() + 3 * size;
        z.Histogram = histogram.data();
        std::memcpy(z.Row, row.data(), row.size());
        std::memcpy(z.PrevRow, prev.data(), prev.size());
        // RowLength counts the filter-type byte, so a 12-byte row gives 13.
        z.RowLength = static_cast<int32_t>(row.size() + 1);
        z.BitsPerPixel = bitsPerPixel;
        z.SourceBits = sourceBits;
        z.FilterType = filterType;
    }
    std::vector<uint8_t> Filtered() {
        ZFilterRow(z);
        // BestRow holds the chosen candidate, type byte first.
        return {z.BestRow, z.BestRow + z.RowLength};
    }
    int32_t ScoreOf(uint8_t filterType) {
        z.FilterType = filterType;
        ZFilterRow(z);
        // With a fixed FilterType, BestRow is that filter's candidate, so this is that filter's
        // score.
        return ZRowScore(z, z.BestRow);
    }
    TZlibStream z;
    std::vector<uint8_t> rows;
    std::vector<uint32_t> histogram = std::vector<uint32_t>(256);
};

const std::vector<uint8_t> kWorkedRow1 = {102, 51, 22, 104, 54, 23, 105, 56, 27, 107, 57, 29};
const std::vector<uint8_t> kWorkedRow2 = {8, 109, 112, 88, 86, 153, 164, 110, 113, 93, 109, 206, 164, 16, 185};
const std::vector<uint8_t> kWorkedPrev2 = {2, 107, 110, 84, 85, 148, 160, 101, 104, 93, 100, 196, 152, 11, 184};

// None keeps 13 distinct bytes, and 13 / 1.5 / 13 * 1000 + 3 / 13 * 1000 truncates to 897. Sub
// leaves only seven values (1, 102, 51, 22, 2, 3, 4), so it scores -1 and adaptive mode takes it
// without trying Up, Average or Paeth.
TEST(RowFilter, WorkedRowOneTakesSubAtOnce) {
    FilterRig rig(24, 24, 0, kWorkedRow1);
    EXPECT_EQ(rig.ScoreOf(1), 897);
    EXPECT_EQ(rig.ScoreOf(2), -1);
    rig.z.FilterType = 0;
    EXPECT_EQ(rig.Filtered(), (std::vector<uint8_t>{1, 102, 51, 22, 2, 3, 1, 1, 2, 4, 2, 1, 2}));
}

TEST(RowFilter, WorkedRowTwoScoresEveryCandidateAndTakesUp) {
    FilterRig rig(24, 24, 0, kWorkedRow2, kWorkedPrev2);
    const struct {
        uint8_t filterType;
        int32_t score;
    } expected[] = {{1, 1074}, {2, 854}, {3, 1685}, {4, 961}, {5, 1407}};
    for (const auto& e : expected)
        EXPECT_EQ(rig.ScoreOf(e.filterType), e.score) << int(e.filterType);
    rig.z.FilterType = 0;
    const std::vector<uint8_t> best = rig.Filtered();
    // No candidate scores -1, so adaptive mode keeps the highest score, Up's 1685; type byte 2
    // marks Up.
    EXPECT_EQ(best[0], 2);
    for (size_t i = 0; i < kWorkedRow2.size(); ++i)
        EXPECT_EQ(best[i + 1], uint8_t(kWorkedRow2[i] - kWorkedPrev2[i]));
}

TEST(RowFilter, FixedFiltersBuildTheStandardRows) {
    // Two 24-bit pixels: the second sees the first as its left neighbour.
    const std::vector<uint8_t> row = {10, 20, 30, 200, 5, 250};
    // Paeth on the second pixel's middle byte: a = 20, b = 50, c = 1 give p = 69 and distances 49,
    // 19 and 68, so above wins and 5 - 50 wraps to 211.
    const std::vector<uint8_t> prev = {250, 1, 30, 100, 50, 255};
    // FilterType 200, outside 1 to 5, gives the same None row as 1.
    const struct {
        uint8_t filterType;
        std::vector<uint8_t> out;
    } cases[] = {
        {1, {0, 10, 20, 30, 200, 5, 250}},
        {200, {0, 10, 20, 30, 200, 5, 250}},
        {2, {1, 10, 20, 30, 190, 241, 220}},
        {3, {2, 16, 19, 0, 100, 211, 251}},
        // Average: (a + b) div 2 in 9 bits; 250 + 255 must not wrap.
        {4, {3, 141, 20, 15, 145, 226, 108}},
        // Paeth: the first pixel predicts from above; then left, above, above.
        {5, {4, 16, 19, 0, 190, 211, 251}},
    };
    for (const auto& c : cases) {
        FilterRig rig(24, 24, c.filterType, row, prev);
        EXPECT_EQ(rig.Filtered(), c.out) << int(c.filterType);
    }
}

TEST(RowFilter, PaethTiesPreferLeftThenAbove) {
    // a = Row[0], b = PrevRow[1], c = PrevRow[0] for the second byte.
    const struct {
        // First case: p = 80 + 110 - 100 = 90, so pa = 10, pb = 20, pc = 10, and the tie between
        // left and upper-left goes to left.
        uint8_t a, b, c, predictor;
    } cases[] = {
        {80, 110, 100, 80},  // pa = pc < pb: left
        {110, 80, 100, 80},  // pb = pc < pa: above
        {100, 100, 100, 100},
        {10, 200, 250, 10},  // pa smallest
    };
    for (const auto& c : cases) {
        FilterRig rig(8, 8, 5, {c.a, 0}, {c.c, c.b});
        // With one byte per pixel, output byte 2 is the second row byte, 0, minus its predictor,
        // wrapping at 256.
        EXPECT_EQ(rig.Filtered()[2], uint8_t(0 - c.predictor)) << int(c.a) << " " << int(c.b) << " " << int(c.c);
    }
}

TEST(RowFilter, AdaptiveKeepsNoneForShortFlatAndFourBitRows) {
    // At most 8 bytes with the type byte: None scores -1.
    FilterRig shortRow(24, 24, 0, {1, 50, 99, 148, 197, 246, 40});
    EXPECT_EQ(shortRow.Filtered()[0], 0);
    // One colour: None scores -1 and no other candidate is even built.
    FilterRig flat(24, 24, 0, std::vector<uint8_t>(60, 77));
    // The 0xEE marker survives only if nothing is written to TrialRow.
    std::memset(flat.z.TrialRow, 0xEE, 61);
    EXPECT_EQ(flat.Filtered()[0], 0);
    EXPECT_EQ(flat.z.TrialRow[0], 0xEE);
    // A ramp Sub would flatten completely stays unfiltered for 4-bit sources.
    std::vector<uint8_t> ramp(40);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = uint8_t(i * 6);
    // A 4-bit source returns None before any trial. At 8 bits, Sub turns the ramp into one 0
    // followed by 6s, scores -1 and is taken at once.
    FilterRig fourBit(4, 4, 0, ramp);
    EXPECT_EQ(fourBit.Filtered()[0], 0);
    FilterRig eightBit(8, 8, 0, ramp);
    EXPECT_EQ(eightBit.Filtered()[0], 1);
}

TEST(RowFilter, NoneCountsDoubleForPaletteLikeSources) {
    // Sub scores 1469 against None's 854: better, but not twice as good.
    const std::vector<uint8_t> row = {79, 116, 125, 154, 159, 172, 175, 178, 181, 212, 235, 238, 255, 30, 39};
    const std::vector<uint8_t> prev = {32, 130, 60, 253, 230, 241, 194, 107, 48, 249, 14, 199, 221, 1, 228};
    FilterRig scores(8, 24, 0, row, prev);
    ASSERT_EQ(scores.ScoreOf(1), 854);
    ASSERT_EQ(scores.ScoreOf(2), 1469);
    // Sources of 1 or 8 bits double None's 854 to 1708, above Sub's 1469; at 24 or 32 bits the
    // undoubled 854 loses to Sub.
    for (const int sourceBits : {1, 8}) {
        FilterRig rig(8, sourceBits, 0, row, prev);
        EXPECT_EQ(rig.Filtered()[0], 0) << sourceBits;
    }
    for (const int sourceBits : {24, 32}) {
        FilterRig rig(8, sourceBits, 0, row, prev);
        EXPECT_EQ(rig.Filtered()[0], 1) << sourceBits;
    }
}

TEST(RowScore, SmallPixelsWeighTwoTopCountsOnly) {
    // 17 bytes, 12 values: one three times, three twice, eight once.
    const std::vector<uint8_t> candidate = {0, 0, 0, 5, 5, 6, 6, 7, 7, 1, 2, 3, 4, 8, 9, 10, 11};
    TZlibStream z;
    std::vector<uint32_t> histogram(256);
    z.Histogram = histogram.data();
    z.RowLength = static_cast<int32_t>(candidate.size());
    z.BitsPerPixel = 1;
    // Below 8 bits per pixel: 17 / 1.5 / 12 * 1500 + (3 + 2) / 17 * 1000 = 1710.8, truncated to
    // 1710.
    EXPECT_EQ(ZRowScore(z, candidate.data()), 1710);
    z.BitsPerPixel = 8;  // 17 / 1.5 / 12 * 1000 + 7 / 17 * 1000
    EXPECT_EQ(ZRowScore(z, candidate.data()), 1356);
    // Nine values, one of them in 90 % of the bytes.
    std::vector<uint8_t> mostly(100, 3);
    for (int i = 0; i < 8; ++i)
        mostly[i] = uint8_t(100 + i);
    z.RowLength = 100;
    // Nine distinct values are more than eight, so this -1 comes from the most common value's
    // share, not from the count of values.
    EXPECT_EQ(ZRowScore(z, mostly.data()), -1);
    mostly[8] = 200;  // now 91 % ... and 10 distinct values: still -1
    EXPECT_EQ(ZRowScore(z, mostly.data()), -1);
    mostly[9] = 201;
    mostly[10] = 202;  // 89 %: scored
    // Twelve values, with 3 in 89 of the 100 bytes, pass both rules.
    EXPECT_GT(ZRowScore(z, mostly.data()), 0);
}

// ---- The filter choice against a plain rendering of its rules ------------

namespace reference {

// Ties go to left, then above, then upper-left.
int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// The candidate row of one filter type (0 to 4), type byte first.
std::vector<uint8_t> Candidate(int type, const std::vector<uint8_t>& row, const std::vector<uint8_t>& prev, int bpp) {
    // a and c are the bytes one whole pixel back, or 0 within the first pixel; the average is
    // taken in int, so a + b cannot wrap before halving.
    std::vector<uint8_t> out{uint8_t(type)};
    for (size_t i = 0; i < row.size(); ++i) {
        const int x = row[i], b = prev[i];
        const int a = i >= size_t(bpp) ? row[i - bpp] : 0, c = i >= size_t(bpp) ? prev[i - bpp] : 0;
        const int predictors[] = {0, a, b, (a + b) / 2, Paeth(a, b, c)};
        out.push_back(uint8_t(x - predictors[type]));
    }
    return out;
}

// Returns -1 when at most eight byte values occur or one value fills at least 90 %. Otherwise
// fewer distinct values and heavier top counts score higher: weight 1500 and the top two counts
// below 8 bits per pixel, weight 1000 and the top three from 8 bits up, truncated toward zero.
int64_t Score(const std::vector<uint8_t>& candidate, int bitsPerPixel) {
    std::vector<uint32_t> counts(256);
    for (const uint8_t v : candidate)
        ++counts[v];
    const int distinct = int(std::count_if(counts.begin(), counts.end(), [](uint32_t c) { return c > 0; }));
    // Sorting through reverse iterators puts the counts in descending order, so counts[0] is the
    // most common value.
    std::sort(counts.rbegin(), counts.rend());
    const double n = double(candidate.size());
    if (distinct <= 8 || counts[0] * 100.0 >= 90 * n) return -1;
    if (bitsPerPixel < 8) return int32_t(n / 1.5 / distinct * 1500 + double(counts[0] + counts[1]) / n * 1000);
    return int32_t(n / 1.5 / distinct * 1000 + double(counts[0] + counts[1] + counts[2]) / n * 1000);
}

std::vector<uint8_t> Adaptive(const std::vector<uint8_t>& row, const std::vector<uint8_t>& prev, int bitsPerPixel,
                              int sourceBits) {
    // Bytes per pixel, rounded up: 1 or 4 bits give 1, 24 give 3.
    const int bpp = (bitsPerPixel + 7) / 8;
    std::vector<uint8_t> best = Candidate(0, row, prev, bpp);
    int64_t bestScore = Score(best, bitsPerPixel);
    // A None candidate scoring -1, or any 4-bit source, is final without trying another filter.
    if (bestScore == -1 || sourceBits == 4) return best;
    if (sourceBits == 1 || sourceBits == 8) bestScore *= 2;
    for (int type = 1; type <= 4; ++type) {
        std::vector<uint8_t> trial = Candidate(type, row, prev, bpp);
        const int64_t score = Score(trial, bitsPerPixel);
        // A trial scoring -1 is taken at once and ends the search.
        if (score == -1) return trial;
        // The strict comparison keeps the earlier filter when scores are equal.
        if (score > bestScore) {
            best = std::move(trial);
            bestScore = score;
        }
    }
    return best;
}

// The entropy choice: the candidate whose bytes cost the fewest bits at their
// own frequencies, n * log2(n) - sum of c * log2(c) over its byte counts (each
// term in 1/65536 bits), the first of equals; None for rows that are not samples.
std::vector<uint8_t> ByEntropy(const std::vector<uint8_t>& row, const std::vector<uint8_t>& prev, int bitsPerPixel,
                               bool sampleRows) {
    const int bpp = (bitsPerPixel + 7) / 8;
    std::vector<uint8_t> best = Candidate(0, row, prev, bpp);
    if (!sampleRows) return best;
    auto cost = [](const std::vector<uint8_t>& candidate) {
        std::map<uint8_t, uint32_t> counts;
        for (const uint8_t v : candidate)
            ++counts[v];
        const uint32_t n = uint32_t(candidate.size());
        // Example: {0, 0, 1} costs 311616 - 131072 = 180544, that is 3 * log2 3 minus 2 * log2 2
        // in 1/65536 bits; counts of 1 add nothing because log2 1 is 0.
        int64_t bits = n < 2 ? 0 : std::llround(n * std::log2(double(n)) * 65536.0);
        for (const auto& [value, c] : counts)
            if (c > 1) bits -= std::llround(c * std::log2(double(c)) * 65536.0);
        return bits;
    };
    int64_t bestCost = cost(best);
    for (int type = 1; type <= 4; ++type) {
        std::vector<uint8_t> trial = Candidate(type, row, prev, bpp);
        if (cost(trial) < bestCost) {
            bestCost = cost(trial);
            best = std::move(trial);
        }
    }
    return best;
}

}  // namespace reference

TEST(RowFilter, EveryPolicyMatchesThePlainRulesOnRandomRows) {
    std::mt19937 random(2024);
    const int bitsPerPixel[] = {1, 4, 8, 16, 24, 32};
    const int sourceBits[] = {1, 4, 8, 24, 32};
    for (int trial = 0; trial < 3000; ++trial) {
        // Short and long rows, noisy and smooth ones, few and many values:
        // every outcome of the choice, ties included, comes up.
        const size_t length = trial % 10 == 0 ? 1000 + random() % 9000 : 1 + random() % 120;
        // Spread is a power of two from 1 to 256.
        const int spread = 1 << (random() % 9);
        const bool smooth = random() % 2;
        std::vector<uint8_t> row(length), prev(length);
        int level = int(random() % 256);
        for (size_t i = 0; i < length; ++i) {
            // Smooth rows let the level drift by -2 to +2 per byte; other rows reset it to 0, so
            // their bytes stay below spread.
            level = smooth ? level + int(random() % 5) - 2 : 0;
            row[i] = uint8_t(level + int(random() % spread));
            prev[i] = uint8_t(level + int(random() % spread));
        }
        const int bits = bitsPerPixel[random() % 6], source = sourceBits[random() % 5];
        // One rig is filtered three times, which holds only if filtering leaves Row and PrevRow
        // unchanged.
        FilterRig rig(bits, source, 0, row, prev);
        ASSERT_EQ(rig.Filtered(), reference::Adaptive(row, prev, bits, source))
            << "length " << length << " bits " << bits << " source " << source << " spread " << spread;
        rig.z.EntropyScore = true;
        rig.z.SampleRows = random() % 2;
        ASSERT_EQ(rig.Filtered(), reference::ByEntropy(row, prev, bits, rig.z.SampleRows))
            << "entropy, length " << length << " bits " << bits << " samples " << rig.z.SampleRows << " spread "
            << spread;
        rig.z.EntropyScore = false;
        // Fixed types 1 to 5 correspond to reference types 0 to 4.
        const int fixed = 1 + int(random() % 5);
        rig.z.FilterType = uint8_t(fixed);
        ASSERT_EQ(rig.Filtered(), reference::Candidate(fixed - 1, row, prev, (bits + 7) / 8))
            << "filter " << fixed << " length " << length << " bits " << bits;
    }
}

// ---- Deflate stream -------------------------------------------------------

struct Collector {
    std::vector<uint8_t> bytes;
    std::vector<int32_t> pieces;
    // Collect returns this value; a nonzero answer makes the stream stop and pass it up.
    int32_t answer = 0;
};

int32_t Collect(TZlibStream& z) {
    auto* c = static_cast<Collector*>(z.Owner);
    // The filled part of the buffer is BufferSize minus avail_out; a full piece equals BufferSize.
    const int32_t n = z.BufferSize - static_cast<int32_t>(z.ZStream.avail_out);
    c->pieces.push_back(n);
    c->bytes.insert(c->bytes.end(), z.Buffer.get(), z.Buffer.get() + n);
    return c->answer;
}

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) {
        seed = seed * 1103515245 + 12345;
        // The mask to six bits leaves at most 64 byte values.
        b = uint8_t(seed >> 16) & 0x3F;  // compressible, but not trivially
    }
    return out;
}

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& compressed, size_t size) {
    // One byte of slack lets a result one byte too long still inflate and then fail the
    // comparison.
    std::vector<uint8_t> out(size + 1);
    uLongf length = out.size();
    EXPECT_EQ(uncompress(out.data(), &length, compressed.data(), compressed.size()), Z_OK);
    out.resize(length);
    return out;
}

// Compresses data in one write and finishes; the record is ended afterwards.
Collector Compress(const std::vector<uint8_t>& data, int level, int32_t bufferSize) {
    Collector c;
    TZlibStream z;
    z.Owner = &c;
    z.OnBuffer = Collect;
    EXPECT_EQ(ZDeflateInit(z, level, bufferSize), 0);
    EXPECT_EQ(ZDeflateWrite(z, data.data(), static_cast<int32_t>(data.size())), 0);
    EXPECT_EQ(ZDeflateFinish(z), 0);
    ZDeflateEnd(z);
    // End must free the buffer and set its size to zero.
    EXPECT_EQ(z.Buffer, nullptr);
    EXPECT_EQ(z.BufferSize, 0);
    return c;
}

TEST(Deflate, BufferSizeRule) {
    const struct {
        int32_t asked, used;
    } cases[] = {{0, 24576}, {-5, 24576}, {262144, 24576}, {262143, 262143}, {256, 256}};
    for (const auto& c : cases) {
        TZlibStream z;
        ASSERT_EQ(ZDeflateInit(z, 6, c.asked), 0);
        EXPECT_EQ(z.BufferSize, c.used) << c.asked;
        EXPECT_EQ(z.ZStream.avail_out, uInt(c.used));
        ZDeflateEnd(z);
    }
}

TEST(Deflate, OutputLeavesInBufferSizedPiecesAndInflatesBack) {
    const std::vector<uint8_t> data = Noise(50000, 7);
    for (const int level : {0, 1, 6, 9}) {
        const Collector c = Compress(data, level, 1000);
        ASSERT_FALSE(c.pieces.empty());
        for (size_t i = 0; i + 1 < c.pieces.size(); ++i)
            EXPECT_EQ(c.pieces[i], 1000);
        EXPECT_GT(c.pieces.back(), 0);
        EXPECT_LE(c.pieces.back(), 1000);
        // The piece count is the compressed size divided by 1000, rounded up: 2500 bytes give 3
        // pieces.
        EXPECT_EQ(c.pieces.size(), (c.bytes.size() + 999) / 1000);
        EXPECT_EQ(Inflate(c.bytes, data.size()), data) << level;
    }
}

TEST(Deflate, ExactMultipleOfTheBufferGivesNoEmptyPiece) {
    // Find an input whose compressed size is a whole number of 256-byte buffers.
    for (size_t n = 2000; n < 6000; ++n) {
        const std::vector<uint8_t> data = Noise(n, 11);
        // A buffer of 100000 holds the whole stream, which gives the bytes to compare against.
        const Collector probe = Compress(data, 1, 100000);
        if (probe.bytes.size() % 256 != 0) continue;
        const Collector c = Compress(data, 1, 256);
        EXPECT_EQ(c.bytes, probe.bytes);
        // A stream of 768 bytes must arrive as three pieces of 256, with no empty fourth piece at
        // Finish.
        EXPECT_EQ(c.pieces, std::vector<int32_t>(probe.bytes.size() / 256, 256));
        return;
    }
    FAIL() << "no input with a compressed size of whole buffers";
}

TEST(Deflate, EmptyInputFinishesAsOneCompleteStream) {
    const Collector c = Compress({}, 6, 4096);
    // Even with no input, Finish emits a complete zlib stream in a single piece.
    ASSERT_EQ(c.pieces.size(), 1u);
    EXPECT_TRUE(Inflate(c.bytes, 0).empty());
}

TEST(Deflate, CallbackAnswerStopsTheOperation) {
    const std::vector<uint8_t> data = Noise(200000, 3);
    Collector c;
    c.answer = 7;
    TZlibStream z;
    z.Owner = &c;
    z.OnBuffer = Collect;
    // Buffers of 300 bytes against 200000 noisy bytes fill during Write, so the first callback's 7
    // stops it there.
    ASSERT_EQ(ZDeflateInit(z, 6, 300), 0);
    EXPECT_EQ(ZDeflateWrite(z, data.data(), static_cast<int32_t>(data.size())), 7);
    EXPECT_EQ(c.pieces.size(), 1u);
    // Finish returns the same answer.
    EXPECT_EQ(ZDeflateFinish(z), 7);
    ZDeflateEnd(z);
}

TEST(Deflate, StreamThatNeverStartedAnswersNegativelyAndEndsSafely) {
    TZlibStream z;
    const uint8_t byte = 1;
    EXPECT_LT(ZDeflateWrite(z, &byte, 1), 0);
    EXPECT_LT(ZDeflateFinish(z), 0);
    ZDeflateEnd(z);
    // End may be called twice on a record that never started.
    ZDeflateEnd(z);
    // An invalid level makes deflateInit fail; the buffer stays until the end.
    EXPECT_EQ(ZDeflateInit(z, 42, 1000), -1);
    // The buffer is allocated before deflateInit rejects the level.
    EXPECT_NE(z.Buffer, nullptr);
    EXPECT_LT(ZDeflateWrite(z, &byte, 1), 0);
    ZDeflateEnd(z);
    EXPECT_EQ(z.Buffer, nullptr);
}

TEST(Deflate, StrategyAndMemoryLevelReachZlib) {
    const std::vector<uint8_t> data = Noise(100000, 11);
    // Left at their defaults, the stream is deflateInit's to the byte.
    TZlibStream z;
    Collector c;
    z.Owner = &c;
    z.OnBuffer = Collect;
    ASSERT_EQ(ZDeflateInit(z, 6, 4096), 0);
    ASSERT_EQ(ZDeflateWrite(z, data.data(), int32_t(data.size())), 0);
    ASSERT_EQ(ZDeflateFinish(z), 0);
    std::vector<uint8_t> plain(compressBound(data.size()));
    uLongf plainSize = plain.size();
    ASSERT_EQ(compress2(plain.data(), &plainSize, data.data(), data.size(), 6), Z_OK);
    plain.resize(plainSize);
    // With default strategy and memory level, the output must equal compress2 at level 6 byte for
    // byte.
    EXPECT_EQ(c.bytes, plain);
    // Huffman codes alone: zlib marks the stream as its fastest kind, and it
    // inflates back.
    for (const int memLevel : {8, 9}) {
        c.bytes.clear();
        // The record is started again after Finish, without End in between.
        ASSERT_EQ(ZDeflateInit(z, 6, 4096, Z_HUFFMAN_ONLY, memLevel), 0);
        ASSERT_EQ(ZDeflateWrite(z, data.data(), int32_t(data.size())), 0);
        ASSERT_EQ(ZDeflateFinish(z), 0);
        // The top two bits of the header's second byte are zlib's level field; 0 marks the fastest
        // compressor.
        EXPECT_EQ(c.bytes.at(1) >> 6, 0) << memLevel;
        EXPECT_EQ(Inflate(c.bytes, data.size()), data) << memLevel;
    }
    // A memory level zlib does not know leaves the stream unstarted.
    EXPECT_EQ(ZDeflateInit(z, 6, 4096, Z_DEFAULT_STRATEGY, 10), -1);
    ZDeflateEnd(z);
}

TEST(Deflate, RowsAreFilteredThenCompressedAndTheStreamCanBeReused) {
    // Up filter over two rows of one pass, then a second image on the same record.
    Collector c;
    // FilterType 3 forces Up, whose type byte is 2.
    FilterRig rig(8, 8, 3, {1, 2, 3, 4}, {0, 0, 0, 0});
    rig.z.Owner = &c;
    rig.z.OnBuffer = Collect;
    ASSERT_EQ(ZDeflateInit(rig.z, 6, 512), 0);
    ASSERT_EQ(ZDeflateRow(rig.z), 0);
    // The swap makes the first row PrevRow, and the second row is written over the old prev block.
    std::swap(rig.z.Row, rig.z.PrevRow);
    const uint8_t second[] = {5, 5, 5, 5};
    std::memcpy(rig.z.Row, second, 4);
    ASSERT_EQ(ZDeflateRow(rig.z), 0);
    ASSERT_EQ(ZDeflateFinish(rig.z), 0);
    // The second row is 5 - 1, 5 - 2, 5 - 3 and 5 - 4, that is 4, 3, 2 and 1, after its type byte
    // 2.
    EXPECT_EQ(Inflate(c.bytes, 10), (std::vector<uint8_t>{2, 1, 2, 3, 4, 2, 4, 3, 2, 1}));

    c.bytes.clear();
    const uint8_t again[] = {9, 9};
    // After Finish, Write starts a new stream without a new Init, and that stream inflates on its
    // own.
    ASSERT_EQ(ZDeflateWrite(rig.z, again, 2), 0);
    ASSERT_EQ(ZDeflateFinish(rig.z), 0);
    EXPECT_EQ(Inflate(c.bytes, 2), (std::vector<uint8_t>{9, 9}));
    ZDeflateEnd(rig.z);
}

}  // namespace
