/*
 * Unit tests of TWinShot and CapturedBitmap over TFakeCaptureBackend, a fake screen. Each test
 * sets the fake's windows, foreground, monitors, pointer and cursor through a pointer kept next to
 * the component. Captures are checked pixel by pixel against ScreenColour at the screen
 * coordinates they cover. The fake's copies list shows whether the screen was read at all. The
 * tests cover the throwing Capture, the callback-based BeginCapture, and the backend TWinShot
 * picks from the environment when it is built without one.
 */
#include "win_shot.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "bitmap.h"
#include "exceptions.h"
#include "fake_backend.h"
#include "picture.h"
#include "stream.h"
#include "test_support.h"

namespace {

// A capture component over a fake screen the test keeps a hand on.
struct FakeShot {
    // screen is declared before shot, so it takes the raw pointer before the unique_ptr is moved
    // into shot. In the other order it would read the moved-from, null pointer. The pointer stays
    // usable only while shot keeps that backend.
    explicit FakeShot(std::unique_ptr<TFakeCaptureBackend> scene = TFakeCaptureBackend::DefaultScene())
        : screen(scene.get()), shot(std::move(scene)) {}
    TFakeCaptureBackend* screen;
    TWinShot shot;
};

// Colour of pixel (x, y) of a capture.
TColor CapturedColour(const TCapturedImage& image, int x, int y) {
    // Rows hold 4 bytes per pixel with no padding, in the byte order B, G, R, X. The TColor puts
    // red in its low byte: B 0x10, G 0x20, R 0x30 give 0x102030.
    const uint8_t* p = image.bgrx.data() + (static_cast<size_t>(y) * image.width + x) * 4;
    return p[2] | p[1] << 8 | p[0] << 16;
}

// Whether the capture shows exactly the fake screen's area.
::testing::AssertionResult ShowsScreenArea(const TCapturedImage& image, const TRect& area) {
    if (image.width != area.Width() || image.height != area.Height())
        return ::testing::AssertionFailure() << "size " << image.width << "x" << image.height;
    // The buffer length is checked before the pixel loop, so CapturedColour never reads past the
    // end.
    if (image.bgrx.size() != static_cast<size_t>(image.width) * image.height * 4)
        return ::testing::AssertionFailure() << "buffer of " << image.bgrx.size() << " bytes";
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (CapturedColour(image, x, y) != TFakeCaptureBackend::ScreenColour(area.Left + x, area.Top + y))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y;
    return ::testing::AssertionSuccess();
}

constexpr TCaptureRequest kWindow{.target = TCaptureTarget::ActiveWindow};
constexpr TCaptureRequest kDesktop{.target = TCaptureTarget::Desktop};

TEST(WinShot, CapturesTheChosenWindowsPartOnThePrimaryScreen) {
    struct Case {
        const char* name;
        std::vector<TFakeWindow> windows;
        TWindowId foreground;
        std::optional<TRect> expected;
    };
    // Rectangles are left, top, right, bottom. Each expected rectangle is the chosen window
    // clipped to the default scene's 800x600 primary screen, so 700..900 across becomes 700..800.
    // A foreground of 0 is the case with none.
    const Case cases[] = {
        {"foreground", {{1, {40, 30, 440, 330}}, {2, {100, 80, 420, 320}}}, 2, TRect{100, 80, 420, 320}},
        {"minimised foreground: the one below",
         {{1, {40, 30, 440, 330}}, {2, {100, 80, 420, 320}, false, true}},
         2,
         TRect{40, 30, 440, 330}},
        {"maximised beyond the edges", {{1, {-8, -8, 808, 608}}}, 1, TRect{0, 0, 800, 600}},
        {"partly left and above", {{1, {-100, -20, 300, 200}}}, 1, TRect{0, 0, 300, 200}},
        {"partly right", {{1, {700, 100, 900, 200}}}, 1, TRect{700, 100, 800, 200}},
        {"wholly off the screen", {{1, {900, 100, 1100, 200}}}, 1, std::nullopt},
        {"only window minimised", {{1, {10, 10, 100, 100}, false, true}}, 1, std::nullopt},
        {"no foreground", {{1, {10, 10, 100, 100}}}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh fake, so copies starts empty.
        FakeShot fake;
        fake.screen->windows = c.windows;
        fake.screen->foreground = c.foreground;
        const std::optional<TCapturedImage> image = fake.shot.Capture(kWindow);
        ASSERT_EQ(image.has_value(), c.expected.has_value()) << c.name;
        if (image) {
            EXPECT_TRUE(ShowsScreenArea(*image, *c.expected)) << c.name;
        }
        // Nothing is read from the screen when nothing is captured.
        EXPECT_EQ(fake.screen->copies.size(), c.expected ? 1u : 0u) << c.name;
    }
}

TEST(WinShot, DesktopIsThePrimaryScreen) {
    FakeShot fake;
    fake.screen->primary = {800, 0, 1440, 480};  // right of another monitor
    const std::optional<TCapturedImage> image = fake.shot.Capture(kDesktop);
    ASSERT_TRUE(image);
    // The capture's pixels are compared from screen x 800 onwards, so the primary screen's offset
    // must reach the copy.
    EXPECT_TRUE(ShowsScreenArea(*image, {800, 0, 1440, 480}));
}

TEST(WinShot, DesktopTakesTheScreenChosenAndTellsWhereEachMonitorIs) {
    FakeShot fake;
    fake.screen->primary = {800, 0, 1440, 480};
    fake.screen->others = {{"LEFT", {0, 100, 800, 600}, false}};
    const auto request = [](TScreenChoice screen, int number = 0) {
        return TCaptureRequest{.target = TCaptureTarget::Desktop, .screen = screen, .monitorNumber = number};
    };
    // All gives the box around both monitors: left 0 from LEFT, top 0 from PRIMARY, right 1440 and
    // bottom 600.
    std::optional<TCapturedImage> image = fake.shot.Capture(request(TScreenChoice::All));
    ASSERT_TRUE(image);
    EXPECT_TRUE(ShowsScreenArea(*image, {0, 0, 1440, 600}));
    // Monitor rectangles are relative to the capture's top-left, which is 0,0 here, so they read
    // the same as on the screen.
    EXPECT_EQ(image->monitors,
              (std::vector<TMonitor>{{"PRIMARY", {800, 0, 1440, 480}, true}, {"LEFT", {0, 100, 800, 600}, false}}));
    image = fake.shot.Capture(request(TScreenChoice::Numbered, 1));
    ASSERT_TRUE(image);
    EXPECT_TRUE(ShowsScreenArea(*image, {0, 100, 800, 600}));
    // Here the capture starts at 0,100, so LEFT's 0,100..800,600 becomes 0,0..800,500.
    EXPECT_EQ(image->monitors, (std::vector<TMonitor>{{"LEFT", {0, 0, 800, 500}, false}}));

    // 30,590 lies below PRIMARY's bottom edge at 480 and inside LEFT's 100..600, so LEFT is the
    // monitor chosen.
    fake.screen->pointer = TPoint{30, 590};
    image = fake.shot.Capture(request(TScreenChoice::UnderPointer));
    ASSERT_TRUE(image);
    EXPECT_TRUE(ShowsScreenArea(*image, {0, 100, 800, 600}));

    // copies is cleared so the check after the failure shows that an unknown monitor number reads
    // nothing.
    fake.screen->copies.clear();
    try {
        fake.shot.Capture(request(TScreenChoice::Numbered, 3));
        ADD_FAILURE() << "no error for a third monitor";
    } catch (const EOSError& e) {
        // The message names the number asked for and the count of monitors, which is two here.
        EXPECT_EQ(e.Message(), FormatMessage(capture_msg::NoSuchMonitor, {"3", "2"}));
    }
    EXPECT_TRUE(fake.screen->copies.empty());
}

TEST(WinShot, DrawsTheCursorOnlyWhenAsked) {
    FakeShot fake;
    // A 2x2 white cursor whose hot spot is its bottom-right pixel, at 150,100
    // on the screen: inside the foreground window at 100,80.
    fake.screen->cursor = TCursorImage{150, 100, 1, 1, 2, 2, std::vector<uint32_t>(4, 0xFFFFFFFF)};
    const std::optional<TCapturedImage> with =
        fake.shot.Capture({.target = TCaptureTarget::ActiveWindow, .includePointer = true});
    // The same fake screen captured without the cursor gives the plain reference.
    const std::optional<TCapturedImage> without = fake.shot.Capture(kWindow);
    ASSERT_TRUE(with && without);
    EXPECT_TRUE(ShowsScreenArea(*without, {100, 80, 420, 320}));
    for (int y = 0; y < with->height; ++y)
        for (int x = 0; x < with->width; ++x) {
            const bool underCursor = (x == 49 || x == 50) && (y == 19 || y == 20);
            EXPECT_EQ(CapturedColour(*with, x, y),
                      underCursor ? clWhite : TFakeCaptureBackend::ScreenColour(100 + x, 80 + y))
                << x << "," << y;
        }
}

TEST(WinShot, ImageTooLargeIsOutOfResourcesBeforeAnyCopy) {
    FakeShot fake;
    // 65536 by 32768 pixels at 4 bytes each is 2^33 bytes, 8 GiB. The size must be refused before
    // CopyPixels is ever called.
    fake.screen->primary = {0, 0, 65536, 32768};
    EXPECT_THROW(fake.shot.Capture(kDesktop), EOutOfResources);
    EXPECT_TRUE(fake.screen->copies.empty());
}

TEST(CapturedBitmap, IsADeviceImageOrAnEmptyOne) {
    FakeShot fake;
    // The default scene's foreground window is 320x240 at 100,80, so bitmap pixel 5,7 is screen
    // pixel 105,87.
    const std::unique_ptr<TBitmap> captured = CapturedBitmap(fake.shot.Capture(kWindow));
    EXPECT_EQ(captured->PixelFormat(), pfDevice);
    EXPECT_EQ(captured->Width(), 320);
    EXPECT_EQ(captured->Height(), 240);
    EXPECT_EQ(captured->Pixels(5, 7), TFakeCaptureBackend::ScreenColour(105, 87));
    // A device image of a true-colour screen is saved with 32 bits a pixel.
    TMemoryStream bmp;
    captured->SaveToStream(bmp);
    ASSERT_GT(bmp.Bytes().size(), 30u);
    // Byte 28 is the bit count in the BMP info header: 14 bytes of file header plus 14 bytes into
    // the info header.
    EXPECT_EQ(bmp.Bytes()[28], 32);

    fake.screen->foreground = 0;  // nothing qualifies: an empty image
    EXPECT_TRUE(CapturedBitmap(fake.shot.Capture(kWindow))->Empty());
}

// A screen whose pixels cannot be read.
class FailingCopy : public TFakeCaptureBackend {
public:
    // Every read of the screen throws, so any capture that gets as far as copying fails with
    // EOSError.
    void CopyPixels(const TRect&, uint8_t*, size_t) override { throw EOSError("copy failed"); }
};

// The answer comes through the callback, errors included; nothing is thrown.
TEST(WinShot, BeginCaptureHandsTheOutcomeToItsCaller) {
    FakeShot fake;
    std::optional<TCaptureOutcome> answer;
    // With the fake, the callback has already run when BeginCapture returns, so answer is set by
    // the time it is checked.
    fake.shot.BeginCapture(kDesktop, [&](TCaptureOutcome outcome) { answer = std::move(outcome); });
    ASSERT_TRUE(answer && answer->image && !answer->error);
    EXPECT_EQ(answer->image->width, 800);
    EXPECT_EQ(answer->image->height, 600);

    FakeShot failing(std::make_unique<FailingCopy>());
    answer.reset();
    // The EOSError thrown by CopyPixels comes back as an exception_ptr in outcome.error instead of
    // escaping BeginCapture.
    failing.shot.BeginCapture(kDesktop, [&](TCaptureOutcome outcome) { answer = std::move(outcome); });
    ASSERT_TRUE(answer && answer->error && !answer->image);
    EXPECT_THROW(std::rethrow_exception(answer->error), EOSError);
}

TEST(CreateCaptureBackend, FollowsTheSwitchAndTheSessionAndExplainsWhatIsMissing) {
    struct Case {
        const char* name;
        const char* backend;
        const char* display;
        const char* wayland;
        const char* sessionType;
        std::string message;  // empty: the capture succeeds
    };
    // :4093 is a display number with no server behind it, and the message names it.
    const std::string cannotConnect = FormatMessage(capture_msg::CannotConnect, {":4093"});
    // The rows show the order of the choice. The switch comes first, and an empty DISPLAY counts
    // as no display. A Wayland sign in either variable sends the capture to the portal even when
    // DISPLAY is set, unless x11 is forced.
    const Case cases[] = {
        {"fake", "fake", nullptr, nullptr, nullptr, ""},
        {"switched off", "none", ":0", nullptr, nullptr, capture_msg::Disabled},
        {"unknown switch", "gdi", ":0", nullptr, nullptr, FormatMessage(capture_msg::UnknownBackend, {"gdi"})},
        {"no display at all", nullptr, nullptr, nullptr, nullptr, capture_msg::NoDisplay},
        {"empty DISPLAY", "", "", nullptr, nullptr, capture_msg::NoDisplay},
        {"display that is not there", nullptr, ":4093", nullptr, nullptr, cannotConnect},
        {"forced X11 without a display", "x11", nullptr, nullptr, nullptr, capture_msg::NoDisplay},
        // A Wayland session goes through the portal, XWayland or not; there
        // is no session bus here to reach it.
        {"pure Wayland", nullptr, nullptr, "wayland-0", nullptr, capture_msg::NoSessionBus},
        {"Wayland with XWayland", nullptr, ":4093", "wayland-0", nullptr, capture_msg::NoSessionBus},
        {"session type wayland", nullptr, ":4093", nullptr, "wayland", capture_msg::NoSessionBus},
        {"session type x11", nullptr, ":4093", nullptr, "x11", cannotConnect},
        {"forced portal on X11", "portal", ":4093", nullptr, nullptr, capture_msg::NoSessionBus},
        {"forced X11 in a Wayland session", "x11", ":4093", "wayland-0", "wayland", cannotConnect},
    };
    for (const Case& c : cases) {
        ScopedEnvironment environment;
        environment.Set("PELKO_CAPTURE_BACKEND", c.backend);
        environment.Set("DISPLAY", c.display);
        environment.Set("WAYLAND_DISPLAY", c.wayland);
        environment.Set("XDG_SESSION_TYPE", c.sessionType);
        // The session bus address points at a path that does not exist, so every portal route ends
        // in NoSessionBus.
        environment.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pelko-test-bus");
        TWinShot shot;  // making it never needs a display
        // IsForeground is called in every case, failing ones included, and must answer false
        // without throwing.
        EXPECT_FALSE(shot.IsForeground(12345)) << c.name;
        if (c.message.empty()) {
            const std::optional<TCapturedImage> image = shot.Capture(kWindow);
            ASSERT_TRUE(image) << c.name;
            // The fake backend's foreground window is 320 pixels wide.
            EXPECT_EQ(image->width, 320) << c.name;
        } else {
            try {
                shot.Capture(kWindow);
                ADD_FAILURE() << c.name << ": no error";
            } catch (const EOSError& e) {
                EXPECT_EQ(e.Message(), c.message) << c.name;
            }
        }
    }
}

}  // namespace
