// Undo and redo of the window's image, and the question before closing with
// unsaved changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <fstream>
#include <functional>

#include "bitmap.h"
#include "formats.h"
#include "main_window.h"
#include "scripted_ui.h"
#include "test_support.h"

namespace {

constexpr TColor kRed = RGB(255, 0, 0);

class HistoryTest : public testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TMainWindow>(ui, dir.Path() + "/");
        form->FormCreate({});
    }
    // The image as a BMP file: its pixels, its palette and what a kept file
    // says of it beyond them.
    std::vector<uint8_t> Shown() { return EncodeImage(form->CurrentBitmap(), TImageFormat::Bmp); }
    void Open(const std::string& path) {
        TBitmap image;
        LoadImageAs(image, path, TImageFormat::Bmp, {});
        form->SetImage(image, TMainWindow::TImageChange::Opened);
    }
    bool Close() {
        QCloseEvent event;
        QCoreApplication::sendEvent(form.get(), &event);
        return event.isAccepted();
    }

    TempDir dir;
    TScriptedUI ui;
    std::unique_ptr<TMainWindow> form;
};

// Every edit, on every layout a file can bring (palettes, kept RLE files,
// 16-bit masks), is undone to the same bytes and redone to the edited ones.
TEST_F(HistoryTest, EveryEditIsUndoneAndRedoneOnEveryLayout) {
    struct Edit {
        const char* name;
        void (TMainWindow::*command)();
        std::vector<std::string> answers;
    };
    const Edit edits[] = {
        {"resize to size", &TMainWindow::ResizeToSizeCommand, {"50", "41"}},
        {"resize by ratio", &TMainWindow::ResizeByRatioCommand, {"0.5"}},
        {"256 colours", &TMainWindow::ReduceTo256ColoursCommand, {}},
        {"16 colours", &TMainWindow::ReduceTo16ColoursCommand, {}},
        {"monochrome", &TMainWindow::ReduceToMonochromeCommand, {}},
        {"margin top", &TMainWindow::AddMarginTopCommand, {"3"}},
        {"margin bottom", &TMainWindow::AddMarginBottomCommand, {"1"}},
        {"margin right", &TMainWindow::AddMarginRightCommand, {"5"}},
        {"margin left", &TMainWindow::AddMarginLeftCommand, {"2"}},
        {"margin all", &TMainWindow::AddMarginAllCommand, {"4"}},
        {"invert", &TMainWindow::InvertColoursCommand, {}},
        {"mirror", &TMainWindow::MirrorHorizontallyCommand, {}},
        {"flip", &TMainWindow::FlipVerticallyCommand, {}},
        {"rotate right", &TMainWindow::RotateRightCommand, {}},
        {"rotate left", &TMainWindow::RotateLeftCommand, {}},
        {"rotate half", &TMainWindow::RotateHalfCommand, {}},
    };
    for (const char* file : {"pal1.bmp", "pal4.bmp", "pal4rle.bmp", "pal8.bmp", "pal8rle.bmp", "rgb16-565.bmp",
                             "rgb16.bmp", "rgb24.bmp", "rgb32bf.bmp"})
        for (const Edit& edit : edits) {
            SCOPED_TRACE(std::string(file) + ", " + edit.name);
            Open(TestData(std::string("bmpsuite/g/") + file));
            const std::vector<uint8_t> before = Shown();
            for (const std::string& answer : edit.answers)
                ui.inputAnswers.push_back(answer);
            (form.get()->*edit.command)();
            ASSERT_TRUE(ui.errors.empty()) << ui.errors.front();
            const std::vector<uint8_t> edited = Shown();
            EXPECT_TRUE(form->HasUnsavedChanges());
            form->UndoCommand();
            EXPECT_EQ(Shown(), before);
            EXPECT_FALSE(form->HasUnsavedChanges()) << "back to the image as opened";
            form->RedoCommand();
            EXPECT_EQ(Shown(), edited);
            EXPECT_TRUE(form->HasUnsavedChanges());
        }
}

TEST_F(HistoryTest, OpeningAFileStartsTheHistoryAfresh) {
    Open(TestData("bmpsuite/g/rgb24.bmp"));
    const std::vector<uint8_t> opened = Shown();
    form->InvertColoursCommand();
    form->MirrorHorizontallyCommand();
    EXPECT_EQ(form->History().Steps(), 3u);  // the open itself, and two edits
    Open(TestData("bmpsuite/g/pal8.bmp"));
    EXPECT_EQ(form->History().Steps(), 1u);  // only the open can be undone
    form->UndoCommand();
    EXPECT_NE(Shown(), opened);  // the edited image the open replaced
    form->UndoCommand();         // nothing further back
    EXPECT_FALSE(form->undoItem->isEnabled());
    EXPECT_TRUE(form->redoItem->isEnabled());
}

// The menu items follow what the history holds.
TEST_F(HistoryTest, UndoAndRedoItemsAreEnabledOnlyWithSomethingToDo) {
    EXPECT_FALSE(form->undoItem->isEnabled());
    EXPECT_FALSE(form->redoItem->isEnabled());
    Open(TestData("bmpsuite/g/rgb24.bmp"));
    form->InvertColoursCommand();
    EXPECT_TRUE(form->undoItem->isEnabled());
    form->undoItem->trigger();
    EXPECT_TRUE(form->redoItem->isEnabled());
    form->redoItem->trigger();
    EXPECT_FALSE(form->redoItem->isEnabled());
}

// The process's resident memory.
size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// A long session of edits on a large image keeps to the history's bound:
// the pixels the history keeps alive never pass it, and once it is full the
// process's own memory stops growing.
TEST_F(HistoryTest, TheHistoryKeepsToItsMemoryBound) {
    constexpr size_t kBound = 64 << 20;  // 16 images of 3 MB, each in 4 MB of huge pages
    form->History().SetLimits({.maxSteps = 50, .maxBytes = kBound});
    form->SetImage(*MakeBitmap(1024, 1024, pf24bit, std::vector<TColor>(1024 * 1024, kRed)));
    size_t full = 0;
    for (int i = 0; i < 60; ++i) {
        form->InvertColoursCommand();
        ASSERT_LE(form->History().Bytes(), kBound) << i;
        // Once the history is full, measured from here on: what earlier
        // tests of this process left behind counts neither way.
        if (i == 19) full = ResidentBytes();
    }
    EXPECT_EQ(form->History().Steps(), 16u);
    // Forty more edits, 160 MB of new pixels, grow the process by far less
    // than a quarter of that: the oldest steps gave their memory back (the
    // allocator keeps a few images' worth around).
    const size_t now = ResidentBytes();
    const size_t grown = now - std::min(now, full);
    EXPECT_LT(grown, size_t{40} << 20) << grown;
    form->History().SetLimits({.maxSteps = 50, .maxBytes = 0});
    EXPECT_EQ(form->History().Steps(), 0u);
}

TEST_F(HistoryTest, ClosingWithUnsavedChangesAsks) {
    EXPECT_TRUE(Close()) << "nothing to lose: no question";
    EXPECT_TRUE(ui.questions.empty());

    Open(TestData("bmpsuite/g/rgb24.bmp"));
    form->InvertColoursCommand();
    ui.choiceAnswers = {4};  // キャンセル
    EXPECT_FALSE(Close());
    ASSERT_EQ(ui.questions.size(), 1u);
    EXPECT_EQ(ui.questions[0].text, "画像の変更は保存されていません。保存しますか?");
    EXPECT_EQ(ui.questions[0].choices,
              (std::vector<std::string>{"BMP保存", "JPEG保存", "PNG保存", "破棄", "キャンセル"}));

    ui.choiceAnswers = {0};  // BMP保存, whose dialog is cancelled: the window stays
    ui.fileAnswers = {std::nullopt};
    EXPECT_FALSE(Close());

    const std::string saved = dir.File("saved.bmp");
    ui.choiceAnswers = {0};
    ui.fileAnswers = {saved};
    EXPECT_TRUE(Close());
    EXPECT_EQ(ReadBytes(saved), Shown());
    EXPECT_FALSE(form->HasUnsavedChanges());

    form->MirrorHorizontallyCommand();
    ui.choiceAnswers = {3};  // 破棄
    EXPECT_TRUE(Close());
}

}  // namespace
