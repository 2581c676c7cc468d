/*
 * Drives the pelko program and helper tools inside an X session for GUI tests, wrapping xdotool,
 * ImageMagick's import and xclip, each run under timeout. Every step polls: WaitOrThrow repeats a
 * predicate through WaitUntil and throws with a message naming what it waited for. TPelko starts
 * the program, finds its window by pid and title, and measures its menu bar height and caption
 * positions from screenshots, caching both. Choosing a menu item clicks a caption and then walks
 * down with keys. TDrag holds the mouse button from its constructor until Drop or its destructor,
 * and reads the drag's progress from the source window's title.
 */
#include "pelko_driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace {

constexpr uint32_t kGrey = 0x808080;  // the window's client area around the image

// Polls done through WaitUntil for kPatience and turns a timeout into an exception naming what, so
// every wait below fails with a readable reason.
void WaitOrThrow(const std::function<bool()>& done, const std::string& what) {
    if (!WaitUntil(done, kPatience)) throw std::runtime_error("timed out waiting for " + what);
}

}  // namespace

void UsePrivateHomeFolders(const std::string& dir) {
    // Each variable points to a folder of the same name under dir, e.g. dir/XDG_RUNTIME_DIR, made
    // with mode 0700. mkdir's result is not checked, so an existing folder is reused.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const std::string path = dir + "/" + name;
        ::mkdir(path.c_str(), 0700);
        ::setenv(name, path.c_str(), 1);
    }
    ::unsetenv("QT_QPA_PLATFORM");
    // X11 even when the tests run in a Wayland session.
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_SESSION_TYPE");
}

// ---------------------------------------------------------------- tools

TScreenshot TakeScreenshot(TXSession& session) {
    // Each call overwrites the same screen.png in the session's folder, captured from the root
    // window.
    const std::string path = session.File("screen.png");
    session.Run({"timeout", "30", "import", "-window", "root", path});
    return {DecodePngReferenceFile(path)};
}

TScreenshot StillScreenshot(TXSession& session) {
    // Keeps capturing until two consecutive screenshots have identical RGBA data and returns the
    // later one, so at least two captures are always taken.
    TScreenshot previous = TakeScreenshot(session), current;
    WaitOrThrow(
        [&] {
            current = TakeScreenshot(session);
            const bool still = current.image.rgba == previous.image.rgba;
            previous = current;
            return still;
        },
        "the screen to keep still");
    return current;
}

void Xdotool(TXSession& session, const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"timeout", "30", "xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    session.Run(command);
}

// Runs xclip directly rather than through the session. A non-zero exit gives an empty list, and
// blank lines are dropped.
std::vector<std::string> ClipboardTargets() {
    const CommandResult result =
        RunCommand({"timeout", "10", "xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"});
    std::vector<std::string> targets;
    if (result.exitCode != 0) return targets;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) targets.push_back(line);
    return targets;
}

bool ClipboardOffers(const std::string& target) {
    const std::vector<std::string> targets = ClipboardTargets();
    return std::find(targets.begin(), targets.end(), target) != targets.end();
}

std::string ClipboardData(TXSession& session, const std::string& target) {
    return session.Run({"timeout", "20", "xclip", "-selection", "clipboard", "-o", "-t", target});
}

void OfferOnClipboard(TXSession& session, const std::string& file, const std::string& target) {
    // In the foreground (-quiet), so the session ends it; it stops by itself
    // once another program takes the clipboard.
    session.Start({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file});
    // xclip answers TARGETS with just its own target.
    WaitOrThrow(
        [&] {
            // The list must equal TARGETS plus target exactly, so a previous owner that also
            // offers target does not end the wait.
            return ClipboardTargets() == std::vector<std::string>{"TARGETS", target};
        },
        "xclip to own the clipboard with " + target);
}

TDrag::TDrag(TXSession& session, TXProbe& probe, const std::string& dragSource, const std::vector<std::string>& files,
             int rootX, int rootY)
    : session_(session) {
    std::vector<std::string> command = {dragSource};
    command.insert(command.end(), files.begin(), files.end());
    source_ = std::make_unique<TChildProcess>(command, session.File("drag_source.log"));
    // The window is found by the child's pid and a title starting with "drag source".
    const std::string found = session.Run({"timeout", "30", "xdotool", "search", "--sync", "--all", "--onlyvisible",
                                           "--pid", std::to_string(source_->Pid()), "--name", "^drag source"});
    window_ = static_cast<uint32_t>(std::stoul(found));
    // Out of the target's way, in the bottom right corner.
    const int x = session.Width() - 200, y = session.Height() - 160;
    Xdotool(session, {"windowmove", std::to_string(window_), std::to_string(x), std::to_string(y)});
    // The move counts as done within 10 pixels horizontally and 40 vertically of the requested
    // spot, which leaves room for the frame.
    WaitOrThrow([&] { return probe.ClientRect(window_).Left >= x - 10 && probe.ClientRect(window_).Top >= y - 40; },
                "the drag source to move");

    Xdotool(session, {"mousemove", "--window", std::to_string(window_), "60", "50", "mousedown", "1"});
    // From here on the destructor lets the button go, whatever happens.
    try {
        // The source reports its state in its window title. Leaving "ready" means it has seen the
        // button go down and started the drag.
        WaitOrThrow([&] { return Title() != "drag source: ready"; }, "the drag to start");
        // A few steps onto the target, until it says it takes the files.
        int step = 0;
        WaitOrThrow(
            [&] {
                // The x offset cycles through 0, 1 and 2 so that every mousemove is a real motion.
                // Each step then waits up to 300 ms for the title to say accepted.
                Xdotool(session, {"mousemove", std::to_string(rootX + step % 3), std::to_string(rootY)});
                ++step;
                return WaitUntil([&] { return Title() == "drag source: accepted"; }, std::chrono::milliseconds(300));
            },
            "the target to accept the drag");
    } catch (...) {
        // A constructor that throws gets no destructor call, so the button is released here before
        // rethrowing.
        RunCommand({"timeout", "10", "xdotool", "mouseup", "1"});
        throw;
    }
}

TDrag::~TDrag() {
    // Releases the button only if Drop did not, so a drag abandoned without Drop does not leave
    // the button held.
    if (!released_) RunCommand({"timeout", "10", "xdotool", "mouseup", "1"});
}

std::string TDrag::Title() {
    const CommandResult r = RunCommand({"timeout", "10", "xdotool", "getwindowname", std::to_string(window_)});
    // Keeps the text before the first newline, or all of it if there is no newline.
    return r.output.substr(0, r.output.find('\n'));
}

void TDrag::Drop() {
    Xdotool(session_, {"mouseup", "1"});
    // Set before the waits so the destructor does not send a second mouseup if the drop then fails
    // or times out.
    released_ = true;
    WaitOrThrow([&] { return Title() == "drag source: dropped" || Title() == "drag source: refused"; },
                "the drop to end");
    // A refused drop also ends the wait above, but it is turned into an error here.
    if (Title() != "drag source: dropped") throw std::runtime_error("the drop was refused");
}

// ---------------------------------------------------------------- TPelko

TPelko::TPelko(TXSession& session, TXProbe& probe, const std::string& program,
               const std::vector<std::string>& arguments)
    : session_(session), probe_(probe) {
    std::vector<std::string> command = {program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    process_ = std::make_unique<TChildProcess>(command, session.File("pelko.log"));
    const std::string found = session.Run({"timeout", "30", "xdotool", "search", "--sync", "--all", "--onlyvisible",
                                           "--pid", std::to_string(Pid()), "--name", "^PELKO\\(Version1\\.9\\)"});
    window_ = static_cast<uint32_t>(std::stoul(found));
    // A new window takes the activation once the window manager has framed it.
    WaitOrThrow([&] { return probe_.RootWindowProperty("_NET_ACTIVE_WINDOW") == window_; },
                "pelko's window to become active");
}

TPelko::~TPelko() { process_.reset(); }

std::string TPelko::Title() {
    const std::string name = session_.Run({"timeout", "10", "xdotool", "getwindowname", std::to_string(window_)});
    return name.substr(0, name.find('\n'));
}

int TPelko::MenuBarHeight() {
    // Cached after the first successful measurement, so later calls take no screenshots.
    if (menuBarHeight_ >= 0) return menuBarHeight_;
    // The first row, from the top of the client area, that is grey at the
    // right edge; measured on a screenshot taken while the window kept still.
    WaitOrThrow(
        [&] {
            const TRect before = Client();
            const TScreenshot shot = TakeScreenshot(session_);
            // A screenshot taken while the client rectangle changed is discarded, and the wait
            // retries.
            if (Client() != before) return false;
            for (int y = before.Top; y < before.Bottom; ++y)
                if (shot.Rgb(before.Right - 1, y) == kGrey) {
                    menuBarHeight_ = y - before.Top;
                    break;
                }
            return menuBarHeight_ > 0;
        },
        "a menu bar above a grey client area");
    return menuBarHeight_;
}

TRect TPelko::ImageArea() {
    const TRect client = Client();
    return {client.Left, client.Top + MenuBarHeight(), client.Right, client.Bottom};
}

std::vector<int> TPelko::MenuCaptionCentres() {
    // Computed once and cached, like the menu bar height.
    if (!captionCentres_.empty()) return captionCentres_;
    const int bar = MenuBarHeight();
    const TRect client = Client();
    const TScreenshot shot = TakeScreenshot(session_);
    // Columns holding dark text pixels; captions are runs of them with gaps
    // narrower than the space between two captions.
    constexpr int kCaptionGap = 6;
    int start = -1, last = -1;
    for (int x = client.Left; x <= client.Right; ++x) {
        bool ink = false;
        for (int y = client.Top; x < client.Right && y < client.Top + bar && !ink; ++y)
            ink = shot.image.R(x, y) + shot.image.G(x, y) + shot.image.B(x, y) < 3 * 100;
        if (ink) {
            if (start < 0) start = x;
            last = x;
        } else if (start >= 0 && (x - last > kCaptionGap || x == client.Right)) {
            captionCentres_.push_back((start + last) / 2 - client.Left);
            start = -1;
        }
    }
    // Exactly five captions are required; any other count throws.
    if (captionCentres_.size() != 5)
        throw std::runtime_error("expected 5 menu captions, found " + std::to_string(captionCentres_.size()));
    return captionCentres_;
}

void TPelko::Activate() {
    Xdotool(session_, {"windowactivate", "--sync", std::to_string(window_)});
    WaitUntilActive();
    WaitOrThrow([&] { return probe_.Viewable(window_); }, "pelko's main window to be shown");
}

void TPelko::ChooseMenuItem(int menu, int down) {
    const std::vector<int> centres = MenuCaptionCentres();
    Activate();
    // A click that lands while openbox still animates a window it restored
    // is lost; click again until the menu is open, waiting longer each time
    // so that a slow menu is not closed by the next click.
    auto patience = std::chrono::milliseconds(1000);
    WaitOrThrow(
        [&] {
            // Clicks the caption's centre, halfway down the bar, relative to the window.
            // centres.at throws for a menu index outside 0 to 4.
            Xdotool(session_, {"mousemove", "--window", std::to_string(window_), std::to_string(centres.at(menu)),
                               std::to_string(MenuBarHeight() / 2), "click", "1"});
            const bool open = WaitUntil([&] { return !probe_.Popups(Pid()).empty(); }, patience);
            // Patience doubles with each attempt: 1 s, then 2 s, 4 s and so on, until kPatience
            // runs out.
            patience *= 2;
            return open;
        },
        "the menu to open");
    std::vector<std::string> keys = {"key", "--delay", "40"};
    // E.g. down = 2 sends "key --delay 40 Down Down Return".
    keys.insert(keys.end(), down, "Down");
    keys.push_back("Return");
    Xdotool(session_, keys);
    WaitOrThrow([&] { return probe_.Popups(Pid()).empty(); }, "the menu to close");
}

uint32_t TPelko::WaitForDialog() {
    uint32_t dialog = 0;
    WaitOrThrow(
        [&] {
            dialog = probe_.RootWindowProperty("_NET_ACTIVE_WINDOW");
            // A dialog is an active window other than the main one whose pid is pelko's.
            return dialog != 0 && dialog != window_ && probe_.Pid(dialog) == static_cast<uint32_t>(Pid());
        },
        "a dialog of pelko");
    return dialog;
}

void TPelko::WaitUntilActive() {
    WaitOrThrow([&] { return probe_.RootWindowProperty("_NET_ACTIVE_WINDOW") == window_; },
                "pelko's main window to be active");
}

void TPelko::AnswerFileDialog(const std::string& path) {
    // Rejects any byte at or above 0x80 before the dialog is touched.
    if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        throw std::runtime_error("xdotool types ASCII paths only: " + path);
    WaitForDialog();
    // Ctrl+A selects text already in the focused field so that typing replaces it. Waiting for the
    // main window to become active again afterwards shows that the dialog has closed.
    Xdotool(session_, {"key", "ctrl+a"});
    Xdotool(session_, {"type", "--delay", "15", path});
    Xdotool(session_, {"key", "Return"});
    WaitUntilActive();
}
