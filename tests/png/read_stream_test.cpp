// The reader base: buffered big-endian input over memory and file streams,
// the end-of-data and stop guards, MacBinary headers, bitmap preparation and
// progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "codec_read_stream.h"
#include "exceptions.h"
#include "test_support.h"

namespace {

// Runs a test's own ReadImage and lets it reach the protected members.
class ProbeReader : public TCodecReadStream {
public:
    // Optional test body that ReadImage runs; when empty, ReadImage only records that it was
    // reached.
    std::function<void(ProbeReader&)> body;
    // Set only inside ReadImage, so a false value after LoadFromStream shows the reader never got
    // to image decoding, as for empty input or a graphic that is not a bitmap.
    bool called = false;

    using TCodecReadStream::BeginStage;
    using TCodecReadStream::FBitCount;
    using TCodecReadStream::FHeight;
    using TCodecReadStream::FPalette;
    using TCodecReadStream::FPaletteCount;
    using TCodecReadStream::FPosition;
    using TCodecReadStream::FWidth;
    using TCodecReadStream::PrepareBitmap;
    using TCodecReadStream::ProgressEnd;
    using TCodecReadStream::ProgressStart;
    using TCodecReadStream::ProgressStep;
    using TCodecReadStream::ReadByte;
    using TCodecReadStream::ReadBytes;
    using TCodecReadStream::ReadInPlace;
    using TCodecReadStream::ReadLong;
    using TCodecReadStream::ReadWord;
    using TCodecReadStream::Skip;

protected:
    // Marks the call before running the body, so `called` is true even when the body throws, as in
    // the failure test.
    void ReadImage() override {
        called = true;
        if (body) body(*this);
    }
};

// Each byte depends on its index, so a copy taken from the wrong offset shows up as a mismatch
// against the same slice of this vector.
std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
    return bytes;
}

// Folds `width` bytes starting at `at`, high byte first; for bytes 0x12 0x34 and width 2 the
// result is 0x1234. It is the expected value for ReadWord and ReadLong.
uint32_t BigEndian(const std::vector<uint8_t>& b, size_t at, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i)
        v = v << 8 | b[at + i];
    return v;
}

// The same bytes as a memory stream or as a file.
struct Source {
    // Declared before `stream`, so members are destroyed in reverse order: the file stream is
    // closed before the temporary directory goes away.
    TempDir dir;
    std::unique_ptr<TStream> stream;
    // Writes the bytes to a file and opens it when `file` is true; otherwise wraps them in a
    // memory stream. Both paths run the same checks.
    Source(const std::vector<uint8_t>& bytes, bool file) {
        if (file) {
            WriteBytes(dir.File("data"), bytes);
            stream = std::make_unique<TFileStream>(dir.File("data"));
        } else {
            stream = std::make_unique<TMemoryStream>(bytes);
        }
    }
};

// A graphic that is not a TBitmap, with do-nothing overrides, used only to make LoadFromStream
// reject its target.
class OtherGraphic : public TGraphic {
public:
    const char* ClassName() const override { return "Other"; }
    int Width() const override { return 0; }
    int Height() const override { return 0; }
    bool Empty() const override { return true; }
    void Draw(TCanvas&, const TRect&) override {}
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}
};

}  // namespace

// Reading starts at offset 1000 rather than 0, so `at` tracks absolute offsets into `data`, and
// `end` can be compared directly with the stream position.
TEST(ReadStream, MemoryAndFileStreamsReadAlike) {
    const std::vector<uint8_t> data = Pattern(300000);
    const int64_t start = 1000;
    for (bool file : {false, true}) {
        SCOPED_TRACE(file ? "file stream" : "memory stream");
        Source source(data, file);
        source.stream->SetPosition(start);
        TBitmap bitmap;
        ProbeReader reader;
        // Turning off MacBinary detection keeps the first byte read at offset 1000 instead of
        // letting a header check move past 128 bytes.
        reader.SetSkipMacBinaryHeader(false);
        size_t end = 0;
        reader.body = [&](ProbeReader& r) {
            size_t at = start;
            EXPECT_EQ(r.ReadByte(), data[at]);
            at += 1;
            // Up to 3 bytes short of the buffer's end, then values across it.
            r.Skip(65536 - 1 - 3);
            at += 65536 - 1 - 3;
            // After the skip, 3 buffered bytes remain. The word takes 2 of them, so the following
            // long takes 1 byte from this buffer and 3 from the next refill.
            EXPECT_EQ(r.ReadWord(), BigEndian(data, at, 2));
            at += 2;
            EXPECT_EQ(r.ReadLong(), BigEndian(data, at, 4));
            at += 4;
            // A block larger than the buffer, copied partly straight from the stream.
            std::vector<uint8_t> block(140000);
            r.ReadBytes(block.data(), static_cast<int32_t>(block.size()));
            EXPECT_TRUE(std::equal(block.begin(), block.end(), data.begin() + static_cast<ptrdiff_t>(at)));
            at += block.size();
            // A skip past the buffer moves the stream.
            r.Skip(70000);
            at += 70000;
            const uint8_t* piece = nullptr;
            // ReadInPlace may hand back fewer bytes than asked and points into the reader's own
            // data, so the check and the advance use the returned count, not 5000.
            const int32_t n = r.ReadInPlace(piece, 5000);
            ASSERT_GT(n, 0);
            ASSERT_LE(n, 5000);
            EXPECT_TRUE(std::equal(piece, piece + n, data.begin() + static_cast<ptrdiff_t>(at)));
            at += static_cast<size_t>(n);
            EXPECT_EQ(r.ReadLong(), BigEndian(data, at, 4));
            EXPECT_FALSE(r.EndOfData());
            // The four bytes of the last long are the final bytes consumed. The stream position
            // checked after the load must match this offset.
            end = at + 4;
        };
        // A size of 0 lets the reader go on through the stream; the body reads far more than 65536
        // bytes without hitting the end guard.
        reader.LoadFromStream(&bitmap, *source.stream, 0);
        ASSERT_TRUE(reader.called);
        // The stream stands just after the last byte consumed.
        EXPECT_EQ(source.stream->Position(), static_cast<int64_t>(end));
    }
}

// The file is 65538 bytes. After skipping 65534, the long takes 2 bytes from the full first buffer
// and the only 2 in the short second one. Success means no end-of-data flag and a stream left at
// 65538.
TEST(ReadStream, ValueStraddlingTheBufferEndNearTheEndOfAFile) {
    // 65536 + 2 bytes: the second buffer holds only the last 2.
    const std::vector<uint8_t> data = Pattern(65538);
    Source source(data, true);
    TBitmap bitmap;
    ProbeReader reader;
    reader.SetSkipMacBinaryHeader(false);
    reader.body = [&](ProbeReader& r) {
        r.Skip(65534);
        EXPECT_EQ(r.ReadLong(), BigEndian(data, 65534, 4));
        EXPECT_FALSE(r.EndOfData());
    };
    EXPECT_NO_THROW(reader.LoadFromStream(&bitmap, *source.stream, 0));
    EXPECT_EQ(source.stream->Position(), 65538);
}

TEST(ReadStream, EndOfDataGuard) {
    const std::vector<uint8_t> data = Pattern(100);
    for (bool file : {false, true}) {
        SCOPED_TRACE(file ? "file stream" : "memory stream");
        Source source(data, file);
        TBitmap bitmap;
        ProbeReader reader;
        reader.body = [&](ProbeReader& r) {
            // With the size limit at 10, a 4-byte read at offset 7 goes past the limit.
            r.Skip(7);  // 3 bytes are left of the 10 counted
            EXPECT_EQ(r.ReadLong(), 0u);
            EXPECT_TRUE(r.EndOfData());
            // Nothing more is read, even what would fit.
            EXPECT_EQ(r.ReadByte(), 0);
            uint8_t byte = 77;
            r.ReadBytes(&byte, 1);
            EXPECT_EQ(byte, 77);
        };
        reader.LoadFromStream(&bitmap, *source.stream, 10);
        // The stream stands at 7, the last byte actually consumed, even though the limit allowed
        // 10 and the failed long would have fit 3 more bytes.
        EXPECT_EQ(source.stream->Position(), 7);
    }
}

// A zero-length ReadBytes or Skip sets the stop flag, and reads then return nothing. Only a
// ProgressStep that finds FPosition moved since the last check, or ProgressEnd, clears it.
TEST(ReadStream, ZeroLengthRequestsStopReadingUntilProgressAdvances) {
    const std::vector<uint8_t> data = Pattern(1000);
    TMemoryStream stream(data);
    TBitmap bitmap;
    ProbeReader reader;
    reader.body = [&](ProbeReader& r) {
        r.ProgressStart();
        r.BeginStage(0, 0, 0);
        r.ReadBytes(nullptr, 0);
        EXPECT_TRUE(r.Stopped());
        EXPECT_EQ(r.ReadByte(), 0);
        // The stopped ReadByte left the position where it was.
        EXPECT_EQ(r.FPosition, 0);
        r.ProgressStep(0);  // no advance: still stopped
        EXPECT_TRUE(r.Stopped());
        r.FPosition = 500;  // as if half the data had been read
        r.ProgressStep(0);
        EXPECT_FALSE(r.Stopped());
        r.Skip(0);
        EXPECT_TRUE(r.Stopped());
        r.ProgressEnd();
        EXPECT_FALSE(r.Stopped());
    };
    reader.LoadFromStream(&bitmap, stream, 0);
    ASSERT_TRUE(reader.called);
}

// A header is detected only when all of these hold: skipping is asked for, the input is longer
// than 128 bytes, byte 0 is zero and byte 74 is zero. Each case after the first breaks one of
// these conditions.
TEST(ReadStream, MacBinaryHeader) {
    struct Case {
        const char* what;
        size_t size;
        uint8_t first, at74;
        bool skip;
        bool expected;
    };
    const Case cases[] = {
        {"header", 129, 0, 0, true, true},
        {"exactly 128 bytes", 128, 0, 0, true, false},
        {"not asked for", 129, 0, 0, false, false},
        {"byte 74 set", 129, 0, 1, true, false},
        {"first byte set", 129, 0x89, 0, true, false},
    };
    for (bool file : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Bytes 0 and 74 are overwritten so that each case controls exactly the two bytes the
            // check looks at.
            std::vector<uint8_t> data = Pattern(c.size);
            data[0] = c.first;
            data[74] = c.at74;
            Source source(data, file);
            TBitmap bitmap;
            ProbeReader reader;
            reader.SetSkipMacBinaryHeader(c.skip);
            uint8_t firstRead = 0;
            reader.body = [&](ProbeReader& r) { firstRead = r.ReadByte(); };
            reader.LoadFromStream(&bitmap, *source.stream, 0);
            EXPECT_EQ(reader.MacBinary(), c.expected);
            EXPECT_EQ(firstRead, data[c.expected ? 128 : 0]);
            // With a header, reading begins at offset 128, so one ReadByte leaves the stream at
            // 129; without one it is left at 1.
            EXPECT_EQ(source.stream->Position(), c.expected ? 129 : 1);
        }
    }
}

// The stream is already at its end, so no bytes are available. ReadImage is never called,
// EndOfData is true, and the existing 2×2 pixels remain as they were.
TEST(ReadStream, EmptyInputLeavesTheBitmapAlone) {
    auto bitmap = MakeBitmap(2, 2, pf24bit, {1, 2, 3, 4});
    TMemoryStream stream(Pattern(10));
    stream.SetPosition(10);
    ProbeReader reader;
    reader.LoadFromStream(bitmap.get(), stream, 0);
    EXPECT_FALSE(reader.called);
    EXPECT_TRUE(reader.EndOfData());
    EXPECT_EQ(PixelColours(*bitmap), (std::vector<TColor>{1, 2, 3, 4}));
}

// The reader rejects the target before reading anything: the stream stays at 0, and the graphic's
// change handler is still attached afterwards.
TEST(ReadStream, RefusesAGraphicThatIsNotABitmap) {
    OtherGraphic other;
    int changes = 0;
    other.OnChange = [&](TGraphic&) { ++changes; };
    TMemoryStream stream(Pattern(10));
    ProbeReader reader;
    try {
        reader.LoadFromStream(&other, stream, 0);
        FAIL() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "LoadFromStream: Not Used GraphicClass");
    }
    EXPECT_FALSE(reader.called);
    EXPECT_EQ(stream.Position(), 0);
    ASSERT_TRUE(other.OnChange);
}

// The change handler stays silent even when the body throws after PrepareBitmap. The resize to 3
// pixels wide and the 20 consumed bytes remain, and afterwards the handler is back in place,
// firing once on NotifyChanged.
TEST(ReadStream, ChangeHandlerIsQuietDuringTheReadAndBackAfterAFailure) {
    TMemoryStream stream(Pattern(100));
    TBitmap bitmap;
    int changes = 0;
    bitmap.OnChange = [&](TGraphic&) { ++changes; };
    ProbeReader reader;
    reader.body = [](ProbeReader& r) {
        r.FWidth = 3;
        r.FHeight = 2;
        r.FBitCount = 24;
        r.PrepareBitmap();
        r.Skip(20);
        throw EReadError("broken");
    };
    EXPECT_THROW(reader.LoadFromStream(&bitmap, stream, 0), EReadError);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(stream.Position(), 20);
    bitmap.NotifyChanged();
    EXPECT_EQ(changes, 1);
}

// MakeGrayPalette returns 2^bits entries, capped at 256, so 16 bits also gives 256. The step
// between levels is 255 / (count − 1): 255 for 1 bit, 85 for 2 bits, 17 for 4 bits and 1 for 8
// bits.
TEST(ReadStream, PaletteTablesAndBitmapPreparation) {
    struct Case {
        int bits;
        int count;
        uint8_t level1;  // level of entry 1
    };
    for (const Case& c : {Case{1, 2, 255}, Case{2, 4, 85}, Case{4, 16, 17}, Case{8, 256, 1}, Case{16, 256, 1}}) {
        // The table has room for 256 entries of 4 bytes each, enough for the largest palette.
        uint8_t table[1024] = {};
        ASSERT_EQ(MakeGrayPalette(table, c.bits), c.count);
        const TColorTable palette = CreatePaletteFromTable(table, c.count);
        ASSERT_EQ(palette.size(), static_cast<size_t>(c.count));
        EXPECT_EQ(palette[1], (TPaletteEntry{c.level1, c.level1, c.level1}));
        EXPECT_EQ(palette.back().red, 255);
    }
    // Table entries are blue, green, red.
    const uint8_t bgr[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    // Entries are 4 bytes wide, and the fourth byte does not appear in the palette.
    EXPECT_EQ(CreatePaletteFromTable(bgr, 2), (TColorTable{{3, 2, 1}, {6, 5, 4}}));

    auto bitmap = MakeBitmap(1, 1, pf24bit, {0});
    bitmap->SetTransparent(true);
    TMemoryStream stream(Pattern(10));
    ProbeReader reader;
    reader.body = [](ProbeReader& r) {
        r.FWidth = 5;
        r.FHeight = 3;
        r.FBitCount = 4;
        // A 4-entry gray palette paired with a 4-bit count shows that the pixel format follows
        // FBitCount, while the palette size follows FPaletteCount.
        r.FPaletteCount = MakeGrayPalette(r.FPalette.get(), 2);
        r.PrepareBitmap();
    };
    reader.LoadFromStream(bitmap.get(), stream, 0);
    EXPECT_EQ(bitmap->Width(), 5);
    EXPECT_EQ(bitmap->Height(), 3);
    EXPECT_EQ(bitmap->PixelFormat(), pf4bit);
    // PrepareBitmap clears the transparency set on the bitmap before the load.
    EXPECT_FALSE(bitmap->Transparent());
    EXPECT_EQ(bitmap->Palette(), (TColorTable{{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}}));
}

TEST(ReadStream, ProgressRisesFromZeroToHundred) {
    TMemoryStream stream(Pattern(1000));
    TBitmap bitmap;
    std::vector<int> percents;
    std::vector<TProgressStage> stages;
    // Every report must come from this bitmap and carry no redraw request, an empty rectangle and
    // no message; only the stage and percent vary.
    bitmap.OnProgress = [&](TGraphic& sender, TProgressStage stage, uint8_t percent, bool redraw, const TRect& rect,
                            const std::string& message) {
        EXPECT_EQ(&sender, &bitmap);
        EXPECT_FALSE(redraw);
        EXPECT_EQ(rect, TRect{});
        EXPECT_TRUE(message.empty());
        percents.push_back(percent);
        stages.push_back(stage);
    };
    ProbeReader reader;
    reader.body = [](ProbeReader& r) {
        r.ProgressStart();
        r.BeginStage(1, 10, 50);  // 49 points
        r.ProgressStep(5);        // 24
        r.ProgressStep(5);        // no change, no report
        r.ProgressStep(40);       // capped at the stage's 49
        r.BeginStage(0, 0, 0);    // the 50 points left, by bytes
        r.Skip(500);
        r.ProgressStep(0);  // 49 + 50 * 500 / 1000 = 74
        r.Skip(500);
        r.ProgressStep(0);  // 99
        r.ProgressEnd();
    };
    reader.LoadFromStream(&bitmap, stream, 0);
    // Only changed values are reported: the repeated step adds nothing, and the capped step adds
    // the single 49. ProgressStart and ProgressEnd supply the 0 and the 100.
    EXPECT_EQ(percents, (std::vector<int>{0, 24, 49, 74, 99, 100}));
    EXPECT_EQ(stages.front(), TProgressStage::psStarting);
    EXPECT_EQ(stages[1], TProgressStage::psRunning);
    EXPECT_EQ(stages.back(), TProgressStage::psEnding);
}
