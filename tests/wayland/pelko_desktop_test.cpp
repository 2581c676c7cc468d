// pelko on the desktops most users run: a real GNOME Shell or KDE Plasma
// (KWin) session, headless, with the desktop's own screenshot portal behind
// xdg-desktop-portal, run as an unprivileged user. The desktop's own
// screenshot call is the reference for what the screen shows, its own
// dialogs are answered from the keyboard as a user would, and wl-clipboard
// is the other end of the clipboard. Built once for each desktop
// (PELKO_DESKTOP_GNOME or PELKO_DESKTOP_KDE), with the ctest label of its
// name.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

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

#if defined(PELKO_DESKTOP_GNOME)
constexpr TCompositor kDesktop = TCompositor::Gnome;
#else
constexpr TCompositor kDesktop = TCompositor::Kde;
#endif

constexpr auto kPatience = 30s;
// Qt's highlight (its Fusion style, which pelko has on both desktops): the
// open menu's caption and its current item.
constexpr uint32_t kHighlight = 0x308CC6;
// More highlight than a caption alone shows: an item is highlighted too.
constexpr int kOpenMenuHighlight = 2000;
// The edit menu's items, counted from the first as the arrow keys reach them.
constexpr int kDesktopItem = 1, kActiveWindowItem = 2, kInvertItem = 7, kCopyItem = 10;
constexpr int kEditMenu = 1;
constexpr int kColourWidth = 900, kColourHeight = 600;

// The middle of a rectangle.
int MiddleX(const TRect& r) { return (r.Left + r.Right) / 2; }
int MiddleY(const TRect& r) { return (r.Top + r.Bottom) / 2; }

struct TSessionChoices {
    bool askFirst = false;       // GNOME: the screenshot permission not given beforehand
    bool picturesFolder = true;  // the home's pictures folder
};

class PelkoOnDesktop : public testing::Test {
protected:
    // The session; on GNOME, unless `askFirst`, with this program's
    // screenshots allowed beforehand, as after a first "Allow".
    void StartSession(TSessionChoices choices = {}) {
        TWaylandSessionOptions options;
        options.compositor = kDesktop;
        options.picturesFolder = choices.picturesFolder;
        session = std::make_unique<TWaylandSession>(options);
        if (kDesktop == TCompositor::Gnome && !choices.askFirst)
            PermissionStore({"SetPermission", "string:screenshot", "boolean:true", "string:screenshot",
                             "string:", "array:string:yes"});
    }
    void TearDown() override {
        if (HasFailure() && session) std::cerr << session->Log();
    }

    // A call of the desktop's permission store; its reply.
    std::string PermissionStore(const std::vector<std::string>& call) {
        std::vector<std::string> command = {"dbus-send", "--session", "--print-reply",
                                            "--dest=org.freedesktop.impl.portal.PermissionStore",
                                            "/org/freedesktop/impl/portal/PermissionStore"};
        command.push_back("org.freedesktop.impl.portal.PermissionStore." + call.front());
        command.insert(command.end(), call.begin() + 1, call.end());
        return session->TryRun(command).output;
    }
    std::string WriteBmp(const std::string& name, int width, int height,
                         const std::function<uint32_t(int, int)>& pixel) {
        const std::string path = session->File(name);
        SaveBmpOf(path, width, height, pixel);
        session->GiveToUser(path);
        return path;
    }

    // A native Wayland window of known colours, larger than the desktop's
    // dialogs, which show in the middle of the screen as it does; returns
    // where it shows.
    TRect OpenColourWindow() {
        session->Start({session->Program(COLOUR_WINDOW), std::to_string(kColourWidth), std::to_string(kColourHeight)},
                       "clients.log", {"QT_QPA_PLATFORM=wayland"});
        TRect shown;
        if (!WaitUntil(
                [&] {
                    shown = Bounds(session->Screenshot(), {kQuarterColours, kQuarterColours + 4});
                    return shown.Width() == kColourWidth && shown.Height() == kColourHeight;
                },
                kPatience))
            throw std::runtime_error("the window of known colours never showed\n" + session->Log());
        return shown;
    }

    // Starts pelko with an image of its own colour and waits until the
    // image shows whole (the pointer may be over it).
    void StartPelko(const std::vector<std::string>& extra = {}) {
        const std::string image = WriteBmp("pelko.bmp", 120, 90, [](int, int) { return kPelkoColour; });
        pelko = &session->Start({session->Program(PELKO_PROGRAM), image}, "pelko.log", extra);
        const auto shown = [&] {
            const TRect box = Bounds(session->Screenshot(), {kPelkoColour});
            return box.Width() == 120 && box.Height() == 90;
        };
        if (!WaitUntil(shown, kPatience)) throw std::runtime_error("pelko's image never showed\n" + session->Log());
    }
    // Chooses a capture item, and lets pelko's second away pass: keys typed
    // then reach no window of pelko's.
    void Capture(int item) {
        ChooseMenuItem(kEditMenu, item);
        std::this_thread::sleep_for(1s);
    }
    void StopPelko() {
        ::kill(pelko->Pid(), SIGTERM);
        ASSERT_TRUE(WaitUntil([&] { return !pelko->Running(); }, kPatience)) << "pelko did not end";
    }

    std::string PelkoLog() const {
        const std::vector<uint8_t> text = ReadBytes(session->File("pelko.log"));
        return {text.begin(), text.end()};
    }
    // Waits for pelko's error box with the message, which pelko also writes
    // to standard error, and closes it from the keyboard.
    void ExpectReported(const std::string& message) {
        ASSERT_TRUE(WaitUntil([&] { return PelkoLog().find("pelko: " + message) != std::string::npos; }, kPatience))
            << "not reported: " << message << "\n"
            << PelkoLog();
        session->StillScreenshot();
        session->Keys({"Return"});
    }

    static bool MenuOpen(const ReferenceImage& shot) { return Count(shot, kHighlight) > kOpenMenuHighlight; }

    // Opens top-level menu `menu` from the keyboard (Alt, arrows) and goes
    // down to item `down`. Keys that reach no window (pelko away for a
    // capture, or its focus not yet given) are typed again once the menu
    // stays shut.
    void OpenMenuTo(int menu, int down) {
        std::vector<std::string> open = {"Alt_L"};
        open.insert(open.end(), menu, "Right");
        open.push_back("Down");
        const bool opened = WaitUntil(
            [&] {
                session->Keys(open);
                if (WaitUntil([&] { return MenuOpen(session->Screenshot()); }, 1500ms)) return true;
                session->Keys({"Escape", "Escape"});
                return false;
            },
            kPatience);
        if (!opened) throw std::runtime_error("the menu never opened\n" + session->Log());
        if (down > 1) session->Keys(std::vector<std::string>(down - 1, "Down"));
    }
    void WaitForMenuToClose() {
        if (!WaitUntil([&] { return Count(session->Screenshot(), kHighlight) == 0; }, kPatience))
            throw std::runtime_error("the menu stays open");
    }

    // Chooses the item with Enter, as the keyboard does.
    void ChooseMenuItem(int menu, int down) {
        OpenMenuTo(menu, down);
        session->Keys({"Return"});
        WaitForMenuToClose();
    }

    // Chooses the item with the pointer: a click on the menu's caption, one
    // on the item. Where they are shows while the keyboard highlights them.
    void ClickMenuItem(int menu, int down) {
        OpenMenuTo(menu, down);
        const ReferenceImage open = session->Screenshot();
        // The caption's highlight lies above the item's, rows apart.
        const TRect all = Bounds(open, {kHighlight});
        int captionBottom = all.Top;
        while (captionBottom < all.Bottom && Count1Row(open, captionBottom))
            ++captionBottom;
        const TRect caption = BoundsInRows(open, all.Top, captionBottom);
        const TRect item = BoundsInRows(open, captionBottom, all.Bottom);
        session->Keys({"Escape", "Escape", "Escape"});
        WaitForMenuToClose();
        const ReferenceImage shut = session->Screenshot();
        session->Click(MiddleX(caption), MiddleY(caption));
        if (!WaitUntil([&] { return Differences(session->Screenshot(), shut) > 5000; }, kPatience))
            throw std::runtime_error("the menu did not open on a click");
        session->Click(MiddleX(item), MiddleY(item));
        WaitForMenuToClose();
    }
    static bool Count1Row(const ReferenceImage& shot, int y) {
        for (int x = 0; x < shot.width; ++x)
            if (Rgb(shot, x, y) == kHighlight) return true;
        return false;
    }
    static TRect BoundsInRows(const ReferenceImage& shot, int top, int bottom) {
        TRect box{shot.width, bottom, 0, top};
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < shot.width; ++x)
                if (Rgb(shot, x, y) == kHighlight)
                    box = {std::min(box.Left, x), std::min(box.Top, y), std::max(box.Right, x + 1),
                           std::max(box.Bottom, y + 1)};
        if (box.Right <= box.Left) throw std::runtime_error("no highlight where a menu item should be");
        return box;
    }

    std::set<std::string> ClipboardTypes() { return session->ClipboardTypes(); }

    // What pelko holds, as its copy puts it on the clipboard (image/png),
    // as libpng decodes it; the copy chosen by keys or by the pointer.
    ReferenceImage CopiedImage(bool byPointer = false) {
        session->Run({"wl-copy", "--clear"});
        if (byPointer)
            ClickMenuItem(kEditMenu, kCopyItem);
        else
            ChooseMenuItem(kEditMenu, kCopyItem);
        if (!WaitUntil([&] { return ClipboardTypes().count("image/png"); }, kPatience))
            throw std::runtime_error("pelko's copy never reached the clipboard");
        const std::string png = session->Run({"wl-paste", "--no-newline", "--type", "image/png"});
        return DecodePngReference(std::vector<uint8_t>(png.begin(), png.end()));
    }

    // The pictures the portal's backend writes: GNOME's Screenshot*.png in
    // the home folder (or the pictures folder), KDE's in the pictures folder.
    std::vector<std::string> PortalFiles() {
        std::vector<std::string> found;
        for (const std::string& folder : {session->Home(), session->Home() + "/Pictures"}) {
            std::error_code none;
            for (const auto& entry : std::filesystem::directory_iterator(folder, none))
                if (entry.is_regular_file() && entry.path().extension() == ".png")
                    found.push_back(entry.path().string());
        }
        return found;
    }

    std::unique_ptr<TWaylandSession> session;
    TChildProcess* pelko = nullptr;
};

// The capture is the desktop's own screenshot, pixel for pixel, with the
// window of known colours in it and pelko out of it; nothing is left behind.
TEST_F(PelkoOnDesktop, DesktopIsTheDesktopsOwnScreenshotWithoutPelko) {
    StartSession();
    OpenColourWindow();
    ReferenceImage captured, screen;
    // GNOME's clock may turn a minute between the two pictures, and a busy
    // machine may draw a frame late: up to twice more then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        StartPelko();
        Capture(kDesktopItem);
        captured = CopiedImage();
        StopPelko();
        screen = session->StillScreenshot();
        if (captured.width == screen.width && captured.height == screen.height && Differences(captured, screen) == 0)
            break;
    }
    ASSERT_EQ(captured.width, session->Width());
    ASSERT_EQ(captured.height, session->Height());
    const TRect differ = DifferenceBounds(captured, screen);
    EXPECT_EQ(Differences(captured, screen), 0)
        << "within " << differ.Left << "," << differ.Top << " - " << differ.Right << "," << differ.Bottom;
    EXPECT_EQ(Bounds(captured, {kQuarterColours, kQuarterColours + 4}).Width(), kColourWidth);
    EXPECT_EQ(Count(captured, kPelkoColour), 0) << "pelko's own window";
    EXPECT_TRUE(PortalFiles().empty()) << PortalFiles().front() << " is left behind";
}

// The desktop's picture files go with each capture, ten in a row, and stay
// only when PELKO_KEEP_PORTAL_FILES says so.
TEST_F(PelkoOnDesktop, CapturesLeaveNoPictureFileUnlessTold) {
    StartSession();
    const std::string program = session->Program(PELKO_PROGRAM);
    const std::string shot = session->File("shot.png");
    for (int i = 0; i < 10; ++i) {
        session->Run({program, "--capture", "desktop", "-o", shot});
        ASSERT_TRUE(PortalFiles().empty()) << PortalFiles().front() << " is left behind by capture " << i + 1;
    }
    session->Run({program, "--capture", "desktop", "-o", shot}, {"PELKO_KEEP_PORTAL_FILES=1"});
    EXPECT_EQ(PortalFiles().size(), 1u);
}

// The copy reaches other programs however the menu item is chosen: by the
// pointer, and from the keyboard, after which KWin moves the keyboard focus
// away with the closing menu.
TEST_F(PelkoOnDesktop, CopyReachesTheClipboardByKeysAndByThePointer) {
    StartSession();
    const auto pattern = [](int x, int y) { return PatternColour(x, y, 7); };
    const auto inverted = [&](int x, int y) { return ~pattern(x, y) & 0xFFFFFF; };
    const std::string image = WriteBmp("copied.bmp", 40, 30, pattern);
    pelko = &session->Start({session->Program(PELKO_PROGRAM), image}, "pelko.log");
    ASSERT_TRUE(WaitUntil([&] { return Bounds(session->Screenshot(), {pattern(0, 0)}).Width() > 0; }, kPatience));
    // Each copy holds the image as it is then: the pattern, then, inverted
    // in between, its inverse, which tells the second copy from the first.
    const struct {
        const char* how;
        bool byPointer;
        std::function<uint32_t(int, int)> expected;
    } copies[] = {{"by keys", false, pattern}, {"by the pointer", true, inverted}};
    for (const auto& c : copies) {
        SCOPED_TRACE(c.how);
        const ReferenceImage copied = CopiedImage(c.byPointer);
        ASSERT_EQ(copied.width, 40);
        ASSERT_EQ(copied.height, 30);
        int wrong = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                wrong += Rgb(copied, x, y) != c.expected(x, y);
        EXPECT_EQ(wrong, 0);
        ChooseMenuItem(kEditMenu, kInvertItem);
    }
}

#if defined(PELKO_DESKTOP_KDE)
// The desktop's dialog for the active window, answered as a user would:
// the area "Active Window", Take, the window picked under the pointer with
// Enter, Save.
void PickWindowInDesktopDialog(TWaylandSession& session, const TRect& window) {
    constexpr uint32_t kDialogColour = 0xEFF0F1;  // Breeze's window background
    ASSERT_TRUE(WaitUntil([&] { return Count(session.Screenshot(), kDialogColour) > 60000; }, kPatience))
        << "no screenshot dialog";
    // Keys typed while the dialog is still being drawn may be lost.
    session.StillScreenshot();
    // The area, then Take, two stops back while Save cannot be chosen.
    session.Keys({"Tab", "Down", "Down", "Shift_L+Tab", "Shift_L+Tab"});
    const ReferenceImage chosen = session.StillScreenshot();
    session.Keys({"space"});
    // A note asks for the window.
    ASSERT_TRUE(WaitUntil([&] { return Differences(session.Screenshot(), chosen) > 2000; }, kPatience));
    const ReferenceImage picking = session.StillScreenshot();
    // A corner of the window, outside the dialog in the middle.
    session.MovePointer(window.Left + 20, window.Top + 20);
    session.Keys({"Return"});
    // The dialog shows the picture taken.
    ASSERT_TRUE(WaitUntil([&] { return Differences(session.Screenshot(), picking) > 500; }, kPatience));
    session.StillScreenshot();
    session.Keys({"Alt_L+s"});
}
#else
// The desktop's dialog for the active window, answered as a user would:
// "Grab the current window", Take Screenshot, then Share.
void PickWindowInDesktopDialog(TWaylandSession& session, const TRect&) {
    constexpr uint32_t kButtonColour = 0x3584E4;  // Adwaita's blue of the dialog's main button
    ASSERT_TRUE(WaitUntil([&] { return Count(session.Screenshot(), kButtonColour) > 2000; }, kPatience))
        << "no screenshot dialog";
    session.StillScreenshot();
    session.Keys({"Down", "Shift_L+Tab", "Return"});
    // Away for its delay, then back to show the picture.
    ASSERT_TRUE(WaitUntil([&] { return Count(session.Screenshot(), kButtonColour) == 0; }, kPatience));
    ASSERT_TRUE(WaitUntil([&] { return Count(session.Screenshot(), kButtonColour) > 1000; }, kPatience));
    session.StillScreenshot();
    session.Keys({"Shift_L+Tab", "Return"});
}
#endif

// ImageMagick's reading of a picture with alpha as pelko must show it: the
// fully transparent rows and columns around it cut, the rest over white;
// and where the cut part starts in the picture.
struct TFlattened {
    ReferenceImage image;
    int left = 0, top = 0;
};
TFlattened OverWhiteByImageMagick(TWaylandSession& session, const std::string& picture) {
    const std::string visible =
        session.Run({"convert", picture, "-alpha", "extract", "-format", "%@", "info:"});  // WxH+X+Y
    const std::string flat = session.File("flattened.png");
    session.Run({"convert", picture, "-crop", visible, "+repage", "-background", "white", "-alpha", "remove", "-alpha",
                 "off", "PNG24:" + flat});
    TFlattened flattened{DecodePngReferenceFile(flat)};
    const size_t plus = visible.find('+');
    flattened.left = std::stoi(visible.substr(plus + 1));
    flattened.top = std::stoi(visible.substr(visible.find('+', plus + 1) + 1));
    return flattened;
}

// The active window is the window the user picks in the desktop's dialog,
// as the desktop's picture of it shows it over white: KWin's translucent
// shadow around it is no black frame.
TEST_F(PelkoOnDesktop, ActiveWindowIsThePickedWindowOverWhite) {
    StartSession();
    const TRect window = OpenColourWindow();
    // The desktop's file stays, as the reference.
    StartPelko({"PELKO_KEEP_PORTAL_FILES=1"});
    Capture(kActiveWindowItem);
    PickWindowInDesktopDialog(*session, window);
    const ReferenceImage captured = CopiedImage();
    const std::vector<std::string> files = PortalFiles();
    ASSERT_EQ(files.size(), 1u);
    const ReferenceImage portal = DecodePngReferenceFile(files.front());
    ASSERT_LT(portal.width, session->Width()) << "the desktop's dialog took the whole screen, not a window";
    const TFlattened flattened = OverWhiteByImageMagick(*session, files.front());
    const ReferenceImage& expected = flattened.image;
    ASSERT_EQ(captured.width, expected.width);
    ASSERT_EQ(captured.height, expected.height);
    // Opaque pixels as they are; blended ones as ImageMagick blends them,
    // give or take its rounding.
    int opaqueMisses = 0, worst = 0;
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x) {
            const int gap =
                std::max({std::abs(captured.R(x, y) - expected.R(x, y)), std::abs(captured.G(x, y) - expected.G(x, y)),
                          std::abs(captured.B(x, y) - expected.B(x, y))});
            worst = std::max(worst, gap);
            opaqueMisses += gap > 0 && portal.A(x + flattened.left, y + flattened.top) == 255;
        }
    EXPECT_EQ(opaqueMisses, 0);
    EXPECT_LE(worst, 1);
    // The window itself, and nothing dark where the desktop's picture is
    // mostly transparent (KWin's shadow is black at low alpha).
    EXPECT_EQ(Bounds(captured, {kQuarterColours, kQuarterColours + 4}).Width(), kColourWidth);
    int clear = 0, dark = 0;
    for (int y = 0; y < captured.height; ++y)
        for (int x = 0; x < captured.width; ++x)
            if (portal.A(x + flattened.left, y + flattened.top) < 128) {
                ++clear;
                dark += captured.R(x, y) < 128 && captured.G(x, y) < 128 && captured.B(x, y) < 128;
            }
    EXPECT_EQ(dark, 0) << "of " << clear << " mostly transparent pixels";
}

#if defined(PELKO_DESKTOP_KDE)
// Without a pictures folder KDE's portal cannot save its picture and answers
// as a cancelled request does, though no dialog showed: the desktop could not
// take the picture, and no one cancelled.
TEST_F(PelkoOnDesktop, DesktopThatCannotSaveItsPictureIsNoCancel) {
    StartSession({.picturesFolder = false});
    StartPelko();
    Capture(kDesktopItem);
    ExpectReported(capture_msg::PortalCouldNotTake);
    EXPECT_EQ(PelkoLog().find(capture_msg::PortalCancelled), std::string::npos);
}
#endif

#if defined(PELKO_DESKTOP_GNOME)
// GNOME asks the first time this program takes a picture without a dialog
// whether it may, "Deny" focused, and after a Deny refuses every such
// request at once, for good. pelko says so and offers to have the desktop
// ask again; "No" leaves the refusal, "Yes" brings the question back.
TEST_F(PelkoOnDesktop, ScreenshotPermissionDeniedIsAskedForAgainOnRequest) {
    StartSession({.askFirst = true});
    OpenColourWindow();
    StartPelko();
    const std::string refusal = "pelko: " + std::string(capture_msg::ScreenshotPermissionOff);
    const auto refusals = [&] {
        const std::string log = PelkoLog();
        int count = 0;
        for (size_t at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1))
            ++count;
        return count;
    };
    const auto permission = [&] { return PermissionStore({"Lookup", "string:screenshot", "string:screenshot"}); };
    // The desktop's question dims the screen around it: the window of known
    // colours shows none of them while it is up.
    const auto answerDesktopQuestion = [&](const std::vector<std::string>& keys) {
        ASSERT_TRUE(WaitUntil([&] { return Count(session->Screenshot(), kQuarterColours[0]) == 0; }, kPatience))
            << "no question from the desktop";
        session->StillScreenshot();
        session->Keys(keys);
    };

    // Denied as the desktop's question stands.
    Capture(kDesktopItem);
    answerDesktopQuestion({"Return"});
    ASSERT_TRUE(WaitUntil([&] { return refusals() == 1; }, kPatience)) << PelkoLog();
    EXPECT_NE(permission().find("\"no\""), std::string::npos) << permission();
    // "No" to pelko's offer: refused again, at once.
    session->StillScreenshot();
    session->Keys({"Escape"});
    Capture(kDesktopItem);
    ASSERT_TRUE(WaitUntil([&] { return refusals() == 2; }, kPatience)) << PelkoLog();
    // "Yes": the desktop forgets the Deny and asks again; allowed this time.
    session->StillScreenshot();
    session->Keys({"Return"});
    ASSERT_TRUE(WaitUntil([&] { return permission().find("\"no\"") == std::string::npos; }, kPatience)) << permission();
    Capture(kDesktopItem);
    answerDesktopQuestion({"Tab", "Return"});
    const ReferenceImage captured = CopiedImage();
    EXPECT_EQ(captured.width, session->Width());
    EXPECT_EQ(captured.height, session->Height());
    EXPECT_EQ(Bounds(captured, {kQuarterColours, kQuarterColours + 4}).Width(), kColourWidth);
    EXPECT_NE(permission().find("\"yes\""), std::string::npos) << permission();
    EXPECT_EQ(refusals(), 2);
}
#endif

}  // namespace
