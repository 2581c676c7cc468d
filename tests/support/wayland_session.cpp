#include "wayland_session.h"

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

constexpr const char* kUserName = "pelko-wayland";
constexpr const char* kCommandTimeout = "30";

// Ends every process whose environment carries the session's mark (its
// folder), once its descriptor 3 reaches its end: when the session closes
// the other end, or when the process holding it dies (the TERM that death
// sends the keeper itself is ignored). A TERM first, then a KILL for what
// is left; then the folder goes.
constexpr const char* kKeeperScript = R"sh(
trap '' TERM HUP INT
read _ <&3
sweep() {
  found=$(grep -lxzF "PELKO_WAYLAND_SESSION=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3)
  [ -n "$found" ] || return 1
  kill -"$2" $found 2>/dev/null
  return 0
}
i=0
while sweep "$1" TERM && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
sweep "$1" KILL
rm -rf -- "$1"
exit 0
)sh";

std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> bytes = FileExists(path) ? ReadBytes(path) : std::vector<uint8_t>{};
    return {bytes.begin(), bytes.end()};
}

void WaitOrThrow(const std::function<bool()>& done, const std::string& what, const TWaylandSession& session) {
    if (!WaitUntil(done, 30s)) throw std::runtime_error("timed out waiting for " + what + "\n" + session.Log());
}

void MakeFolder(const std::string& path, mode_t mode, uid_t uid, gid_t gid) {
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) throw std::runtime_error("cannot make " + path);
    ::chmod(path.c_str(), mode);
    if (::chown(path.c_str(), uid, gid) != 0) throw std::runtime_error("cannot give " + path + " to the session");
}

}  // namespace

void SessionUser(uid_t& uid, gid_t& gid) {
    if (::getuid() != 0) {
        uid = ::getuid();
        gid = ::getgid();
        return;
    }
    // sway will not run as root. The user may be made by a test running in
    // parallel: whoever loses the race finds it made.
    if (!::getpwnam(kUserName))
        RunCommand({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                    "/usr/sbin/nologin", kUserName});
    const passwd* user = ::getpwnam(kUserName);
    if (!user) throw std::runtime_error(std::string("cannot make the user ") + kUserName);
    uid = user->pw_uid;
    gid = user->pw_gid;
}

TWaylandSession::TWaylandSession(const TWaylandSessionOptions& options)
    : compositor_(options.compositor), width_(options.width), height_(options.height) {
    if (options.desktop) {
        SessionUser(uid_, gid_);
    } else {
        uid_ = ::getuid();
        gid_ = ::getgid();
    }
    // Not in the test's own temporary folder, which may be closed to the
    // session's user. GNOME's and KDE's homes lie outside every temporary
    // folder, as a real one does: a portal file removed there is removed
    // for being made for the request, not for its place.
    const bool sway = options.compositor == TCompositor::Sway || !options.desktop;
    char pattern[] = "/var/tmp/pelko-desktop-XXXXXX";
    char swayPattern[] = "/tmp/pelko-wayland-XXXXXX";
    if (!::mkdtemp(sway ? swayPattern : pattern)) throw std::runtime_error("cannot make the session's folder");
    folder_ = sway ? swayPattern : pattern;
    marker_ = folder_;
    runtime_ = File("run");
    MakeFolder(folder_, 0700, uid_, gid_);
    MakeFolder(runtime_, 0700, uid_, gid_);
    MakeFolder(Home(), 0700, uid_, gid_);
    MakeFolder(File("services"), 0755, uid_, gid_);

    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    keeper_ = std::make_unique<TChildProcess>(std::vector<std::string>{"sh", "-c", kKeeperScript, "keeper", marker_},
                                              File("keeper.log"), pipe[0]);
    ::close(pipe[0]);
    keeperPipe_ = pipe[1];

    environment_ = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                    "HOME=" + Home(),
                    "XDG_RUNTIME_DIR=" + runtime_,
                    "LANG=C.UTF-8",
                    "PELKO_WAYLAND_SESSION=" + marker_,
                    "NO_AT_BRIDGE=1",
                    "GTK_A11Y=none"};
    try {
        if (!options.desktop) {
            StartBus("sway:gnome", false);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + runtime_ + "/bus").c_str(), 1);
        } else if (sway) {
            StartSway(options);
            StartBus("sway:gnome", options.portal == TPortal::Desktop);
            // A virtual keyboard for the whole session: clients keep their
            // keyboard, and open menus stay open, between typed keys.
            Start({"wtype", "-s", "86400000"}, "keyboard.log");
        } else if (options.compositor == TCompositor::Gnome) {
            StartGnomeShell(options);
        } else {
            StartKwin(options);
        }
        StartPortal(options);
    } catch (...) {
        Stop();
        throw;
    }
}

TWaylandSession::~TWaylandSession() { Stop(); }

void TWaylandSession::Stop() {
    if (inputChannel_ >= 0) {
        ::close(inputChannel_);
        inputChannel_ = -1;
    }
    // The programs started here, the last first; then whatever they started.
    while (!processes_.empty())
        processes_.pop_back();
    if (keeperPipe_ >= 0) {
        ::close(keeperPipe_);
        keeperPipe_ = -1;
        WaitUntil([&] { return !keeper_->Running(); }, 20s);
    }
    keeper_.reset();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        folder_.clear();
    }
}

std::vector<std::string> TWaylandSession::Command(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& extra) const {
    std::vector<std::string> command;
    if (RunAsUser())
        command = {"setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_), "--clear-groups",
                   "--"};
    command.insert(command.end(), {"env", "-i"});
    command.insert(command.end(), environment_.begin(), environment_.end());
    command.insert(command.end(), extra.begin(), extra.end());
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

TChildProcess& TWaylandSession::Start(const std::vector<std::string>& argv, const std::string& log,
                                      const std::vector<std::string>& extra) {
    processes_.push_back(std::make_unique<TChildProcess>(Command(argv, extra), File(log)));
    return *processes_.back();
}

CommandResult TWaylandSession::TryRun(const std::vector<std::string>& argv, const std::vector<std::string>& extra) {
    std::vector<std::string> command = {"timeout", kCommandTimeout};
    const std::vector<std::string> inner = Command(argv, extra);
    command.insert(command.end(), inner.begin(), inner.end());
    return RunCommand(command);
}

std::string TWaylandSession::Run(const std::vector<std::string>& argv, const std::vector<std::string>& extra) {
    const CommandResult result = TryRun(argv, extra);
    if (result.exitCode != 0) {
        std::string command;
        for (const std::string& a : argv)
            command += a + " ";
        throw std::runtime_error(command + "failed (" + std::to_string(result.exitCode) + "): " + result.output + "\n" +
                                 Log());
    }
    return result.output;
}

std::string TWaylandSession::Program(const std::string& path) {
    const std::string bin = File("bin");
    MakeFolder(bin, 0755, uid_, gid_);
    const std::string copy = bin + "/" + std::filesystem::path(path).filename().string();
    if (!FileExists(copy)) {
        std::filesystem::copy_file(path, copy);
        ::chmod(copy.c_str(), 0755);
    }
    return copy;
}

void TWaylandSession::Join() {
    // Not the session's mark: what carries it ends with the session.
    for (const std::string& entry : environment_) {
        const size_t equals = entry.find('=');
        const std::string name = entry.substr(0, equals);
        if (name != "PELKO_WAYLAND_SESSION") ::setenv(name.c_str(), entry.c_str() + equals + 1, 1);
    }
    if (!RunAsUser()) return;
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0)
        throw std::runtime_error("cannot become the session's user");
    // A process that was root is closed to its new user's eyes, and the
    // portal looks at /proc/PID of whoever calls it.
    ::prctl(PR_SET_DUMPABLE, 1);
}

void TWaylandSession::GiveToUser(const std::string& path) const {
    if (::chown(path.c_str(), uid_, gid_) != 0) throw std::runtime_error("cannot give " + path + " to the session");
}

std::string TWaylandSession::Log() const {
    std::string log;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error))
        if (entry.path().extension() == ".log") {
            const std::string text = ReadText(entry.path().string());
            if (!text.empty()) log += "-- " + entry.path().filename().string() + ":\n" + text;
        }
    return log;
}

void TWaylandSession::StartSway(const TWaylandSessionOptions& options) {
    // Every window floats where it is put, so one going away moves no other;
    // no borders or titles, which would change with the focus.
    const std::string told = File("display.txt");
    std::ofstream(File("sway.conf"))
        << "output HEADLESS-1 resolution " << options.width << "x" << options.height << " scale " << options.scale
        << "\nxwayland enable\ndefault_border none\ndefault_floating_border none\nfocus_follows_mouse no\n"
        << "for_window [app_id=\".*\"] floating enable\nfor_window [class=\".*\"] floating enable\n"
        << "exec sh -c 'printf \"%s\\n%s\\n\" \"$WAYLAND_DISPLAY\" \"$DISPLAY\" > " << told << ".part && mv " << told
        << ".part " << told << "'\n";
    Start({"sway", "-c", File("sway.conf")}, "sway.log",
          {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"});
    WaitOrThrow([&] { return FileExists(told); }, "sway to start", *this);
    std::istringstream lines(ReadText(told));
    std::string wayland, x;
    std::getline(lines, wayland);
    std::getline(lines, x);
    glob_t found{};
    const std::string sockets = runtime_ + "/sway-ipc.*.sock";
    const bool ipc = ::glob(sockets.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc == 1;
    const std::string swaysock = ipc ? found.gl_pathv[0] : "";
    ::globfree(&found);
    if (wayland.empty() || x.empty() || !ipc) throw std::runtime_error("sway told no displays\n" + Log());
    environment_.insert(environment_.end(), {"WAYLAND_DISPLAY=" + wayland, "DISPLAY=" + x, "SWAYSOCK=" + swaysock,
                                             "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=sway"});
}

void TWaylandSession::StartSystemBus() {
    // gnome-shell takes logind for granted where /run/systemd/seats exists,
    // and logind answers on the system bus: a bus of the session's own
    // stands in, which anyone of the session may use.
    const std::string address = "unix:path=" + File("system_bus");
    std::ofstream(File("system_bus.conf"))
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>"
        << address
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
    Start({"dbus-daemon", "--config-file=" + File("system_bus.conf"), "--nofork"}, "system_bus.log");
    WaitOrThrow([&] { return FileExists(File("system_bus")); }, "the system bus", *this);
    environment_.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + address);
}

void TWaylandSession::StartGnomeShell(const TWaylandSessionOptions& options) {
    environment_.insert(environment_.end(), {"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=GNOME"});
    StartSystemBus();
    StartBus("GNOME", true);
    // No X11: it would leave lock files behind in /tmp.
    Start({"gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
           std::to_string(options.width) + "x" + std::to_string(options.height)},
          "gnome_shell.log");
    WaitOrThrow([&] { return FileExists(runtime_ + "/wayland-0"); }, "gnome-shell's display", *this);
    environment_.push_back("WAYLAND_DISPLAY=wayland-0");
    // Its user interface is up once it answers for screenshots.
    WaitOrThrow([&] { return BusHasName("org.gnome.Shell.Screenshot"); }, "gnome-shell", *this);
    Run({"dbus-update-activation-environment", "WAYLAND_DISPLAY"});
    // No animations, so every picture of the screen is one of a still
    // screen; no hot corner, which the pointer's way to a point crosses.
    Run({"gsettings", "set", "org.gnome.desktop.interface", "enable-animations", "false"});
    Run({"gsettings", "set", "org.gnome.desktop.interface", "enable-hot-corners", "false"});
    // The shell starts in the overview, shown once its start-up is done: a
    // key typed before then is lost, and the overview stays.
    const auto overview = [&] {
        return TryRun({"dbus-send", "--session", "--print-reply", "--dest=org.gnome.Shell", "/org/gnome/Shell",
                       "org.freedesktop.DBus.Properties.Get", "string:org.gnome.Shell", "string:OverviewActive"})
                   .output.find("boolean true") != std::string::npos;
    };
    WaitOrThrow(overview, "gnome-shell's overview", *this);
    WaitOrThrow(
        [&] {
            if (!overview()) return true;
            Keys({"Escape"});
            return false;
        },
        "gnome-shell's overview to close", *this);
}

void TWaylandSession::StartKwin(const TWaylandSessionOptions& options) {
    environment_.insert(environment_.end(), {"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=KDE",
                                             "KDE_FULL_SESSION=true", "KDE_SESSION_VERSION=5"});
    // The portal's KDE backend saves its pictures there, and fails without it.
    if (options.picturesFolder) MakeFolder(Home() + "/Pictures", 0755, uid_, gid_);
    StartBus("KDE", true);
    // The installed kwin_wayland carries a file capability (cap_sys_resource)
    // that a container's bounding set may lack, which makes exec fail; a
    // plain copy runs anywhere. Input and the reference screenshot come
    // through KWin's own interfaces, open to every client here.
    Start({Program("/usr/bin/kwin_wayland"), "--virtual", "--width", std::to_string(options.width), "--height",
           std::to_string(options.height), "--no-lockscreen", "--no-global-shortcuts"},
          "kwin.log", {"KWIN_WAYLAND_NO_PERMISSION_CHECKS=1", "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1"});
    WaitOrThrow([&] { return FileExists(runtime_ + "/wayland-0"); }, "kwin's display", *this);
    environment_.push_back("WAYLAND_DISPLAY=wayland-0");
    WaitOrThrow([&] { return BusHasName("org.kde.KWin"); }, "kwin", *this);
    Run({"dbus-update-activation-environment", "WAYLAND_DISPLAY"});
}

void TWaylandSession::StartBus(const std::string& currentDesktop, bool systemServices) {
    // The portal and the services it starts come from the system's service
    // files; without the real portal nothing may be started for its name.
    const std::string address = "unix:path=" + runtime_ + "/bus";
    std::ofstream(File("bus.conf"))
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>"
        << address << "</listen><auth>EXTERNAL</auth>"
        << (systemServices ? "<standard_session_servicedirs/>" : "<servicedir>" + File("services") + "</servicedir>")
        << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Services the bus starts get its environment: the portal's backends
    // need the desktop named for them.
    processes_.push_back(std::make_unique<TChildProcess>(
        Command({"dbus-daemon", "--config-file=" + File("bus.conf"), "--nofork", "--print-address=3"},
                {"XDG_CURRENT_DESKTOP=" + currentDesktop}),
        File("bus.log"), ready[1]));
    ::close(ready[1]);
    const std::string told = ReadLine(ready[0], 30s);
    ::close(ready[0]);
    if (told.empty()) throw std::runtime_error("the session bus did not start\n" + Log());
    environment_.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
}

bool TWaylandSession::BusHasName(const std::string& name) {
    const CommandResult r = TryRun({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name});
    return r.exitCode == 0 && r.output.find("boolean true") != std::string::npos;
}

void TWaylandSession::StartPortal(const TWaylandSessionOptions& options) {
    const std::string portal = "org.freedesktop.portal.Desktop";
    switch (options.portal) {
        case TPortal::None:
            return;
        case TPortal::StandIn: {
            std::vector<std::string> command = {Program(options.standInProgram), "--log",
                                                File("stand_in_requests.txt")};
            command.insert(command.end(), options.standInAnswers.begin(), options.standInAnswers.end());
            Start(command, "stand_in.log");
            WaitOrThrow([&] { return BusHasName(portal); }, "the stand-in portal", *this);
            return;
        }
        case TPortal::Desktop:
            break;
    }
    switch (compositor_) {
        case TCompositor::Gnome:
            return StartDesktopPortal("GNOME");
        case TCompositor::Kde:
            return StartDesktopPortal("KDE");
        case TCompositor::Sway:
            break;
    }
    // The wlr backend exits without pipewire; the portal offers its
    // Screenshot interface only with an Access backend beside it, which the
    // gtk backend is for "gnome".
    Start({"pipewire"}, "pipewire.log");
    WaitOrThrow([&] { return FileExists(runtime_ + "/pipewire-0"); }, "pipewire", *this);
    Start({"/usr/libexec/xdg-desktop-portal-wlr"}, "portal_wlr.log");
    StartDesktopPortal("sway:gnome");
}

void TWaylandSession::StartDesktopPortal(const std::string& currentDesktop) {
    const std::string portal = "org.freedesktop.portal.Desktop";
    Start({"/usr/libexec/xdg-desktop-portal", "-r"}, "portal.log", {"XDG_CURRENT_DESKTOP=" + currentDesktop});
    WaitOrThrow(
        [&] {
            if (!BusHasName(portal)) return false;
            const CommandResult r =
                TryRun({"dbus-send", "--session", "--print-reply", "--dest=" + portal,
                        "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Introspectable.Introspect"});
            return r.output.find("org.freedesktop.portal.Screenshot") != std::string::npos;
        },
        "the screenshot portal", *this);
}

std::string TWaylandSession::Swaymsg(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"swaymsg"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return Run(command);
}

bool TWaylandSession::Shows(const std::string& criteria) {
    // sway refuses a command whose criteria match no window.
    return TryRun({"swaymsg", criteria + " nop"}).exitCode == 0;
}

ReferenceImage TWaylandSession::Screenshot() {
    const std::string path = File("screen.png");
    switch (compositor_) {
        case TCompositor::Sway:
            Run({"grim", path});
            break;
        case TCompositor::Gnome:
            Run({Program(DESKTOP_SCREENSHOT), "gnome", path});
            break;
        case TCompositor::Kde:
            Run({Program(DESKTOP_SCREENSHOT), "kde", path});
            break;
    }
    return DecodePngReferenceFile(path);
}

ReferenceImage TWaylandSession::StillScreenshot() {
    ReferenceImage previous = Screenshot(), current;
    WaitOrThrow(
        [&] {
            current = Screenshot();
            const bool still = current.rgba == previous.rgba;
            previous = current;
            return still;
        },
        "the screen to keep still", *this);
    return current;
}

void TWaylandSession::Keys(const std::vector<std::string>& keys) {
    if (compositor_ != TCompositor::Sway) return Input(keys);
    std::vector<std::string> command = {"wtype"};
    for (const std::string& key : keys)
        command.insert(command.end(), {"-k", key});
    Run(command);
}

void TWaylandSession::MovePointer(int x, int y) {
    if (compositor_ == TCompositor::Sway) throw std::runtime_error("no pointer on sway");
    Input({"pointer:" + std::to_string(x) + "," + std::to_string(y)});
}

void TWaylandSession::Click(int x, int y) {
    MovePointer(x, y);
    Input({"click"});
}

void TWaylandSession::Input(const std::vector<std::string>& commands) {
    if (inputChannel_ < 0) {
        // One helper for the whole session, which holds GNOME's remote
        // desktop session: a session per command loses keys.
        int channel[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
            throw std::runtime_error("socketpair failed");
        const std::vector<std::string> argv = {Program(DESKTOP_INPUT),
                                               compositor_ == TCompositor::Gnome ? "gnome" : "kde"};
        processes_.push_back(std::make_unique<TChildProcess>(Command(argv), File("input.log"), channel[1]));
        ::close(channel[1]);
        inputChannel_ = channel[0];
    }
    std::string line;
    for (const std::string& command : commands)
        line += command + " ";
    line.back() = '\n';
    if (::send(inputChannel_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("desktop_input has gone\n" + Log());
    const std::string answer = ReadLine(inputChannel_, 60s);
    if (answer != "ok") throw std::runtime_error("desktop_input: " + line + " -> " + answer + "\n" + Log());
}

std::set<std::string> TWaylandSession::ClipboardTypes() {
    const CommandResult listed = TryRun({"wl-paste", "--list-types"});
    std::set<std::string> types;
    std::istringstream lines(listed.exitCode == 0 ? listed.output : "");
    for (std::string line; std::getline(lines, line);)
        types.insert(line);
    return types;
}
