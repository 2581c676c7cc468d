// Capture on a real X server with a real window manager: Xvfb and openbox,
// our pattern window and xterm as the windows, ImageMagick's `import` as the
// screenshot every capture is held against.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <thread>

#include "pattern.h"
#include "reference_png.h"
#include "win_shot.h"
#include "x11_backend.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 640, kScreenHeight = 480;
// Every fixture session is made at this size, so kScreen is the whole root window.
const TRect kScreen{0, 0, kScreenWidth, kScreenHeight};

// Right and bottom are exclusive, and an empty overlap gives back the default TRect. For example,
// {-60,-40,150,140} with kScreen gives {0,0,150,140}.
TRect Intersect(const TRect& a, const TRect& b) {
    TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
    if (r.Right <= r.Left || r.Bottom <= r.Top) return {};
    return r;
}

std::string Text(const TRect& r) {
    std::ostringstream out;
    out << "(" << r.Left << "," << r.Top << ")-(" << r.Right << "," << r.Bottom << ")";
    return out.str();
}

// The number after `label` in a tool's output.
int NumberAfter(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    if (at == std::string::npos) throw std::runtime_error("no " + label + " in: " + text);
    // stoi skips spaces and reads a sign, so negative positions such as -60 parse. find takes the
    // first match of label.
    return std::stoi(text.substr(at + label.size()));
}

uint32_t CapturedRgb(const TCapturedImage& image, int x, int y) {
    const uint8_t* p = image.bgrx.data() + (static_cast<size_t>(y) * image.width + x) * 4;
    // The B, G, R, X bytes are packed as 0xRRGGBB, the layout that ScreenRgb and the PatternColour
    // comparison below use.
    return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

uint32_t ScreenRgb(const ReferenceImage& shot, int x, int y) {
    return uint32_t{shot.R(x, y)} << 16 | uint32_t{shot.G(x, y)} << 8 | shot.B(x, y);
}

bool SameCapture(const std::optional<TCapturedImage>& a, const std::optional<TCapturedImage>& b) {
    // Two missing captures count as the same; one missing capture counts as different.
    if (!a || !b) return !a && !b;
    return a->width == b->width && a->height == b->height && a->bgrx.size() == b->bgrx.size() &&
           std::memcmp(a->bgrx.data(), b->bgrx.data(), a->bgrx.size()) == 0;
}

// The capture has the size of `area` and its pixels equal the screenshot's there.
::testing::AssertionResult MatchesScreenshot(const std::optional<TCapturedImage>& image, const TRect& area,
                                             const ReferenceImage& shot) {
    if (!image) return ::testing::AssertionFailure() << "no capture, expected " << Text(area);
    if (image->width != area.Width() || image->height != area.Height())
        return ::testing::AssertionFailure()
               << "capture is " << image->width << "x" << image->height << ", expected " << Text(area);
    if (image->bgrx.size() != static_cast<size_t>(image->width) * image->height * 4)
        return ::testing::AssertionFailure() << "rows of the wrong size";
    int wrong = 0;
    std::ostringstream first;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const uint32_t ours = CapturedRgb(*image, x, y), theirs = ScreenRgb(shot, area.Left + x, area.Top + y);
            // Every differing pixel is counted, but only the first one is described, when wrong
            // goes from 0 to 1.
            if (ours != theirs && wrong++ == 0)
                first << " first at " << x << "," << y << ": " << std::hex << ours << " vs " << theirs;
        }
    if (wrong) return ::testing::AssertionFailure() << wrong << " pixels differ from the screenshot;" << first.str();
    return ::testing::AssertionSuccess();
}

// Where the capture of `area` overlaps the client part of a pattern window,
// it shows the pattern; `needed` pixels at least must lie there.
::testing::AssertionResult ShowsPattern(const TCapturedImage& image, const TRect& area, const TRect& client, int seed,
                                        int needed) {
    int seen = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const int rootX = area.Left + x, rootY = area.Top + y;
            // Pixels outside the client rectangle, frame and title bar included, are skipped. The
            // rest are held against PatternColour at client-relative coordinates.
            if (rootX < client.Left || rootX >= client.Right || rootY < client.Top || rootY >= client.Bottom) continue;
            if (CapturedRgb(image, x, y) != PatternColour(rootX - client.Left, rootY - client.Top, seed))
                return ::testing::AssertionFailure() << "pattern broken at " << x << "," << y;
            ++seen;
        }
    // needed stops a capture that barely overlaps the client from passing with almost nothing
    // checked.
    if (seen < needed) return ::testing::AssertionFailure() << "only " << seen << " pattern pixels";
    return ::testing::AssertionSuccess();
}

class X11Capture : public ::testing::Test {
protected:
    struct Frame {
        TRect outer;   // frame and title bar included
        TRect client;  // the application's own window
    };
    struct Observed {
        std::optional<TCapturedImage> image;
        ReferenceImage screen;
    };

    void SetUp() override {
        // Each test gets its own X session at kScreenWidth by kScreenHeight, plus a probe on that
        // session's display.
        session = std::make_unique<TXSession>(kScreenWidth, kScreenHeight);
        probe = std::make_unique<TXProbe>(session->Display());
    }
    void TearDown() override {
        // The probe was made on the session's display, so it is dropped before the session.
        probe.reset();
        session.reset();
    }

    uint32_t OpenPatternWindow(const std::string& title, int width, int height, int seed) {
        session->Start({PATTERN_WINDOW, title, std::to_string(width), std::to_string(height), std::to_string(seed)});
        return FindWindow(title);
    }
    uint32_t OpenXterm(const std::string& title) {
        session->Start({"xterm", "-T", title, "-geometry", "40x8"});
        return FindWindow(title);
    }
    uint32_t FindWindow(const std::string& title) {
        // --sync waits for a visible window whose name is exactly title (anchored with ^ and $),
        // and timeout ends the wait after 30 seconds. stoul reads the first id printed.
        const std::string found = session->Run(
            {"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
        return static_cast<uint32_t>(std::stoul(found));
    }
    void Activate(uint32_t window) {
        session->Run({"timeout", "30", "xdotool", "windowactivate", "--sync", std::to_string(window)});
        // windowactivate --sync returning is not enough on its own, so the wait is on the root
        // window's _NET_ACTIVE_WINDOW naming this window.
        ASSERT_TRUE(WaitUntil([&] { return probe->RootWindowProperty("_NET_ACTIVE_WINDOW") == window; }));
    }
    void Minimise(uint32_t window) {
        session->Run({"timeout", "30", "xdotool", "windowminimize", "--sync", std::to_string(window)});
        // Waits until the window is no longer viewable.
        ASSERT_TRUE(WaitUntil([&] { return !probe->Viewable(window); }));
    }
    // Moves the frame's top-left corner to (x, y) and waits until it is there.
    void Move(uint32_t window, int x, int y) {
        // There is no --sync here. The wait below on the frame position does its job, and its
        // message reports where the frame ended up.
        session->Run({"xdotool", "windowmove", std::to_string(window), std::to_string(x), std::to_string(y)});
        ASSERT_TRUE(WaitUntil([&] {
            const TRect outer = FrameOf(window).outer;
            return outer.Left == x && outer.Top == y;
        })) << "frame stays at "
            << Text(FrameOf(window).outer);
    }
    // The window's place from xwininfo, and its frame from the extents the
    // window manager publishes.
    Frame FrameOf(uint32_t window) {
        const std::string info = session->Run({"xwininfo", "-id", std::to_string(window)});
        const int x = NumberAfter(info, "Absolute upper-left X:"), y = NumberAfter(info, "Absolute upper-left Y:");
        const int w = NumberAfter(info, "Width:"), h = NumberAfter(info, "Height:");
        const std::string extents = session->Run({"xprop", "-id", std::to_string(window), "_NET_FRAME_EXTENTS"});
        int left = 0, right = 0, top = 0, bottom = 0;
        const size_t equals = extents.find('=');
        if (equals == std::string::npos ||
            std::sscanf(extents.c_str() + equals + 1, "%d, %d, %d, %d", &left, &right, &top, &bottom) != 4)
            throw std::runtime_error("no frame extents: " + extents);
        // _NET_FRAME_EXTENTS lists left, right, top, bottom. A client at 10,30 of 200x150 with
        // extents 1, 1, 20, 1 gives outer {9,10,211,181} and client {10,30,210,180}.
        return {{x - left, y - top, x + w + right, y + h + bottom}, {x, y, x + w, y + h}};
    }
    ReferenceImage Screenshot() {
        const std::string path = session->File("screen.png");
        // import writes the root window to a file the session names, and that file is decoded as
        // the reference.
        session->Run({"import", "-window", "root", path});
        return DecodePngReferenceFile(path);
    }
    // A capture and a screenshot of the same moment: the screen counts as
    // still when captures before and after the screenshot agree.
    // A capture component on this session's display, with the request each
    // of its captures makes.
    struct TRequestedShot {
        TRequestedShot(std::unique_ptr<TCaptureBackend> backend, TCaptureRequest asked)
            : shot(std::move(backend)), request(asked) {}
        TWinShot shot;
        TCaptureRequest request;
        // Every call makes the same stored request, so successive captures can be compared byte
        // for byte.
        std::optional<TCapturedImage> Capture() { return shot.Capture(request); }
        bool IsForeground(TWindowId window) { return shot.IsForeground(window); }
    };

    Observed CaptureWithScreenshot(TRequestedShot& shot) {
        // There are up to 10 attempts, 200 ms apart. The captures before and after the screenshot
        // must be identical, so the screenshot shows what the returned capture shows. If the
        // screen never settles, an empty Observed comes back and MatchesScreenshot reports no
        // capture.
        for (int attempt = 0; attempt < 10; ++attempt) {
            std::optional<TCapturedImage> before = shot.Capture();
            ReferenceImage screen = Screenshot();
            const std::optional<TCapturedImage> after = shot.Capture();
            if (SameCapture(before, after)) return {std::move(before), std::move(screen)};
            std::this_thread::sleep_for(200ms);
        }
        ADD_FAILURE() << "the screen never kept still";
        return {};
    }
    std::unique_ptr<TRequestedShot> Shot(bool activeWindow, bool cursor = false) {
        // Each shot gets its own TX11Backend on the session's display.
        return std::make_unique<TRequestedShot>(
            std::make_unique<TX11Backend>(session->Display()),
            TCaptureRequest{.target = activeWindow ? TCaptureTarget::ActiveWindow : TCaptureTarget::Desktop,
                            .includePointer = cursor});
    }

    std::unique_ptr<TXSession> session;
    std::unique_ptr<TXProbe> probe;
};

TEST_F(X11Capture, ActiveWindowIsItsWholeFrameAsShown) {
    const uint32_t pattern = OpenPatternWindow("pattern one", 200, 150, 1);
    const uint32_t xterm = OpenXterm("terminal one");
    auto shot = Shot(true);
    // The pattern window is activated twice, so the activation returning to an earlier window is
    // covered as well.
    for (const uint32_t window : {pattern, xterm, pattern}) {
        Activate(window);
        const Frame frame = FrameOf(window);
        // The frame must lie wholly on the screen for its whole outer rectangle to be the expected
        // capture.
        ASSERT_EQ(Intersect(frame.outer, kScreen), frame.outer) << "placed off screen";
        ASSERT_GT(frame.client.Top, frame.outer.Top) << "no title bar";
        const Observed seen = CaptureWithScreenshot(*shot);
        EXPECT_TRUE(MatchesScreenshot(seen.image, frame.outer, seen.screen)) << window;
        if (window == pattern && seen.image) {
            // All 200x150 client pixels must lie in the capture and show the pattern.
            EXPECT_TRUE(ShowsPattern(*seen.image, frame.outer, frame.client, 1, 200 * 150));
        }
    }
}

TEST_F(X11Capture, WindowPartlyOffScreenGivesItsVisiblePart) {
    const uint32_t window = OpenPatternWindow("pattern moved", 200, 150, 2);
    Activate(window);
    auto shot = Shot(true);
    const TRect full = FrameOf(window).outer;
    // Beyond the left and top edges, then beyond the right and bottom ones.
    for (const auto& [x, y] : {std::pair{-60, -40}, std::pair{kScreenWidth - 120, kScreenHeight - 90}}) {
        Move(window, x, y);
        const Frame frame = FrameOf(window);
        const TRect visible = Intersect(frame.outer, kScreen);
        // Both checks prove that the move really clipped the frame in each direction.
        ASSERT_LT(visible.Width(), full.Width());
        ASSERT_LT(visible.Height(), full.Height());
        const Observed seen = CaptureWithScreenshot(*shot);
        EXPECT_TRUE(MatchesScreenshot(seen.image, visible, seen.screen)) << x << "," << y;
        if (seen.image) {
            // At least 80x50 client pixels must remain visible and show the pattern after
            // clipping.
            EXPECT_TRUE(ShowsPattern(*seen.image, visible, frame.client, 2, 80 * 50)) << x << "," << y;
        }
    }
}

TEST_F(X11Capture, MinimisedForegroundWindowIsSkipped) {
    const uint32_t below = OpenPatternWindow("pattern below", 180, 120, 3);
    const uint32_t top = OpenPatternWindow("pattern top", 160, 100, 4);
    Activate(below);
    Activate(top);
    Minimise(top);
    auto shot = Shot(true);
    const Frame frame = FrameOf(below);
    // openbox hands the activation on; a window manager that leaves it on the
    // minimised window must give the same capture.
    for (const bool activationLeftOnMinimised : {false, true}) {
        // Pointing _NET_ACTIVE_WINDOW back at the minimised window stands in for such a window
        // manager.
        if (activationLeftOnMinimised) probe->SetActiveWindowProperty(top);
        const Observed seen = CaptureWithScreenshot(*shot);
        EXPECT_TRUE(MatchesScreenshot(seen.image, frame.outer, seen.screen)) << activationLeftOnMinimised;
        if (seen.image) {
            EXPECT_TRUE(ShowsPattern(*seen.image, frame.outer, frame.client, 3, 180 * 120));
        }
    }
    // With every window minimised, nothing qualifies.
    Minimise(below);
    // With both windows minimised and the property on one of them, the capture must be empty.
    probe->SetActiveWindowProperty(top);
    EXPECT_FALSE(shot->Capture());
}

TEST_F(X11Capture, DesktopIsTheWholeScreen) {
    OpenPatternWindow("pattern desktop", 200, 150, 5);
    OpenXterm("terminal desktop");
    auto shot = Shot(false);
    const Observed seen = CaptureWithScreenshot(*shot);
    EXPECT_TRUE(MatchesScreenshot(seen.image, kScreen, seen.screen));
}

TEST_F(X11Capture, CaptureKeepsToThePrimaryMonitor) {
    const TRect left{0, 0, 320, kScreenHeight}, right{320, 0, kScreenWidth, kScreenHeight};
    // The two monitors split the 640-pixel screen at x 320. The right one is primary, so the
    // desktop capture is 320..640.
    probe->AddMonitor("LEFT", left, false);
    probe->AddMonitor("RIGHT", right, true);
    auto desktop = Shot(false);
    Observed seen = CaptureWithScreenshot(*desktop);
    EXPECT_TRUE(MatchesScreenshot(seen.image, right, seen.screen));

    const uint32_t window = OpenPatternWindow("pattern monitors", 200, 150, 6);
    Activate(window);
    auto shot = Shot(true);
    Move(window, 250, 100);  // across both monitors
    Frame frame = FrameOf(window);
    seen = CaptureWithScreenshot(*shot);
    // Only the part of the frame on the primary monitor is expected.
    EXPECT_TRUE(MatchesScreenshot(seen.image, Intersect(frame.outer, right), seen.screen));
    Move(window, 20, 100);  // wholly on the other monitor
    // At x 20 the 200-pixel window and its frame stay left of 320, wholly on the non-primary
    // monitor, so nothing is captured.
    EXPECT_FALSE(shot->Capture());
}

TEST_F(X11Capture, CursorIsDrawnWhereThePointerIs) {
    session->Run({"xdotool", "mousemove", "200", "150"});
    // Waits until the cursor the server reports sits at the new pointer position.
    ASSERT_TRUE(WaitUntil([&] {
        const TXProbe::Cursor c = probe->CursorImage();
        return c.x == 200 && c.y == 150;
    }));
    const TXProbe::Cursor cursor = probe->CursorImage();
    // The lookup below needs one ARGB value per cursor pixel.
    ASSERT_EQ(cursor.argb.size(), static_cast<size_t>(cursor.width) * cursor.height);
    auto withCursor = Shot(false, true);
    auto without = Shot(false, false);
    const Observed plain = CaptureWithScreenshot(*without);
    // The plain capture is held against import's screenshot, and the drawn capture is then
    // compared with the plain one.
    ASSERT_TRUE(MatchesScreenshot(plain.image, kScreen, plain.screen));
    const std::optional<TCapturedImage> drawn = withCursor->Capture();
    ASSERT_TRUE(drawn);
    int opaque = 0;
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x) {
            // The cursor's top-left is its position minus the hot spot. With cursor.x 200 and hotX
            // 4, screen x 196 is cursor column 0.
            const int cx = x - (cursor.x - cursor.hotX), cy = y - (cursor.y - cursor.hotY);
            const bool inside = cx >= 0 && cy >= 0 && cx < cursor.width && cy < cursor.height;
            const uint32_t argb = inside ? cursor.argb[static_cast<size_t>(cy) * cursor.width + cx] : 0;
            // Fully opaque pixels must equal the cursor colour, and fully transparent ones must
            // equal the plain capture. Partly transparent pixels are left unchecked.
            if (argb >> 24 == 0xFF) {
                ++opaque;
                EXPECT_EQ(CapturedRgb(*drawn, x, y), argb & 0xFFFFFF) << x << "," << y;
            } else if (argb == 0) {
                EXPECT_EQ(CapturedRgb(*drawn, x, y), CapturedRgb(*plain.image, x, y)) << x << "," << y;
            }
        }
    // More than 10 opaque pixels show that the cursor was really compared and not skipped as
    // transparent.
    EXPECT_GT(opaque, 10);
}

TEST_F(X11Capture, TellsWhichWindowHasTheActivation) {
    const uint32_t first = OpenPatternWindow("pattern first", 120, 80, 7);
    const uint32_t second = OpenXterm("terminal second");
    auto shot = Shot(true);
    Activate(first);
    EXPECT_TRUE(shot->IsForeground(first));
    EXPECT_FALSE(shot->IsForeground(second));
    Activate(second);
    EXPECT_FALSE(shot->IsForeground(first));
    EXPECT_TRUE(shot->IsForeground(second));
    // Window 0 is never the foreground.
    EXPECT_FALSE(shot->IsForeground(0));
}

// A 16-bit (5-6-5) screen: the pixels come in another layout and are
// stretched to 8 bits a channel, as import stretches them.
TEST(X11CaptureDepth16, DesktopMatchesTheScreenshot) {
    TXSession session(320, 240, 16, false);
    // The pattern window is as large as the 320x240 depth-16 screen.
    session.Start({PATTERN_WINDOW, "pattern 16", "320", "240", "8"});
    session.Run({"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^pattern 16$"});
    TWinShot shot(std::make_unique<TX11Backend>(session.Display()));
    const std::optional<TCapturedImage> image = shot.Capture({.target = TCaptureTarget::Desktop});
    session.Run({"import", "-window", "root", session.File("screen.png")});
    const ReferenceImage screen = DecodePngReferenceFile(session.File("screen.png"));
    EXPECT_TRUE(MatchesScreenshot(image, {0, 0, 320, 240}, screen));
    // The pattern made it through at all: neighbours differ.
    ASSERT_TRUE(image);
    EXPECT_NE(CapturedRgb(*image, 10, 10), CapturedRgb(*image, 11, 10));
}

// Without a window manager there is no _NET_ACTIVE_WINDOW and no stacking
// list: the window holding the input focus is the foreground window.
TEST(X11CaptureWithoutWindowManager, FocusedWindowIsTheForeground) {
    TXSession session(320, 240, 24, false);
    session.Start({PATTERN_WINDOW, "plain", "120", "90", "9"});
    const std::string id =
        session.Run({"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^plain$"});
    // xdotool prints the window id in decimal.
    const uint32_t window = static_cast<uint32_t>(std::stoul(id));
    TWinShot shot(std::make_unique<TX11Backend>(session.Display()));
    const TCaptureRequest activeWindow{.target = TCaptureTarget::ActiveWindow};
    EXPECT_FALSE(shot.Capture(activeWindow));  // the focus follows the pointer: no window has it
    EXPECT_FALSE(shot.IsForeground(window));

    // windowfocus sets the input focus directly.
    session.Run({"timeout", "30", "xdotool", "windowfocus", "--sync", id});
    EXPECT_TRUE(shot.IsForeground(window));
    const std::optional<TCapturedImage> image = shot.Capture(activeWindow);
    session.Run({"import", "-window", "root", session.File("screen.png")});
    const ReferenceImage screen = DecodePngReferenceFile(session.File("screen.png"));
    const TRect placed{0, 0, 120, 90};  // unmanaged windows stay where they were made
    EXPECT_TRUE(MatchesScreenshot(image, placed, screen));
    if (image) {
        // The whole 120x90 window shows the pattern, with no frame around it.
        EXPECT_TRUE(ShowsPattern(*image, placed, placed, 9, 120 * 90));
    }
}

}  // namespace
