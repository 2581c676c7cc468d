// pelko's two capture commands on a real X server, with our pattern window
// as the other client and import's screenshots as the reference.
#include <algorithm>
#include <chrono>

#include "app_x11_fixture.h"
#include "bitmap.h"

namespace {

using namespace std::chrono_literals;

TRect Intersect(const TRect& a, const TRect& b) {
    return {std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
}

class CaptureX11 : public AppX11Test {
protected:
    TRect Screen() const { return {0, 0, session->Width(), session->Height()}; }

    // A pattern window whose frame's top-left corner is at (x, y).
    uint32_t OpenPatternWindow(const std::string& title, int seed, int x, int y) {
        session->Start({PATTERN_WINDOW, title, "200", "150", std::to_string(seed)});
        const uint32_t window = static_cast<uint32_t>(std::stoul(session->Run(
            {"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"})));
        Move(window, x, y);
        return window;
    }
    void Move(uint32_t window, int x, int y) {
        Xdotool(*session, {"windowmove", std::to_string(window), std::to_string(x), std::to_string(y)});
        ASSERT_TRUE(WaitUntil(
            [&] {
                const TRect frame = probe->FrameRect(window);
                return frame.Left == x && frame.Top == y;
            },
            kPatience));
    }
    void Activate(uint32_t window) {
        Xdotool(*session, {"windowactivate", "--sync", std::to_string(window)});
        ASSERT_TRUE(WaitUntil([&] { return ActiveWindow() == window; }, kPatience));
    }

    // Waits until pelko shows, at its natural size, what the screen shows in
    // `region`; returns that screenshot.
    TScreenshot WaitUntilPelkoShows(const TRect& region) {
        return WaitUntilShown(*session, pelko->ImageArea(), region.Width(), region.Height(),
                              [&](const TScreenshot& shot) { return ScreenRegion(shot, region); });
    }

    // アクティブウインドウ, then the target is activated; the capture must
    // follow within about a second. With holdFirst, pelko stays in front for
    // a second and a half first, and nothing may be captured meanwhile.
    TScreenshot CaptureActiveWindow(uint32_t target, const TRect& expected, bool holdFirst = false) {
        pelko->ChooseMenuItem(1, 2);
        if (holdFirst) {
            const TRect area = pelko->ImageArea();
            EXPECT_FALSE(
                WaitUntil([&] { return TakeScreenshot(*session).Rgb(area.Left, area.Top) != kClientGrey; }, 1500ms))
                << "captured while pelko was in front";
            EXPECT_EQ(ActiveWindow(), pelko->Window());
        }
        Activate(target);
        const auto activated = std::chrono::steady_clock::now();
        TScreenshot shot = WaitUntilPelkoShows(expected);
        const auto took = std::chrono::steady_clock::now() - activated;
        std::cout << "captured and shown " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                  << " ms after the activation\n";
        // Generous, for a loaded machine: the timer ticks every second.
        EXPECT_LT(took, 8s);
        return shot;
    }
};

TEST_F(CaptureX11, ActiveWindowWithItsFrameAndClippedByTheScreen) {
    StartPelko();
    pelko->ImageArea();  // measured while the client area is grey
    const uint32_t target = OpenPatternWindow("capture target", 1, 400, 250);
    const TRect frame = probe->FrameRect(target);
    ASSERT_GT(probe->ClientRect(target).Top, frame.Top) << "no title bar";
    const TScreenshot shot = CaptureActiveWindow(target, frame, true);

    // Size and pixels exactly; a device image, which the copy writes with 32
    // bits a pixel.
    const std::unique_ptr<TBitmap> image = CopiedImage(*session, *pelko);
    ASSERT_EQ(image->Width(), frame.Width());
    ASSERT_EQ(image->Height(), frame.Height());
    EXPECT_EQ(image->PixelFormat(), pf32bit);
    int wrong = 0;
    for (int y = 0; y < frame.Height(); ++y)
        for (int x = 0; x < frame.Width(); ++x)
            wrong += Rgb(image->Pixels(x, y)) != shot.Rgb(frame.Left + x, frame.Top + y);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(pelko->Title(), kBaseCaption);

    // Beyond the left and the bottom edge: only the part on the screen.
    Move(target, -60, session->Height() - 140);
    const TRect moved = probe->FrameRect(target);
    const TRect visible = Intersect(moved, Screen());
    ASSERT_LT(visible.Width(), moved.Width());
    ASSERT_LT(visible.Height(), moved.Height());
    CaptureActiveWindow(target, visible);
}

TEST_F(CaptureX11, MinimisedForegroundWindowIsSkipped) {
    StartPelko();
    pelko->ImageArea();
    const uint32_t below = OpenPatternWindow("capture below", 2, 400, 250);
    const uint32_t minimised = OpenPatternWindow("capture minimised", 3, 420, 280);
    Activate(below);
    Activate(minimised);
    Xdotool(*session, {"windowminimize", "--sync", std::to_string(minimised)});
    ASSERT_TRUE(WaitUntil([&] { return !probe->Viewable(minimised); }, kPatience));
    pelko->Activate();
    // pelko on top, then the minimised window, then the one below it.
    std::vector<uint32_t> stacking = probe->Stacking();
    const auto at = [&](uint32_t w) { return std::find(stacking.begin(), stacking.end(), w) - stacking.begin(); };
    ASSERT_EQ(at(minimised), at(below) + 1);
    ASSERT_GT(at(pelko->Window()), at(minimised));

    pelko->ChooseMenuItem(1, 2);  // アクティブウインドウ
    // openbox passes the activation on from a minimised window; a window
    // manager that leaves it there is played by setting it by hand.
    probe->SetActiveWindowProperty(minimised);
    WaitUntilPelkoShows(probe->FrameRect(below));
}

TEST_F(CaptureX11, DesktopIsTheWholeScreenWithoutPelko) {
    StartPelko();
    pelko->ImageArea();
    OpenPatternWindow("capture desktop", 4, 400, 250);
    pelko->ChooseMenuItem(1, 1);  // デスクトップ
    const uint32_t window = pelko->Window();
    ASSERT_TRUE(WaitUntil([&] { return !probe->Viewable(window); }, kPatience)) << "pelko never went away";
    ASSERT_TRUE(WaitUntil([&] { return probe->Viewable(window); }, kPatience)) << "pelko never came back";
    EXPECT_EQ(pelko->Title(), kBaseCaption);

    // The screen as it was without pelko, to hold the capture against.
    Xdotool(*session, {"windowminimize", "--sync", std::to_string(window)});
    ASSERT_TRUE(WaitUntil([&] { return !probe->Viewable(window); }, kPatience));
    const TScreenshot shot = StillScreenshot(*session);  // once openbox's minimise animation is over
    pelko->Activate();
    const std::unique_ptr<TBitmap> image = CopiedImage(*session, *pelko);
    ASSERT_EQ(image->Width(), session->Width());
    ASSERT_EQ(image->Height(), session->Height());
    EXPECT_EQ(image->PixelFormat(), pf32bit);
    int wrong = 0;
    for (int y = 0; y < image->Height(); ++y)
        for (int x = 0; x < image->Width(); ++x)
            wrong += Rgb(image->Pixels(x, y)) != shot.Rgb(x, y);
    EXPECT_EQ(wrong, 0);
}

}  // namespace
