// pelko as a native Wayland client on a headless sway desktop, driven from
// the keyboard, with grim's screenshots as the reference for what the screen
// shows and wl-clipboard as the other end of the clipboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>

#include "bitmap.h"
#include "capture_backend.h"
#include "exceptions.h"
#include "known_colours.h"
#include "pattern.h"
#include "reference_png.h"
#include "screen_pixels.h"
#include "wayland_session.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;
constexpr uint32_t kClientGrey = 0x808080;

class PelkoOnWayland : public testing::Test {
protected:
    void StartSession(TPortal portal, const std::vector<std::string>& answers = {}, int scale = 1) {
        TWaylandSessionOptions options;
        options.portal = portal;
        options.standInProgram = PORTAL_STAND_IN;
        options.standInAnswers = answers;
        options.scale = scale;
        session = std::make_unique<TWaylandSession>(options);
    }
    void TearDown() override {
        if (HasFailure() && session) std::cerr << session->Log();
    }

    // An image of one colour with a frame of another, written by our BMP writer.
    std::string WriteBmp(const std::string& name, int width, int height,
                         const std::function<uint32_t(int, int)>& pixel) {
        const std::string path = session->File(name);
        SaveBmpOf(path, width, height, pixel);
        return path;
    }

    // Starts a client and waits for its window; puts it at (x, y) in sway's
    // layout coordinates.
    std::string StartClient(const std::vector<std::string>& argv, const std::vector<std::string>& extra, int x, int y) {
        const std::string criteria = "[pid=" + std::to_string(session->Start(argv, "clients.log", extra).Pid()) + "]";
        EXPECT_TRUE(WaitUntil([&] { return session->Shows(criteria); }, kPatience)) << argv[0] << " never showed";
        session->Swaymsg({criteria + " move position " + std::to_string(x) + " " + std::to_string(y)});
        return criteria;
    }

    // An xterm on XWayland, where pelko will be above it, and a native
    // Wayland window of known colours.
    void OpenKnownClients() {
        StartClient({"xterm", "-geometry", "50x16", "-bg", "#12A4C8", "-e", "sh", "-c",
                     "printf '\\033[?25l'; exec sleep 100000"},
                    {}, 0, 0);
        StartClient({session->Program(COLOUR_WINDOW)}, {"QT_QPA_PLATFORM=wayland"}, 760, 460);
    }

    void StartPelko(const std::vector<std::string>& arguments, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {session->Program(PELKO_PROGRAM)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        pelko = StartClient(argv, extra, 0, 0);
        pelkoWindow = pelko.substr(0, pelko.size() - 1) + " title=\"^PELKO\\(\"]";
        EXPECT_TRUE(session->Shows(pelko.substr(0, pelko.size() - 1) + " shell=\"xdg_shell\"]"))
            << "pelko is not a native Wayland client";
        // The window's size is the program's own business; wait for the frame
        // that shows it in place.
        ASSERT_TRUE(WaitUntil([&] { return Count(session->Screenshot(), kClientGrey) > 1000; }, kPatience));
    }
    bool PelkoShown() { return session->Shows(pelkoWindow); }

    // Opens top-level menu `menu` from the keyboard, goes down `down` items
    // and chooses the item. Keys that reach no window (the focus not yet
    // given) are typed again once the menu stays shut.
    void ChooseMenuItem(int menu, int down) {
        const ReferenceImage before = session->Screenshot();
        std::vector<std::string> open = {"Alt_L"};
        open.insert(open.end(), menu, "Right");
        open.push_back("Down");
        const bool opened = WaitUntil(
            [&] {
                session->Keys(open);
                // An open menu changes far more of the screen than a
                // highlighted caption.
                if (WaitUntil([&] { return Differences(session->Screenshot(), before) > 5000; }, 3s)) return true;
                session->Keys({"Escape", "Escape"});
                return false;
            },
            kPatience);
        if (!opened) throw std::runtime_error("the menu never opened");
        std::vector<std::string> keys(down - 1, "Down");
        keys.push_back("Return");
        session->Keys(keys);
    }

    // What pelko holds, as its copy puts it on the clipboard (image/png), as
    // libpng decodes it.
    ReferenceImage CopiedImage() {
        session->Run({"wl-copy", "--clear"});
        ChooseMenuItem(1, 10);  // 編集 → コピー
        if (!WaitUntil([&] { return ClipboardTypes().count("image/png"); }, kPatience))
            throw std::runtime_error("pelko's copy never reached the clipboard");
        const std::string png = session->Run({"wl-paste", "--no-newline", "--type", "image/png"});
        return DecodePngReference(std::vector<uint8_t>(png.begin(), png.end()));
    }
    std::set<std::string> ClipboardTypes() { return session->ClipboardTypes(); }

    // What pelko has written to standard error so far.
    std::string PelkoLog() {
        const std::vector<uint8_t> text = ReadBytes(session->File("clients.log"));
        return {text.begin(), text.end()};
    }

    // Runs a capture command with the known clients on the screen and pelko
    // showing an image of its own; returns what pelko captured and the
    // screen as it is without pelko.
    void CaptureWithoutPelko(int item, ReferenceImage& captured, ReferenceImage& screen) {
        StartSession(TPortal::Desktop);
        OpenKnownClients();
        StartPelko({WriteBmp("pelko.bmp", 120, 90, [](int, int) { return kPelkoColour; })});
        ASSERT_GT(Count(session->StillScreenshot(), kPelkoColour), 0) << "pelko's image is not on the screen";

        ChooseMenuItem(1, item);
        ASSERT_TRUE(WaitUntil([&] { return !PelkoShown(); }, kPatience)) << "pelko never went away";
        ASSERT_TRUE(WaitUntil([&] { return PelkoShown(); }, kPatience)) << "pelko never came back";
        captured = CopiedImage();
        // pelko shows what it captured, unchanged: its top-left part, the
        // xterm, is in the window's image area, under the menu bar. (sway
        // puts a window shown again in the middle.)
        session->Swaymsg({pelkoWindow + " move position 0 0"});
        const ReferenceImage shown = session->StillScreenshot();
        int bar = 0;
        while (bar < 60 && Rgb(shown, 2, bar) != Rgb(captured, 2, 0))
            ++bar;
        int wrong = 0;
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 200; ++x)
                wrong += Rgb(shown, x, bar + y) != Rgb(captured, x, y);
        EXPECT_EQ(wrong, 0) << "pelko does not show its capture as it is (menu bar " << bar << " high)";

        // The reference: the screen once pelko is out of the way.
        session->Swaymsg({pelkoWindow + " move scratchpad"});
        ASSERT_TRUE(WaitUntil([&] { return Count(session->Screenshot(), kClientGrey) == 0; }, kPatience));
        screen = session->StillScreenshot();
    }

    // Waits for pelko's error box with the message, which pelko also writes
    // to standard error, and closes it; pelko's main window is back.
    void ExpectReported(const std::string& message) {
        EXPECT_TRUE(WaitUntil([&] { return PelkoLog().find("pelko: " + message) != std::string::npos; }, kPatience))
            << "not reported: " << message;
        const std::string box = pelko.substr(0, pelko.size() - 1) + " title=\"^PELKO$\"]";
        ASSERT_TRUE(WaitUntil([&] { return session->Shows(box); }, kPatience)) << "no error box";
        EXPECT_TRUE(PelkoShown()) << "the main window is not back while the error shows";
        session->Swaymsg({box + " focus"});
        session->Keys({"Return"});
        ASSERT_TRUE(WaitUntil([&] { return !session->Shows(box); }, kPatience)) << "the error box stays";
    }

    std::unique_ptr<TWaylandSession> session;
    std::string pelko, pelkoWindow;  // sway's criteria for pelko, and for its main window
};

// The capture is the screen as grim takes it, pixel for pixel, with both
// kinds of client in it and pelko out of it.
void ExpectScreenWithoutPelko(const ReferenceImage& captured, const ReferenceImage& screen) {
    ASSERT_EQ(captured.width, screen.width);
    ASSERT_EQ(captured.height, screen.height);
    EXPECT_EQ(Differences(captured, screen), 0);
    EXPECT_GT(Count(captured, kXtermColour), 200 * 150) << "the xterm on XWayland";
    for (const uint32_t colour : kQuarterColours)
        EXPECT_GT(Count(captured, colour), 100 * 60) << std::hex << colour;
    EXPECT_EQ(Count(captured, kPelkoColour), 0) << "pelko's own window";
}

TEST_F(PelkoOnWayland, DesktopIsTheScreenAsGrimTakesItWithoutPelko) {
    ReferenceImage captured, screen;
    CaptureWithoutPelko(1, captured, screen);  // 編集 → デスクトップ
    ExpectScreenWithoutPelko(captured, screen);
}

TEST_F(PelkoOnWayland, ActiveWindowFallsBackToTheScreenWhereTheDesktopCannotPick) {
    ReferenceImage captured, screen;
    CaptureWithoutPelko(2, captured, screen);  // 編集 → アクティブウインドウ
    ExpectScreenWithoutPelko(captured, screen);
}

TEST_F(PelkoOnWayland, RefusalCancelAndTimeoutAreReported) {
    StartSession(TPortal::StandIn, {"cancel", "refuse", "silent"});
    StartPelko({}, {"PELKO_PORTAL_TIMEOUT=1"});
    const struct {
        const char* name;
        int item;
        std::string message;
    } cases[] = {
        {"cancelled in the desktop's picker", 2, capture_msg::PortalCancelled},
        {"refused", 1, capture_msg::PortalRefused},
        {"no answer", 1, FormatMessage(capture_msg::PortalTimedOut, {"1"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChooseMenuItem(1, c.item);
        ExpectReported(c.message);
    }
    const std::vector<uint8_t> asked = ReadBytes(session->File("stand_in_requests.txt"));
    EXPECT_EQ(std::string(asked.begin(), asked.end()), "interactive=true\ninteractive=false\ninteractive=false\n");
}

TEST_F(PelkoOnWayland, NoPortalIsReported) {
    StartSession(TPortal::None);
    StartPelko({});
    ChooseMenuItem(1, 1);  // デスクトップ
    ExpectReported(capture_msg::NoPortal);
}

TEST_F(PelkoOnWayland, ClipboardWithWlClipboardBothWays) {
    StartSession(TPortal::None);
    const auto pattern = [](int x, int y) { return PatternColour(x, y, 7); };
    StartPelko({WriteBmp("copied.bmp", 40, 30, pattern)});
    session->Start({"wl-copy", "--foreground", "text that the copy replaces"});
    ASSERT_TRUE(WaitUntil([&] { return ClipboardTypes().count("text/plain"); }, kPatience));

    const ReferenceImage copied = CopiedImage();
    const std::set<std::string> types = ClipboardTypes();
    EXPECT_TRUE(types.count("image/bmp"));
    EXPECT_FALSE(types.count("text/plain"));
    ASSERT_EQ(copied.width, 40);
    ASSERT_EQ(copied.height, 30);
    int wrong = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            wrong += Rgb(copied, x, y) != pattern(x, y);
    EXPECT_EQ(wrong, 0);

    // Pasted from wl-copy, each read back through pelko's copy: a PNG and a
    // BMP written by ImageMagick, and an SVG whose transparent half turns white.
    const std::string source = WriteBmp("source.bmp", 33, 21, [](int x, int y) { return PatternColour(x, y, 9); });
    session->Run({"convert", source, "PNG24:" + session->File("offered.png")});
    session->Run({"convert", source, "BMP3:" + session->File("offered.bmp")});
    std::ofstream(session->File("offered.svg")) << "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'>"
                                                   "<rect x='0' y='0' width='20' height='30' fill='#0000ff'/>"
                                                   "<rect x='20' y='0' width='20' height='30' fill='#ff0000' "
                                                   "fill-opacity='0'/></svg>";
    const auto offered = [](int x, int y) { return PatternColour(x, y, 9); };
    const auto halfBlue = [](int x, int) { return x < 20 ? 0x0000FFu : 0xFFFFFFu; };
    const struct {
        std::string file, type;
        int width, height;
        std::function<uint32_t(int, int)> expected;
    } cases[] = {{session->File("offered.png"), "image/png", 33, 21, offered},
                 {session->File("offered.bmp"), "image/bmp", 33, 21, offered},
                 {session->File("offered.svg"), "image/svg+xml", 40, 30, halfBlue}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        session->Run({"wl-copy", "--clear"});
        session->Start({"sh", "-c", "exec wl-copy --foreground --type " + c.type + " < '" + c.file + "'"});
        ASSERT_TRUE(WaitUntil([&] { return ClipboardTypes().count(c.type); }, kPatience));
        ChooseMenuItem(1, 11);  // 編集 → 貼り付け
        const ReferenceImage pasted = CopiedImage();
        ASSERT_EQ(pasted.width, c.width);
        ASSERT_EQ(pasted.height, c.height);
        int differ = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                differ += Rgb(pasted, x, y) != c.expected(x, y);
        EXPECT_EQ(differ, 0);
    }
}

TEST_F(PelkoOnWayland, ImageIsDrawnOnePixelPerDevicePixelAtScaleTwo) {
    StartSession(TPortal::None, {}, 2);
    constexpr uint32_t kInside = 0x1F7A3C, kFrame = 0xC81E64;
    StartPelko({WriteBmp("scaled.bmp", 40, 30,
                         [](int x, int y) { return x == 0 || y == 0 || x == 39 || y == 29 ? kFrame : kInside; })});
    ReferenceImage shot;
    ASSERT_TRUE(WaitUntil(
        [&] {
            shot = session->Screenshot();
            return Count(shot, kFrame) > 0;
        },
        kPatience));
    EXPECT_EQ(shot.width, session->Width()) << "grim took the output in device pixels";
    const TRect box = Bounds(shot, {kInside, kFrame});
    EXPECT_EQ(box.Width(), 40);
    EXPECT_EQ(box.Height(), 30);
    EXPECT_EQ(Count(shot, kFrame), 2 * (40 + 30) - 4);
    EXPECT_EQ(Count(shot, kInside), 38 * 28);
}

// pelko --capture through the portal on two outputs of different scales: the
// portal's picture is the layout at the larger scale, as grim takes it, and
// each output is cut from it where it lies.
TEST_F(PelkoOnWayland, CommandLineCapturesEachOutputAsGrimTakesTheLayout) {
    StartSession(TPortal::Desktop);
    session->Swaymsg({"create_output"});
    session->Swaymsg({"output HEADLESS-1 position 0 0"});
    session->Swaymsg({"output HEADLESS-2 resolution 640x480 scale 2 position 1280 0"});
    OpenKnownClients();
    // grim may take a picture of no size while the outputs change.
    ASSERT_TRUE(WaitUntil(
        [&] {
            try {
                return session->Screenshot().width == 2 * (1280 + 320);
            } catch (const std::exception&) {
                return false;
            }
        },
        kPatience))
        << "grim takes the layout at the larger scale";
    const ReferenceImage layout = session->StillScreenshot();
    const std::string program = session->Program(PELKO_PROGRAM);
    const auto cut = [&](const TRect& r) {
        // Where no output lies grim's picture is transparent, which pelko,
        // having no alpha, lays over white.
        session->Run({"convert", session->File("screen.png"), "-background", "white", "-alpha", "remove", "-alpha",
                      "off", "-crop",
                      std::to_string(r.Width()) + "x" + std::to_string(r.Height()) + "+" + std::to_string(r.Left) +
                          "+" + std::to_string(r.Top),
                      "+repage", session->File("part.png")});
        return DecodePngReferenceFile(session->File("part.png"));
    };
    const struct {
        const char* what;
        TRect expected;
    } cases[] = {{"all", {0, 0, layout.width, layout.height}},
                 {"desktop", {0, 0, 2560, 1600}},
                 {"monitor=1", {0, 0, 2560, 1600}},
                 {"monitor=2", {2560, 0, 3200, 480}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = session->File("pelko.png");
        session->Run({program, "--capture", c.what, "-o", out});
        const ReferenceImage captured = DecodePngReferenceFile(out);
        const ReferenceImage expected = cut(c.expected);
        ASSERT_EQ(captured.width, expected.width);
        ASSERT_EQ(captured.height, expected.height);
        // The translucent pixels laid over white as ImageMagick lays them,
        // give or take its rounding.
        EXPECT_EQ(DifferencesBeyond(captured, expected, 1), 0);
    }
    // The scale-2 output in its own device pixels, as grim takes it alone.
    session->Run({"grim", "-o", "HEADLESS-2", session->File("second.png")});
    session->Run({program, "--capture", "monitor=2", "-o", session->File("pelko.png")});
    EXPECT_EQ(Differences(DecodePngReferenceFile(session->File("pelko.png")),
                          DecodePngReferenceFile(session->File("second.png"))),
              0);
    const CommandResult third = session->TryRun({program, "--capture", "monitor=3", "-o", "-"});
    EXPECT_EQ(third.exitCode, 1);
}

// pelko --capture --clipboard offers the desktop's picture on the Wayland
// clipboard, as grim takes the screen, and ends with 0 once a paster took it.
TEST_F(PelkoOnWayland, CommandLineCaptureOffersItsPictureUntilItIsPasted) {
    StartSession(TPortal::Desktop);
    OpenKnownClients();
    // The native window may draw its first frame after sway shows it.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const ReferenceImage shot = session->Screenshot();
            return std::all_of(std::begin(kQuarterColours), std::end(kQuarterColours),
                               [&](uint32_t colour) { return Count(shot, colour) > 100 * 60; });
        },
        kPatience));
    const ReferenceImage screen = session->StillScreenshot();
    const std::string status = session->File("status");
    session->Start({"sh", "-c",
                    "'" + session->Program(PELKO_PROGRAM) + "' --capture desktop --clipboard 2>'" +
                        session->File("pelko.out") + "'; echo $? > '" + status + "'"},
                   "pelko.log");
    ASSERT_TRUE(WaitUntil([&] { return ClipboardTypes().count("image/png"); }, kPatience))
        << "the picture never reached the clipboard\n"
        << session->Run({"cat", session->File("pelko.out")}) << session->Run({"ls", "-l", session->File("")});
    const std::string png = session->Run({"wl-paste", "--no-newline", "--type", "image/png"});
    const ReferenceImage pasted = DecodePngReference(std::vector<uint8_t>(png.begin(), png.end()));
    ASSERT_EQ(pasted.width, screen.width);
    ASSERT_EQ(pasted.height, screen.height);
    EXPECT_EQ(Differences(pasted, screen), 0);
    ASSERT_TRUE(WaitUntil([&] { return FileExists(status); }, kPatience)) << "pelko stays after the paste";
    EXPECT_EQ(session->Run({"cat", status}), "0\n");
}

}  // namespace
