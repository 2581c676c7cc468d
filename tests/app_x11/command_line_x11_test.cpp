// pelko --capture on a real X server with openbox: files, standard output,
// the clipboard and areas dragged with xdotool, against import's screenshots
// cut by ImageMagick; two RandR monitors made with xrandr.
#include <thread>

#include "app_x11_fixture.h"
#include "bitmap.h"

namespace {

using namespace std::chrono_literals;

int Differences(const ReferenceImage& a, const ReferenceImage& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    int wrong = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            wrong += a.R(x, y) != b.R(x, y) || a.G(x, y) != b.G(x, y) || a.B(x, y) != b.B(x, y);
    return wrong;
}

class CommandLineX11 : public AppX11Test {
protected:
    void SetUp() override {
        AppX11Test::SetUp();
        // Something other than black to capture: two pattern windows.
        session->Start({PATTERN_WINDOW, "pattern one", "300", "200", "1"});
        session->Start({PATTERN_WINDOW, "pattern two", "250", "180", "2"});
        for (const char* title : {"^pattern one$", "^pattern two$"})
            session->Run({"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", title});
        Xdotool(*session, {"mousemove", "790", "590"});  // the pointer out of the way
    }

    // Runs pelko to its end: the exit status; standard error in `errors`.
    int RunPelko(const std::vector<std::string>& arguments, std::string* errors = nullptr) {
        std::string command = std::string("exec '") + PELKO_PROGRAM + "'";
        for (const std::string& a : arguments)
            command += " '" + a + "'";
        const std::string log = dir.File("pelko_errors.txt");
        const CommandResult r = RunCommand({"timeout", "60", "sh", "-c", command + " 2>'" + log + "'"});
        if (errors) {
            const std::vector<uint8_t> text = ReadBytes(log);
            *errors = std::string(text.begin(), text.end());
        }
        output = r.output;
        return r.exitCode;
    }

    // The screen now, once it keeps still, as libpng decodes import's PNG.
    ReferenceImage Screen() { return StillScreenshot(*session).image; }
    // A part of the last screenshot, cut by ImageMagick.
    ReferenceImage Cut(const TRect& r) {
        const std::string part = session->File("part.png");
        session->Run({"convert", session->File("screen.png"), "-crop",
                      std::to_string(r.Width()) + "x" + std::to_string(r.Height()) + "+" + std::to_string(r.Left) +
                          "+" + std::to_string(r.Top),
                      "+repage", part});
        return DecodePngReferenceFile(part);
    }

    // Starts an area capture into `file` and waits for its frozen screen.
    std::unique_ptr<TStartedProgram> StartArea(const std::string& file) {
        auto started =
            std::make_unique<TStartedProgram>(std::vector<std::string>{PELKO_PROGRAM, "--capture", "area", "-o", file});
        EXPECT_TRUE(WaitUntil([&] { return !probe->Popups(started->Pid()).empty(); }, kPatience)) << "no frozen screen";
        std::this_thread::sleep_for(300ms);  // the keyboard grabbed
        return started;
    }

    std::string output;  // standard output of the last RunPelko
};

TEST_F(CommandLineX11, DesktopToAFileAndToStandardOutputIsTheScreenAsImportTakesIt) {
    const ReferenceImage screen = Screen();
    ASSERT_EQ(RunPelko({"--capture", "desktop", "-o", dir.File("desktop.png")}), 0);
    EXPECT_EQ(Differences(DecodePngReferenceFile(dir.File("desktop.png")), screen), 0);
    ASSERT_EQ(RunPelko({"--capture", "all", "-o", "-"}), 0);
    EXPECT_EQ(Differences(DecodePngReference(std::vector<uint8_t>(output.begin(), output.end())), screen), 0);
    // BMP through our BMP writer, as the window's BMP save writes it.
    ASSERT_EQ(RunPelko({"--capture", "desktop", "-o", dir.File("desktop.bmp")}), 0);
    TBitmap bmp;
    bmp.LoadFromFile(dir.File("desktop.bmp"));
    ASSERT_EQ(bmp.Width(), screen.width);
    int wrong = 0;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x)
            wrong += Rgb(bmp.Pixels(x, y)) !=
                     (uint32_t{screen.R(x, y)} << 16 | uint32_t{screen.G(x, y)} << 8 | screen.B(x, y));
    EXPECT_EQ(wrong, 0);
}

TEST_F(CommandLineX11, ExitStatusTellsUsageErrorsFromFailures) {
    std::string errors;
    EXPECT_EQ(RunPelko({"--capture", "screen"}, &errors), 2);
    EXPECT_NE(errors.find("--capture takes"), std::string::npos) << errors;
    EXPECT_EQ(RunPelko({"--capture", "desktop", "-o", dir.File("shot.gif")}), 2);
    EXPECT_EQ(RunPelko({"--capture", "monitor=2", "-o", dir.File("two.png")}, &errors), 1);
    EXPECT_NE(errors.find("モニター 2 はありません"), std::string::npos) << errors;
    EXPECT_FALSE(FileExists(dir.File("two.png")));
    // A folder that cannot be written: the save's own error.
    EXPECT_EQ(RunPelko({"--capture", "desktop", "-o", "/proc/shot.png"}, &errors), 1);
    EXPECT_NE(errors.find("pelko: "), std::string::npos) << errors;
    EXPECT_EQ(RunPelko({"--help"}), 0);
    EXPECT_NE(output.find("--capture"), std::string::npos);
}

TEST_F(CommandLineX11, AreaDraggedWithTheMouseIsThatPartOfTheFrozenScreen) {
    Screen();
    const auto area = StartArea(dir.File("area.png"));
    // A drag up and to the left, then the moving corner two pixels left and
    // one down with the arrow keys, and Enter.
    Xdotool(*session, {"mousemove", "420", "330", "mousedown", "1"});
    Xdotool(*session, {"mousemove", "300", "250"});
    Xdotool(*session, {"mousemove", "120", "90", "mouseup", "1"});
    Xdotool(*session, {"key", "--delay", "40", "Left", "Left", "Down", "Return"});
    ASSERT_EQ(area->Wait(), 0);
    EXPECT_EQ(Differences(DecodePngReferenceFile(dir.File("area.png")), Cut({118, 91, 420, 330})), 0);

    // Shift makes a square of the longer side; a double-click takes it.
    const auto square = StartArea(dir.File("square.png"));
    Xdotool(*session, {"mousemove", "50", "60", "keydown", "shift", "mousedown", "1"});
    Xdotool(*session, {"mousemove", "150", "90"});
    Xdotool(*session, {"mousemove", "250", "100", "mouseup", "1", "keyup", "shift"});
    Xdotool(*session, {"click", "--repeat", "2", "--delay", "80", "1"});
    ASSERT_EQ(square->Wait(), 0);
    EXPECT_EQ(Differences(DecodePngReferenceFile(dir.File("square.png")), Cut({50, 60, 250, 260})), 0);

    // Esc and a right-click cancel: nothing written, exit status 1.
    for (const std::vector<std::string>& cancel :
         {std::vector<std::string>{"key", "Escape"}, std::vector<std::string>{"click", "3"}}) {
        const auto cancelled = StartArea(dir.File("cancelled.png"));
        Xdotool(*session, {"mousemove", "10", "10", "mousedown", "1", "mousemove", "90", "90", "mouseup", "1"});
        Xdotool(*session, cancel);
        EXPECT_EQ(cancelled->Wait(), 1) << cancel[1];
        EXPECT_FALSE(FileExists(dir.File("cancelled.png")));
    }
}

TEST_F(CommandLineX11, MonitorsOfTwoAreTakenByNumberByThePointerAndAllTogether) {
    session->Run({"xrandr", "--setmonitor", "LEFT", "300/80x600/160+0+0", "screen"});
    session->Run({"xrandr", "--setmonitor", "RIGHT", "500/130x600/160+300+0", "none"});
    const ReferenceImage screen = Screen();
    const TRect left{0, 0, 300, 600}, right{300, 0, 800, 600};
    const struct {
        std::vector<std::string> what;
        TRect expected;
    } cases[] = {{{"monitor=1"}, left}, {{"monitor=2"}, right}, {{"desktop"}, left}, {{"all"}, {0, 0, 800, 600}}};
    for (const auto& c : cases) {
        ASSERT_EQ(RunPelko({"--capture", c.what[0], "-o", dir.File("monitor.png")}), 0) << c.what[0];
        EXPECT_EQ(Differences(DecodePngReferenceFile(dir.File("monitor.png")), Cut(c.expected)), 0) << c.what[0];
    }
    for (const auto& [x, expected] : {std::pair{"100", left}, std::pair{"700", right}}) {
        Xdotool(*session, {"mousemove", x, "300"});
        ASSERT_EQ(RunPelko({"--capture", "monitor", "-o", dir.File("pointer.png")}), 0);
        EXPECT_EQ(Differences(DecodePngReferenceFile(dir.File("pointer.png")), Cut(expected)), 0) << x;
    }
}

TEST_F(CommandLineX11, ClipboardIsHeldUntilAProgramHasTakenIt) {
    const ReferenceImage screen = Screen();
    TStartedProgram offering({PELKO_PROGRAM, "--capture", "desktop", "--clipboard"});
    ASSERT_TRUE(WaitUntil([] { return ClipboardOffers("image/png"); }, kPatience));
    const std::string png = ClipboardData(*session, "image/png");
    EXPECT_EQ(Differences(DecodePngReference(std::vector<uint8_t>(png.begin(), png.end())), screen), 0);
    EXPECT_EQ(offering.Wait(), 0) << "pelko did not end once the picture was taken";
}

TEST_F(CommandLineX11, AnImageNamedLikeAnOptionOpensAfterDoubleDash) {
    const std::string path = dir.File("--capture.bmp");
    MakeBitmap(2, 1, pf24bit, {RGB(255, 0, 0), RGB(0, 0, 255)})->SaveToFile(path);
    StartPelko({"--", path});
    EXPECT_EQ(pelko->Title(), std::string(kBaseCaption) + "=" + path);
}

TEST_F(CommandLineX11, AreaFromTheMenuBecomesTheImage) {
    StartPelko();
    pelko->ImageArea();
    pelko->ChooseMenuItem(1, 3);  // 編集 → 範囲指定
    ASSERT_TRUE(
        WaitUntil([&] { return !probe->Popups(pelko->Pid()).empty() && !probe->Viewable(pelko->Window()); }, kPatience))
        << "no frozen screen";
    std::this_thread::sleep_for(300ms);
    Xdotool(*session, {"mousemove", "30", "40", "mousedown", "1", "mousemove", "100", "80", "mousemove", "130", "100",
                       "mouseup", "1"});
    // The frozen screen, without pelko, shows clear inside the rectangle;
    // the frame, the crosshair and the size lie outside it.
    const ReferenceImage frozen = StillScreenshot(*session).image;
    Xdotool(*session, {"key", "Return"});
    ASSERT_TRUE(WaitUntil([&] { return probe->Viewable(pelko->Window()); }, kPatience)) << "pelko never came back";
    const std::unique_ptr<TBitmap> image = CopiedImage(*session, *pelko);
    ASSERT_EQ(image->Width(), 100);
    ASSERT_EQ(image->Height(), 60);
    int wrong = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x)
            wrong += Rgb(image->Pixels(x, y)) != (uint32_t{frozen.R(30 + x, 40 + y)} << 16 |
                                                  uint32_t{frozen.G(30 + x, 40 + y)} << 8 | frozen.B(30 + x, 40 + y));
    EXPECT_EQ(wrong, 0);
}

}  // namespace
