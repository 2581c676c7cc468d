// A private X server for one test or benchmark: Xvfb on a display of its
// own, optionally with openbox as the window manager, the programs started
// on it, and a few direct queries to that server. Everything started here
// ends with the session, and with this process if it dies first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graphic.h"
#include "test_support.h"

// A program started by the session; ended (TERM, then KILL) and reaped on destruction.
class TChildProcess {
public:
    // Standard output goes nowhere, standard error to logPath. extraFd, when
    // given, becomes the child's descriptor 3.
    TChildProcess(const std::vector<std::string>& argv, const std::string& logPath, int extraFd = -1);
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // false once it has exited (it is then reaped).
    bool Running();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Reads a line from fd until it ends or the time runs out; empty on EOF.
std::string ReadLine(int fd, std::chrono::milliseconds timeout);

// Polls until done() holds; false when the time ran out.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

class TXSession {
public:
    // Starts Xvfb with one screen of the given size and depth, waits until it
    // takes clients, sets DISPLAY for this process and its children, and with
    // windowManager starts openbox and waits until it manages the screen.
    TXSession(int width, int height, int depth = 24, bool windowManager = true);
    ~TXSession();

    const std::string& Display() const { return display_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // What the server and the window manager wrote to standard error.
    std::string Log() const;

    // Starts a session bus for this display, as a desktop session has one,
    // and sets DBUS_SESSION_BUS_ADDRESS for this process and its children.
    // Without one, every Qt program that looks for the bus forks to try to
    // start one, which is not what it meets on a desktop.
    void StartSessionBus();

    // Starts a client of this display; it lives as long as the session.
    void Start(const std::vector<std::string>& argv);
    // Runs a command to its end; throws when it fails (with its output and the log).
    std::string Run(const std::vector<std::string>& argv);

    // A file path in the session's own folder.
    std::string File(const std::string& name) const { return dir_.File(name); }

private:
    TempDir dir_;
    std::string display_;
    int width_, height_;
    std::vector<std::unique_ptr<TChildProcess>> clients_;
    std::unique_ptr<TChildProcess> bus_;
    std::unique_ptr<TChildProcess> windowManager_;
    std::unique_ptr<TChildProcess> server_;
};

// Direct requests to the session's server, for setting up a scene and for
// the facts the tests compare against.
class TXProbe {
public:
    explicit TXProbe(const std::string& display);
    ~TXProbe();
    TXProbe(const TXProbe&) = delete;
    TXProbe& operator=(const TXProbe&) = delete;

    // The window named in a root property of type WINDOW (0 when unset).
    uint32_t RootWindowProperty(const std::string& name);
    // Writes _NET_ACTIVE_WINDOW as a window manager would.
    void SetActiveWindowProperty(uint32_t window);
    bool Viewable(uint32_t window);
    // A client window's own area in root coordinates, and that area grown by
    // the frame the window manager publishes (_NET_FRAME_EXTENTS).
    TRect ClientRect(uint32_t window);
    TRect FrameRect(uint32_t window);
    // _NET_WM_PID of a window (0 when unset).
    uint32_t Pid(uint32_t window);
    // Mapped override-redirect windows (menus, tool tips) of a process.
    std::vector<uint32_t> Popups(pid_t pid);
    // The managed windows, bottom to top.
    std::vector<uint32_t> Stacking();
    // Whether a window manager takes windows in: maps a window of its own
    // until it is given a frame (again and again, as a manager that is still
    // starting may drop the request), then destroys it.
    bool WindowManagerManages(std::chrono::milliseconds timeout);
    // Adds a RandR monitor (RandR 1.5) covering rect, primary or not.
    void AddMonitor(const std::string& name, const TRect& rect, bool primary);
    // The cursor as XFixes gives it: hot spot position, and premultiplied ARGB.
    struct Cursor {
        int x = 0, y = 0, hotX = 0, hotY = 0, width = 0, height = 0;
        std::vector<uint32_t> argb;
    };
    Cursor CursorImage();

private:
    struct Connection;
    std::unique_ptr<Connection> x_;
};
