// pelko's main window on a real X server with a real window manager: what
// the screen shows after start-up, and an edit and a save clicked through
// the menu.
#include <filesystem>

#include "app_x11_fixture.h"
#include "bitmap.h"
#include "pattern.h"

namespace {

constexpr int kWidth = 96, kHeight = 64, kSeed = 3;

class MainWindowX11 : public AppX11Test {
protected:
    std::string WritePatternBmp(const std::string& name) {
        return AppX11Test::WritePatternBmp(name, kWidth, kHeight, kSeed);
    }
};

TPixelSource Pattern() {
    return [](int x, int y) { return PatternColour(x, y, kSeed); };
}
TPixelSource InvertedPattern() {
    return [](int x, int y) { return ~PatternColour(x, y, kSeed) & 0xFFFFFF; };
}

TEST_F(MainWindowX11, ShowsTheImageAtItsNaturalSizeUnderAJapaneseMenu) {
    const std::string path = WritePatternBmp("start image.bmp");
    TPelko& window = StartPelko({path});
    EXPECT_EQ(window.Title(), std::string(kBaseCaption) + "=" + path);
    // Moved to the corner, at its designed outer size, frame included.
    TRect frame;
    EXPECT_TRUE(WaitUntil(
        [&] {
            frame = probe->FrameRect(window.Window());
            return frame == TRect{0, 0, 308, 246};
        },
        kPatience))
        << "frame at " << frame.Left << "," << frame.Top << " sized " << frame.Width() << "x" << frame.Height();

    const TRect image = window.ImageArea();
    const TScreenshot shot =
        WaitUntilShown(*session, image, kWidth, kHeight, [](const TScreenshot&) { return Pattern(); });

    // The captions must be real Japanese glyphs, not boxes: the menu bar is
    // held pixel for pixel against the same captions drawn by a plain menu
    // bar in IPA P Gothic, which the reference program checked holds a glyph
    // for every character.
    const TRect client = window.Client();
    TChildProcess reference({MENU_REFERENCE, std::to_string(client.Width()), std::to_string(client.Height())},
                            session->File("reference.log"));
    const std::string found = session->Run({"timeout", "30", "xdotool", "search", "--sync", "--all", "--onlyvisible",
                                            "--pid", std::to_string(reference.Pid()), "--name", "^menu reference"});
    const uint32_t referenceWindow = static_cast<uint32_t>(std::stoul(found));
    const std::string referenceTitle = session->Run({"xdotool", "getwindowname", found.substr(0, found.find('\n'))});
    ASSERT_EQ(referenceTitle, "menu reference\n");
    Xdotool(*session, {"windowmove", std::to_string(referenceWindow), "420", "300"});
    Xdotool(*session, {"windowactivate", "--sync", std::to_string(referenceWindow)});
    ASSERT_TRUE(
        WaitUntil([&] { return ActiveWindow() == referenceWindow && probe->ClientRect(referenceWindow).Left >= 400; },
                  kPatience));
    const TScreenshot referenceShot = TakeScreenshot(*session);
    const TRect referenceClient = probe->ClientRect(referenceWindow);
    ASSERT_EQ(referenceClient.Width(), client.Width());
    const int bar = window.MenuBarHeight();
    ASSERT_EQ(referenceShot.Rgb(referenceClient.Right - 1, referenceClient.Top + bar), kClientGrey);
    ASSERT_NE(referenceShot.Rgb(referenceClient.Right - 1, referenceClient.Top + bar - 1), kClientGrey);
    const TRect menuBar{client.Left, client.Top, client.Right, client.Top + bar};
    EXPECT_TRUE(ShowsImage(shot, menuBar, client.Width(), bar,
                           ScreenRegion(referenceShot, {referenceClient.Left, referenceClient.Top, 0, 0})))
        << "pelko's menu bar differs from the reference";
    EXPECT_EQ(window.MenuCaptionCentres().size(), 5u);
}

// At a whole and at a fractional scale factor alike.
TEST_F(MainWindowX11, ShowsOneImagePixelOnOneScreenPixelAtAnyScaleFactor) {
    const std::string path = WritePatternBmp("scaled.bmp");
    for (const char* factor : {"2", "1.5"}) {
        SCOPED_TRACE(factor);
        ::setenv("QT_SCALE_FACTOR", factor, 1);
        TPelko& window = StartPelko({path});
        ::unsetenv("QT_SCALE_FACTOR");
        WaitUntilShown(*session, window.ImageArea(), kWidth, kHeight, [](const TScreenshot&) { return Pattern(); });
    }
}

TEST_F(MainWindowX11, InvertsAndSavesThroughTheMenu) {
    const std::string path = WritePatternBmp("start.bmp");
    TPelko& window = StartPelko({path});
    window.ChooseMenuItem(1, 7);  // 編集 → 白黒反転
    WaitUntilShown(*session, window.ImageArea(), kWidth, kHeight, [](const TScreenshot&) { return InvertedPattern(); });

    // ファイル → BMP保存, a name typed into Qt's own file dialog; the
    // extension is added by pelko.
    std::filesystem::create_directory(dir.File("out"));
    window.ChooseMenuItem(0, 2);
    window.AnswerFileDialog(dir.File("out/saved"));
    const std::string saved = dir.File("out/saved.bmp");
    ASSERT_TRUE(WaitUntil([&] { return FileExists(saved); }, kPatience)) << "nothing written";
    EXPECT_EQ(window.Title(), std::string(kBaseCaption) + "=" + saved);
    TBitmap written;
    written.LoadFromFile(saved);
    EXPECT_EQ(written.PixelFormat(), pf24bit);
    ASSERT_EQ(written.Width(), kWidth);
    ASSERT_EQ(written.Height(), kHeight);
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            wrong += Rgb(written.Pixels(x, y)) != InvertedPattern()(x, y);
    EXPECT_EQ(wrong, 0);
}

// Under a file size limit, a save too large for it is an error the window
// reports; the program goes on, and nothing is left in the folder.
TEST_F(MainWindowX11, ASaveOverTheFileSizeLimitIsReportedAndTheProgramGoesOn) {
    const std::string path = WritePatternBmp("start.bmp");  // a BMP of 18 KiB
    pelko = std::make_unique<TPelko>(*session, *probe, "prlimit",
                                     std::vector<std::string>{"--fsize=10000", "--", PELKO_PROGRAM, path});
    std::filesystem::create_directory(dir.File("out"));
    pelko->ChooseMenuItem(0, 2);  // ファイル → BMP保存
    const uint32_t fileDialog = pelko->WaitForDialog();
    Xdotool(*session, {"key", "ctrl+a"});
    Xdotool(*session, {"type", "--delay", "15", dir.File("out/saved")});
    Xdotool(*session, {"key", "Return"});
    uint32_t report = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            report = ActiveWindow();
            return report != 0 && report != fileDialog && report != pelko->Window() &&
                   probe->Pid(report) == static_cast<uint32_t>(pelko->Pid());
        },
        kPatience))
        << "no error report";
    EXPECT_EQ(session->Run({"xdotool", "getwindowname", std::to_string(report)}), "PELKO\n");
    EXPECT_TRUE(pelko->Running());
    EXPECT_TRUE(FolderNames(dir.File("out")).empty());
    Xdotool(*session, {"key", "Return"});
    pelko->WaitUntilActive();
    EXPECT_EQ(pelko->Title(), std::string(kBaseCaption) + "=" + path);
}

}  // namespace
