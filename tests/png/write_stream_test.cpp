/*
 * Tests the buffered codec write stream through ScriptedWriter, whose WriteImage runs a lambda
 * supplied by the test. Because that lambda runs inside SaveToStream, each case can call the
 * protected write and progress helpers while a save is in progress, and can read the buffer count,
 * the stop flag and the progress span as they change. RecordingStream logs the size of every write
 * that reaches the destination, which shows exactly when the buffer flushes. The cases cover
 * buffer thresholds, big-endian longs, silence once stopped, rejection of non-bitmap graphics,
 * discarded bytes after a failure, and how progress stages split percentages.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "codec_stream.h"
#include "exceptions.h"

namespace {

// Remembers the size of every write that reaches it.
class RecordingStream : public TMemoryStream {
public:
    // Logs the count before delegating, so each entry is one write that left the codec's buffer,
    // while the bytes still land in the memory stream for later checks.
    size_t Write(const void* buffer, size_t count) override {
        writes.push_back(count);
        return TMemoryStream::Write(buffer, count);
    }
    std::vector<size_t> writes;
};

// A writer whose image is whatever the test does with it.
class ScriptedWriter : public TCodecWriteStream {
public:
    // Runs from WriteImage, inside SaveToStream, so the test can drive the protected helpers
    // exposed by the using-declarations below during a real save.
    std::function<void(ScriptedWriter&)> script;
    using TCodecWriteStream::BeginStage;
    using TCodecWriteStream::FBufferCount;
    using TCodecWriteStream::FProgressSpan;
    using TCodecWriteStream::FStopped;
    using TCodecWriteStream::ProgressEnd;
    using TCodecWriteStream::ProgressStart;
    using TCodecWriteStream::ProgressStep;
    using TCodecWriteStream::WriteBytes;
    using TCodecWriteStream::WriteLong;

protected:
    void WriteImage() override { script(*this); }
};

// Each call builds a fresh writer, so no buffer or progress state carries over between scripted
// saves.
void RunScript(TGraphic& bitmap, TStream& stream, std::function<void(ScriptedWriter&)> script) {
    ScriptedWriter writer;
    writer.script = std::move(script);
    writer.SaveToStream(bitmap, stream);
}

// These cases pin the buffer at 65536 bytes. 65519 + 12 + 4 = 65535 stays buffered. 65519 + 13 =
// 65532 is flushed when a 4-byte long would make 65536. A single request of 65520 bytes flushes
// what was pending and then bypasses the buffer.
TEST(WriteStream, BufferingThresholds) {
    TBitmap bitmap;
    const std::vector<uint8_t> block(65532, 0xAB);
    {
        RecordingStream out;
        RunScript(bitmap, out, [&](ScriptedWriter& w) {
            w.WriteBytes(block.data(), 65519);
            EXPECT_TRUE(out.writes.empty());
            EXPECT_EQ(w.FBufferCount, 65519);
        });
        // Bytes still buffered when the script returns reach the stream in one write at the end of
        // the save.
        EXPECT_EQ(out.writes, (std::vector<size_t>{65519}));
    }
    {
        RecordingStream out;
        RunScript(bitmap, out, [&](ScriptedWriter& w) {
            w.WriteLong(1);
            w.WriteBytes(block.data(), 65520);  // flushes the 4 bytes, then goes straight through
            EXPECT_EQ(out.writes, (std::vector<size_t>{4, 65520}));
            EXPECT_EQ(w.FBufferCount, 0);
        });
    }
    {
        RecordingStream out;
        RunScript(bitmap, out, [&](ScriptedWriter& w) {
            w.WriteBytes(block.data(), 65519);
            w.WriteBytes(block.data(), 12);
            w.WriteLong(0x01020304);
            EXPECT_TRUE(out.writes.empty());
            EXPECT_EQ(w.FBufferCount, 65535);
        });
        EXPECT_EQ(out.Bytes().size(), 65535u);
        // The long is stored big-endian, so its most significant byte 0x01 sits at 65531 and 0x04
        // sits at the last index, 65534.
        EXPECT_EQ(out.Bytes()[65531], 1);
        EXPECT_EQ(out.Bytes()[65534], 4);
    }
    {
        RecordingStream out;
        RunScript(bitmap, out, [&](ScriptedWriter& w) {
            w.WriteBytes(block.data(), 65519);
            w.WriteBytes(block.data(), 13);
            w.WriteLong(0x01020304);
            EXPECT_EQ(out.writes, (std::vector<size_t>{65532}));
            EXPECT_EQ(w.FBufferCount, 4);
        });
    }
    {
        // A request that would reach 65536 flushes first.
        RecordingStream out;
        RunScript(bitmap, out, [&](ScriptedWriter& w) {
            w.WriteBytes(block.data(), 40000);
            w.WriteBytes(block.data(), 25536);
            EXPECT_EQ(out.writes, (std::vector<size_t>{40000}));
        });
        // The 25536 bytes that opened a fresh buffer are written at the end as their own write.
        EXPECT_EQ(out.writes, (std::vector<size_t>{40000, 25536}));
    }
}

TEST(WriteStream, WriteLongIsBigEndianAndNothingIsWrittenWhileStopped) {
    TBitmap bitmap;
    TMemoryStream out;
    RunScript(bitmap, out, [](ScriptedWriter& w) {
        // 305419896 is 0x12345678, and the expected bytes show the most significant byte first.
        w.WriteLong(305419896);
        // Once FStopped is set, both the long and the single byte are dropped, leaving only the
        // first four bytes in the stream.
        w.FStopped = true;
        w.WriteLong(7);
        const uint8_t byte = 9;
        w.WriteBytes(&byte, 1);
    });
    EXPECT_EQ(out.TakeBytes(), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
}

TEST(WriteStream, OnlyBitmapsAreAccepted) {
    // Any graphic that is not a TBitmap.
    class OtherGraphic : public TGraphic {
    public:
        const char* ClassName() const override { return "OtherGraphic"; }
        int Width() const override { return 1; }
        int Height() const override { return 1; }
        bool Empty() const override { return false; }
        void Draw(TCanvas&, const TRect&) override {}
        void LoadFromStream(TStream&) override {}
        void SaveToStream(TStream&) override {}
    } other;
    TMemoryStream out;
    bool ran = false;
    try {
        // The writer rejects the graphic before WriteImage runs, so ran stays false and nothing
        // reaches the stream.
        RunScript(other, out, [&](ScriptedWriter&) { ran = true; });
        FAIL() << "accepted a graphic that is not a bitmap";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "SaveToStream: Not Used GraphicClass");
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(out.Bytes().empty());
}

TEST(WriteStream, FailureInsideTheImageDropsTheBufferedBytes) {
    TBitmap bitmap;
    TMemoryStream out;
    EXPECT_THROW(RunScript(bitmap, out,
                           [](ScriptedWriter& w) {
                               // The 4 buffered bytes never reach the stream because the exception
                               // leaves the save before its final write.
                               w.WriteLong(1);
                               throw EWriteError("disk full");
                           }),
                 EWriteError);
    EXPECT_TRUE(out.Bytes().empty());
}

struct Report {
    TProgressStage stage;
    int percent;
    friend bool operator==(const Report&, const Report&) = default;
};

// Steps are spread linearly over the current stage's span and truncated. With span 70 after a
// first stage ending at 29, row 1 of 8 gives 29 + 70 * 1 / 8 = 37.75, reported as 37. Row 8
// reaches 99, and only ProgressEnd reports 100.
TEST(WriteStream, ProgressStagesShareWhatIsLeft) {
    TBitmap bitmap;
    std::vector<Report> reports;
    bitmap.OnProgress = [&](TGraphic& sender, TProgressStage stage, uint8_t percent, bool redraw, const TRect& rect,
                            const std::string& message) {
        EXPECT_EQ(&sender, &bitmap);
        EXPECT_FALSE(redraw);
        EXPECT_EQ(rect, TRect{});
        EXPECT_TRUE(message.empty());
        reports.push_back({stage, percent});
    };
    TMemoryStream out;
    RunScript(bitmap, out, [](ScriptedWriter& w) {
        w.ProgressStart();
        w.BeginStage(1, 10, 30);
        EXPECT_EQ(w.FProgressSpan, 29);
        w.ProgressStep(10);
        // A share of 0 gives this stage everything that is left, here 70.
        w.BeginStage(1, 8, 0);
        EXPECT_EQ(w.FProgressSpan, 70);
        for (int row = 1; row <= 8; ++row)
            w.ProgressStep(row);
        w.ProgressStep(8);  // nothing new: not reported again
        w.ProgressEnd();
        EXPECT_FALSE(w.FStopped);
    });
    const auto S = TProgressStage::psStarting, R = TProgressStage::psRunning, E = TProgressStage::psEnding;
    EXPECT_EQ(reports,
              (std::vector<Report>{
                  {S, 0}, {R, 29}, {R, 37}, {R, 46}, {R, 55}, {R, 64}, {R, 72}, {R, 81}, {R, 90}, {R, 99}, {E, 100}}));
}

// Shares are percentages of what is left. After a stage of 29, 70 remain, so 50 gives 35, while 0,
// 100 and 150 all give the whole 70. With nothing spent yet, a share of 30 yields 29.
TEST(WriteStream, StageShares) {
    const struct {
        int32_t first, second, span;
    } cases[] = {{29, 0, 70}, {29, 100, 70}, {29, 150, 70}, {29, 50, 35}, {0, 30, 29}};
    for (const auto& c : cases) {
        TBitmap bitmap;
        TMemoryStream out;
        RunScript(bitmap, out, [&](ScriptedWriter& w) {
            w.ProgressStart();
            if (c.first) w.BeginStage(1, 10, 30);  // leaves 70
            w.BeginStage(1, 10, c.second);
            EXPECT_EQ(w.FProgressSpan, c.span) << c.second;
        });
    }
}

// Percent picks the stage: 0 is starting, 1 to 99 are running, and 100 or more is ending.
// Out-of-range values such as 150 or -5 are reported as ending at 100. ReportProgress returns
// false here, also for a bitmap with no OnProgress handler.
TEST(WriteStream, ReportProgressStages) {
    const struct {
        int32_t percent;
        TProgressStage stage;
        int reported;
    } cases[] = {{0, TProgressStage::psStarting, 0},   {1, TProgressStage::psRunning, 1},
                 {99, TProgressStage::psRunning, 99},  {100, TProgressStage::psEnding, 100},
                 {150, TProgressStage::psEnding, 100}, {-5, TProgressStage::psEnding, 100}};
    for (const auto& c : cases) {
        TBitmap bitmap;
        std::vector<Report> reports;
        bitmap.OnProgress = [&](TGraphic&, TProgressStage stage, uint8_t percent, bool, const TRect&,
                                const std::string&) {
            reports.push_back({stage, percent});
        };
        EXPECT_FALSE(ReportProgress(c.percent, bitmap, ""));
        EXPECT_EQ(reports, (std::vector<Report>{{c.stage, c.reported}})) << c.percent;
    }
    TBitmap silent;
    EXPECT_FALSE(ReportProgress(50, silent, ""));
}

// Only 1, 4, 8 and 32 bits map to formats of their own. Any other count, including 16 and 0, falls
// back to pf24bit.
TEST(WriteStream, BitCountToPixelFormat) {
    const struct {
        int32_t bits;
        TPixelFormat format;
    } toFormat[] = {{1, pf1bit}, {4, pf4bit}, {8, pf8bit}, {32, pf32bit}, {24, pf24bit}, {16, pf24bit}, {0, pf24bit}};
    for (const auto& c : toFormat)
        EXPECT_EQ(BitCountToPixelFormat(c.bits), c.format) << c.bits;
}

}  // namespace
