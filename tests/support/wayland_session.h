// A private Wayland desktop for one test or benchmark: sway on a headless
// output with XWayland, GNOME Shell or KWin on a virtual output, each with
// its own session bus, and the screenshot portal (xdg-desktop-portal with
// the desktop's own backend; for sway the wlr backend over pipewire), a
// stand-in portal of the test's, or none. sway refuses to run as root, and
// the other desktops are proved as their users run them, so a test running
// as root runs the whole session, and every program in it, as an
// unprivileged user of its own ("pelko-wayland", made when missing) with a
// private runtime folder. Everything the session starts, including what the
// bus or the compositor start in turn, ends with the session, and with this
// process if it dies first.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "reference_png.h"
#include "test_support.h"
#include "x_session.h"

enum class TPortal {
    None,     // nothing owns the portal's name, and nothing can be started for it
    Desktop,  // xdg-desktop-portal with the desktop's backend
    StandIn,  // portal_stand_in with the given answers
};

enum class TCompositor {
    Sway,   // headless, with XWayland
    Gnome,  // gnome-shell --headless, with a system bus of its own
    Kde,    // kwin_wayland --virtual
};

struct TWaylandSessionOptions {
    // sway with XWayland; false: only the session bus, run as this process's
    // own user, for tests that call the portal from here (it becomes this
    // process's DBUS_SESSION_BUS_ADDRESS).
    bool desktop = true;
    TCompositor compositor = TCompositor::Sway;
    TPortal portal = TPortal::Desktop;
    std::string standInProgram;  // portal_stand_in
    std::vector<std::string> standInAnswers;
    int width = 1280, height = 800;  // the output's mode, in device pixels
    int scale = 1;                   // the output's scale factor (sway)
    // The home's pictures folder (KDE), where the desktop's portal saves its
    // pictures; a user may have none.
    bool picturesFolder = true;
};

class TWaylandSession {
public:
    explicit TWaylandSession(const TWaylandSessionOptions& options);
    ~TWaylandSession();
    TWaylandSession(const TWaylandSession&) = delete;
    TWaylandSession& operator=(const TWaylandSession&) = delete;

    // "NAME=value" entries every program of the session gets.
    const std::vector<std::string>& Environment() const { return environment_; }
    // Ends everything the session started and removes its folder; the
    // destructor does it too.
    void Stop();

    // argv as the session's user runs it, in the session's environment plus
    // extra entries.
    std::vector<std::string> Command(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& extra = {}) const;
    // Starts a program of the session; it lives as long as the session.
    TChildProcess& Start(const std::vector<std::string>& argv, const std::string& log = "clients.log",
                         const std::vector<std::string>& extra = {});
    // Runs a program of the session to its end under a time limit; throws
    // with its output and the session's logs when it fails.
    std::string Run(const std::vector<std::string>& argv, const std::vector<std::string>& extra = {});
    CommandResult TryRun(const std::vector<std::string>& argv, const std::vector<std::string>& extra = {});
    // The types the session's clipboard offers, as wl-paste lists them; none
    // when nothing offers any.
    std::set<std::string> ClipboardTypes();

    // A path in the session's folder, which the session's user may read and
    // write, and which goes with the session.
    std::string File(const std::string& name) const { return folder_ + "/" + name; }
    // A copy of a program in the session's folder, where the session's user
    // may run it (the build tree may be out of its reach).
    std::string Program(const std::string& path);
    // Makes this process a program of the session for good: its environment
    // and, when it runs as root, the session's user (for a benchmark that
    // calls the portal itself).
    void Join();
    // Makes a file written here the session user's.
    void GiveToUser(const std::string& path) const;
    // The logs of everything the session started.
    std::string Log() const;

    int Width() const { return width_; }
    int Height() const { return height_; }
    TCompositor Compositor() const { return compositor_; }
    // The session user's home folder.
    std::string Home() const { return File("home"); }

    // sway's IPC.
    std::string Swaymsg(const std::vector<std::string>& arguments);
    // Whether a window matching sway's criteria (such as "[pid=123]") is shown.
    bool Shows(const std::string& criteria);
    // The desktop's own picture of the whole output, in device pixels:
    // grim's on sway, the shell's screenshot call on GNOME, KWin's
    // ScreenShot2 on KDE.
    ReferenceImage Screenshot();
    // The same, once two pictures in a row agree.
    ReferenceImage StillScreenshot();
    // Types keys (xkb names) into the focused window through a virtual
    // keyboard; on GNOME and KDE a key held with others is written
    // "Shift_L+Tab".
    void Keys(const std::vector<std::string>& keys);
    // The pointer to a point of the output, and a click of its left button
    // there (GNOME and KDE).
    void MovePointer(int x, int y);
    void Click(int x, int y);
    // Whether the session bus has an owner for the name.
    bool BusHasName(const std::string& name);

private:
    void StartBus(const std::string& currentDesktop, bool systemServices);
    void StartSystemBus();
    void StartSway(const TWaylandSessionOptions& options);
    void StartGnomeShell(const TWaylandSessionOptions& options);
    void StartKwin(const TWaylandSessionOptions& options);
    void StartPortal(const TWaylandSessionOptions& options);
    void StartDesktopPortal(const std::string& currentDesktop);
    // Runs a line of input commands (see desktop_input) on GNOME or KDE.
    void Input(const std::vector<std::string>& commands);
    bool RunAsUser() const { return uid_ != ::getuid(); }

    TCompositor compositor_ = TCompositor::Sway;
    std::string folder_, runtime_, marker_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    int width_ = 0, height_ = 0;
    std::vector<std::string> environment_;
    int keeperPipe_ = -1;
    std::unique_ptr<TChildProcess> keeper_;
    std::vector<std::unique_ptr<TChildProcess>> processes_;  // in the order started
    int inputChannel_ = -1;                                  // to desktop_input and back, once started
};

// The session's user when this process runs as root, made when missing;
// this process's own user otherwise.
void SessionUser(uid_t& uid, gid_t& gid);
