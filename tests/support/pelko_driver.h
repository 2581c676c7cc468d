// Drives the real pelko on a private X server the way a user would: the mouse
// and the keyboard through xdotool, the screen through ImageMagick's import,
// the clipboard through xclip, files dropped from a drag source of our own.
// Every wait polls a condition with a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphic.h"
#include "reference_png.h"
#include "x_session.h"

// Points HOME and the XDG folders, where Qt keeps settings and caches, into
// `dir`, and makes Qt programs started from here use the X server.
void UsePrivateHomeFolders(const std::string& dir);

// A screenshot of the whole screen by import, as libpng decodes it.
struct TScreenshot {
    ReferenceImage image;
    uint32_t Rgb(int x, int y) const {
        return uint32_t{image.R(x, y)} << 16 | uint32_t{image.G(x, y)} << 8 | image.B(x, y);
    }
};
TScreenshot TakeScreenshot(TXSession& session);
// A screenshot equal to the one taken just before it.
TScreenshot StillScreenshot(TXSession& session);

// Runs xdotool with the given arguments under a time limit.
void Xdotool(TXSession& session, const std::vector<std::string>& arguments);

// The clipboard as another program sees it.
std::vector<std::string> ClipboardTargets();
std::string ClipboardData(TXSession& session, const std::string& target);
// xclip owns the clipboard, serving the file under the target, until some
// other program takes it; returns once xclip answers for it.
void OfferOnClipboard(TXSession& session, const std::string& file, const std::string& target);
bool ClipboardOffers(const std::string& target);

// A real XDND drag of files from the drag source program: started on
// construction and held over the point (rootX, rootY) until the window
// there takes it; Drop releases the button and waits until the source is told
// the drop was taken.
class TDrag {
public:
    TDrag(TXSession& session, TXProbe& probe, const std::string& dragSource, const std::vector<std::string>& files,
          int rootX, int rootY);
    ~TDrag();
    void Drop();

private:
    std::string Title();
    TXSession& session_;
    std::unique_ptr<TChildProcess> source_;
    uint32_t window_ = 0;
    bool released_ = false;
};

// The running pelko: its main window, its menu and its dialogs.
class TPelko {
public:
    // Starts pelko with the arguments and waits for its main window.
    TPelko(TXSession& session, TXProbe& probe, const std::string& program, const std::vector<std::string>& arguments);
    ~TPelko();

    uint32_t Window() const { return window_; }
    pid_t Pid() const { return process_->Pid(); }
    bool Running() { return process_->Running(); }
    // The title as xdotool reads it.
    std::string Title();

    TRect Client() { return probe_.ClientRect(window_); }
    // Height of the menu bar at the top of the client area; measured once,
    // while the area below it shows grey on its right.
    int MenuBarHeight();
    // Where the image control starts: the client area's top-left under the menu bar.
    TRect ImageArea();
    // The middle of each top-level menu caption, from the ink in the menu bar.
    std::vector<int> MenuCaptionCentres();

    void Activate();
    // Opens top-level menu `menu` with a click on its caption, moves down
    // `down` items with the arrow key and chooses it with Enter.
    void ChooseMenuItem(int menu, int down);
    // Waits for a window of pelko other than the main window to become active
    // (a dialog or a message box) and returns it.
    uint32_t WaitForDialog();
    void WaitUntilActive();
    // Answers the open file dialog with a typed path and Enter.
    void AnswerFileDialog(const std::string& path);

private:
    TXSession& session_;
    TXProbe& probe_;
    std::unique_ptr<TChildProcess> process_;
    uint32_t window_ = 0;
    int menuBarHeight_ = -1;
    std::vector<int> captionCentres_;
};

// Waits longer than any single step should take on a loaded machine.
inline constexpr std::chrono::seconds kPatience{30};
