// The Edit menu's prompts and their answers, with scripted dialogs.
#include <gtest/gtest.h>

#include "edit_commands.h"

#include "bitmap.h"
#include "main_window.h"
#include "scripted_ui.h"
#include "test_support.h"

namespace {

// Both resize prompts put the current size in the caption as width×height. The width prompt names
// and pre-fills 640, and the height prompt 480. The ratio and margin prompts start empty, and a
// 0×0 size still formats as digits.
TEST(NumberPrompt, CaptionsAndTexts) {
    const TNumberPrompt width = ResizeWidthPrompt(640, 480), height = ResizeHeightPrompt(640, 480);
    EXPECT_EQ(width.Caption, "640×480");
    EXPECT_EQ(width.Prompt, "640を変更");
    EXPECT_EQ(width.InitialText, "640");
    EXPECT_EQ(height.Caption, "640×480");
    EXPECT_EQ(height.Prompt, "480を変更");
    EXPECT_EQ(height.InitialText, "480");
    const TNumberPrompt ratio = RatioPrompt(0, 0), margin = MarginPrompt(100, 50);
    EXPECT_EQ(ratio.Caption, "0×0");
    EXPECT_EQ(ratio.Prompt, "縦横を同一比で変更");
    EXPECT_EQ(ratio.InitialText, "");
    EXPECT_EQ(margin.Caption, "100×50");
    EXPECT_EQ(margin.Prompt, "余白の大きさ");
    EXPECT_EQ(margin.InitialText, "");
}

class EditCommandTest : public testing::Test {
protected:
    // Each test starts from a window built with no command-line file and then given a blank
    // 640×480 24-bit image, so the first caption any prompt shows is "640×480".
    void SetUp() override {
        form = std::make_unique<TMainWindow>(ui, dir.Path() + "/");
        form->FormCreate({});
        TBitmap image;
        image.SetPixelFormat(pf24bit);
        image.SetSize(640, 480);
        form->SetImage(image);
    }
    // Reads through the window on every call, so it sees whichever image the last command left
    // behind.
    const TBitmap& Image() { return form->CurrentBitmap(); }

    TempDir dir;
    TScriptedUI ui;
    // Declared last, so it is destroyed first, before the scripted UI and the folder it was built
    // with.
    std::unique_ptr<TMainWindow> form;
};

TEST_F(EditCommandTest, NumericResizeAsksWidthThenHeight) {
    // Answers are consumed in order: 320 for the width prompt, then 240 for the height prompt.
    ui.inputAnswers = {"320", "240"};
    form->ResizeToSizeCommand();
    ASSERT_EQ(ui.prompts.size(), 2u);
    EXPECT_EQ(ui.prompts[0].caption, "640×480");
    EXPECT_EQ(ui.prompts[0].prompt, "640を変更");
    EXPECT_EQ(ui.prompts[0].initial, "640");
    EXPECT_EQ(ui.prompts[1].prompt, "480を変更");
    EXPECT_EQ(ui.prompts[1].initial, "480");
    EXPECT_EQ(Image().Width(), 320);
    EXPECT_EQ(Image().Height(), 240);
}

TEST_F(EditCommandTest, CancelAndBadEntriesChangeNothing) {
    // A width of 100 followed by a cancelled height prompt leaves the size alone. "abc" fails as
    // an integer and "" fails as a float, and each is reported once. That makes four prompts and
    // two errors in all.
    ui.inputAnswers = {"100", std::nullopt};
    form->ResizeToSizeCommand();
    ui.inputAnswers = {"abc"};
    form->ResizeToSizeCommand();  // no second prompt after a failed conversion
    ui.inputAnswers = {""};
    form->ResizeByRatioCommand();
    EXPECT_EQ(ui.prompts.size(), 4u);
    EXPECT_EQ(ui.errors, (std::vector<std::string>{"'abc' は整数ではありません.", "'' は浮動小数点数ではありません."}));
    EXPECT_EQ(ui.prompts[3].prompt, "縦横を同一比で変更");
    EXPECT_EQ(ui.prompts[3].initial, "");
    EXPECT_EQ(Image().Width(), 640);
    EXPECT_EQ(Image().Height(), 480);
}

TEST_F(EditCommandTest, RatioMarginsColoursAndMirrors) {
    // A ratio of 0.5 turns 640×480 into 320×240. The margin answer "$20" then adds it on both
    // sides of each axis: 320+2·32 = 384 and 240+2·32 = 304.
    ui.inputAnswers = {"0.5", "$20"};
    form->ResizeByRatioCommand();
    EXPECT_EQ(Image().Width(), 320);
    form->AddMarginAllCommand();  // 0x20 = 32 pixels on every side
    EXPECT_EQ(ui.prompts.back().caption, "320×240");
    EXPECT_EQ(ui.prompts.back().prompt, "余白の大きさ");
    EXPECT_EQ(Image().Width(), 384);
    EXPECT_EQ(Image().Height(), 304);
    form->ReduceTo16ColoursCommand();
    EXPECT_EQ(Image().PixelFormat(), pf4bit);
    // A black mark at the top-left corner is followed through the transforms. Mirroring moves x 0
    // to 383 of width 384, flipping moves y 0 to 303 of height 304, and inverting turns the mark
    // white.
    TBitmap marked;
    marked.Assign(&Image());
    marked.SetPixel(0, 0, clBlack);
    form->SetImage(marked);
    form->MirrorHorizontallyCommand();
    EXPECT_EQ(Image().Pixels(383, 0), clBlack);
    form->FlipVerticallyCommand();
    EXPECT_EQ(Image().Pixels(383, 303), clBlack);
    form->InvertColoursCommand();
    EXPECT_EQ(Image().Pixels(383, 303), clWhite);
    form->ReduceToMonochromeCommand();
    EXPECT_TRUE(Image().Monochrome());
    EXPECT_TRUE(ui.errors.empty());
    // Edits alone leave the caption at its base text, because no file was opened or saved.
    EXPECT_EQ(form->windowTitle().toStdString(), "PELKO(Version1.9)");
}

}  // namespace
