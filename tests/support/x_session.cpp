#include "x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TChildProcess::TChildProcess(const std::vector<std::string>& argv, const std::string& logPath, int extraFd) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Ends with us, should a failing test never reach our destructor.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(log >= 0 ? log : null, 2);
        // dup2 onto itself would keep its close-on-exec flag.
        if (extraFd == 3)
            ::fcntl(3, F_SETFD, 0);
        else if (extraFd >= 0)
            ::dup2(extraFd, 3);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
}

TChildProcess::~TChildProcess() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGTERM);
    if (!WaitUntil([this] { return !Running(); }, 5s)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool TChildProcess::Running() {
    if (reaped_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
}

std::string ReadLine(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(1, left.count()))) <= 0) continue;
        char ch;
        const ssize_t n = ::read(fd, &ch, 1);
        if (n <= 0) break;
        if (ch == '\n') break;
        line += ch;
    }
    return line;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

TXSession::TXSession(int width, int height, int depth, bool windowManager) : width_(width), height_(height) {
    // A display number of our own: Xvfb refuses one in use, and tells on
    // descriptor 3 when it takes clients. Numbers start high, away from the
    // ones people pick by hand.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    const int base = 500 + static_cast<int>(::getpid() % 2000);
    for (int attempt = 0; attempt < 50 && display_.empty(); ++attempt) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const std::string number = std::to_string(base + attempt * 7);
        auto server =
            std::make_unique<TChildProcess>(std::vector<std::string>{"Xvfb", ":" + number, "-displayfd", "3", "-screen",
                                                                     "0", screen, "-nolisten", "tcp", "-noreset"},
                                            File("xvfb.log"), ready[1]);
        ::close(ready[1]);
        const std::string told = ReadLine(ready[0], 20s);
        ::close(ready[0]);
        if (told == number) {
            display_ = ":" + number;
            server_ = std::move(server);
        }
    }
    if (display_.empty()) throw std::runtime_error("Xvfb did not start: " + Log());
    ::setenv("DISPLAY", display_.c_str(), 1);

    if (windowManager) {
        windowManager_ = std::make_unique<TChildProcess>(std::vector<std::string>{"openbox"}, File("wm.log"));
        TXProbe probe(display_);
        if (!WaitUntil([&] { return probe.RootWindowProperty("_NET_SUPPORTING_WM_CHECK") != 0; }) ||
            !probe.WindowManagerManages(20s))
            throw std::runtime_error("openbox did not start: " + Log());
    }
}

TXSession::~TXSession() {
    clients_.clear();
    bus_.reset();
    windowManager_.reset();
    server_.reset();
}

std::string TXSession::Log() const { return ReadFileText(File("xvfb.log")) + ReadFileText(File("wm.log")); }

void TXSession::StartSessionBus() {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    bus_ = std::make_unique<TChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=3"}, File("bus.log"),
        ready[1]);
    ::close(ready[1]);
    const std::string address = ReadLine(ready[0], 20s);
    ::close(ready[0]);
    if (address.empty()) throw std::runtime_error("the session bus did not start: " + ReadFileText(File("bus.log")));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

void TXSession::Start(const std::vector<std::string>& argv) {
    clients_.push_back(std::make_unique<TChildProcess>(argv, File("clients.log")));
}

std::string TXSession::Run(const std::vector<std::string>& argv) {
    const CommandResult result = RunCommand(argv);
    if (result.exitCode != 0) {
        std::string command;
        for (const std::string& a : argv)
            command += a + " ";
        throw std::runtime_error(command + "failed (" + std::to_string(result.exitCode) + "): " + result.output + "\n" +
                                 Log() + ReadFileText(File("clients.log")));
    }
    return result.output;
}

struct TXProbe::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    ~Connection() {
        if (c) xcb_disconnect(c);
    }
    xcb_atom_t Atom(const std::string& name) {
        auto* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }
    // The 32-bit values of a property (empty when unset).
    std::vector<uint32_t> Values(xcb_window_t window, const std::string& name, xcb_atom_t type) {
        auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, Atom(name), type, 0, 4096), nullptr);
        std::vector<uint32_t> values;
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }
};

TXProbe::TXProbe(const std::string& display) : x_(std::make_unique<Connection>()) {
    x_->c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(x_->c)) throw std::runtime_error("cannot connect to " + display);
    x_->root = xcb_setup_roots_iterator(xcb_get_setup(x_->c)).data->root;
}

TXProbe::~TXProbe() = default;

uint32_t TXProbe::RootWindowProperty(const std::string& name) {
    auto* reply = xcb_get_property_reply(
        x_->c, xcb_get_property(x_->c, 0, x_->root, x_->Atom(name), XCB_ATOM_WINDOW, 0, 1), nullptr);
    uint32_t window = 0;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        std::memcpy(&window, xcb_get_property_value(reply), 4);
    std::free(reply);
    return window;
}

void TXProbe::SetActiveWindowProperty(uint32_t window) {
    xcb_change_property(x_->c, XCB_PROP_MODE_REPLACE, x_->root, x_->Atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1,
                        &window);
    std::free(xcb_get_input_focus_reply(x_->c, xcb_get_input_focus(x_->c), nullptr));  // round trip
}

bool TXProbe::Viewable(uint32_t window) {
    auto* reply = xcb_get_window_attributes_reply(x_->c, xcb_get_window_attributes(x_->c, window), nullptr);
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
}

TRect TXProbe::ClientRect(uint32_t window) {
    auto* geometry = xcb_get_geometry_reply(x_->c, xcb_get_geometry(x_->c, window), nullptr);
    auto* place =
        xcb_translate_coordinates_reply(x_->c, xcb_translate_coordinates(x_->c, window, x_->root, 0, 0), nullptr);
    TRect rect;
    if (geometry && place)
        rect = {place->dst_x, place->dst_y, place->dst_x + geometry->width, place->dst_y + geometry->height};
    std::free(geometry);
    std::free(place);
    if (!geometry || !place) throw std::runtime_error("window " + std::to_string(window) + " is gone");
    return rect;
}

TRect TXProbe::FrameRect(uint32_t window) {
    const std::vector<uint32_t> extents = x_->Values(window, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
    if (extents.size() != 4) throw std::runtime_error("no frame extents on " + std::to_string(window));
    const TRect client = ClientRect(window);
    return {client.Left - static_cast<int>(extents[0]), client.Top - static_cast<int>(extents[2]),
            client.Right + static_cast<int>(extents[1]), client.Bottom + static_cast<int>(extents[3])};
}

uint32_t TXProbe::Pid(uint32_t window) {
    const std::vector<uint32_t> pid = x_->Values(window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
    return pid.empty() ? 0 : pid[0];
}

std::vector<uint32_t> TXProbe::Popups(pid_t pid) {
    std::vector<uint32_t> popups;
    auto* tree = xcb_query_tree_reply(x_->c, xcb_query_tree(x_->c, x_->root), nullptr);
    if (!tree) return popups;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        auto* a = xcb_get_window_attributes_reply(x_->c, xcb_get_window_attributes(x_->c, children[i]), nullptr);
        const bool popup = a && a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        if (popup && Pid(children[i]) == static_cast<uint32_t>(pid)) popups.push_back(children[i]);
    }
    std::free(tree);
    return popups;
}

std::vector<uint32_t> TXProbe::Stacking() { return x_->Values(x_->root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW); }

bool TXProbe::WindowManagerManages(std::chrono::milliseconds timeout) {
    xcb_connection_t* c = x_->c;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x_->root, 0, 0, 8, 8, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    auto framed = [&] {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        const bool result = tree && tree->parent != x_->root;
        std::free(tree);
        return result;
    };
    bool managed = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!managed && std::chrono::steady_clock::now() < deadline) {
        xcb_unmap_window(c, window);
        xcb_map_window(c, window);
        managed = WaitUntil(framed, 500ms);
    }
    xcb_destroy_window(c, window);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // round trip
    return managed;
}

void TXProbe::AddMonitor(const std::string& name, const TRect& rect, bool primary) {
    std::free(xcb_randr_query_version_reply(x_->c, xcb_randr_query_version(x_->c, 1, 5), nullptr));
    // Sent by hand: libxcb 1.15's xcb_randr_set_monitor sends a request of
    // a wrong length here, and the server closes the connection.
    struct {
        uint8_t major = 0, minor = XCB_RANDR_SET_MONITOR;
        uint16_t length = 0;
        uint32_t window = 0;
        xcb_randr_monitor_info_t info{};
    } request;
    request.window = x_->root;
    request.info.name = x_->Atom(name);
    request.info.primary = primary;
    request.info.x = static_cast<int16_t>(rect.Left);
    request.info.y = static_cast<int16_t>(rect.Top);
    request.info.width = static_cast<uint16_t>(rect.Width());
    request.info.height = static_cast<uint16_t>(rect.Height());
    request.info.width_in_millimeters = static_cast<uint32_t>(rect.Width()) / 4;
    request.info.height_in_millimeters = static_cast<uint32_t>(rect.Height()) / 4;
    iovec parts[3];
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    xcb_protocol_request_t protocol{1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 0};
    const xcb_void_cookie_t cookie{xcb_send_request(x_->c, XCB_REQUEST_CHECKED, parts + 2, &protocol)};
    if (xcb_generic_error_t* error = xcb_request_check(x_->c, cookie)) {
        const int code = error->error_code;
        std::free(error);
        throw std::runtime_error("RandR SetMonitor failed: error " + std::to_string(code));
    }
}

TXProbe::Cursor TXProbe::CursorImage() {
    std::free(xcb_xfixes_query_version_reply(x_->c, xcb_xfixes_query_version(x_->c, 4, 0), nullptr));
    auto* reply = xcb_xfixes_get_cursor_image_reply(x_->c, xcb_xfixes_get_cursor_image(x_->c), nullptr);
    if (!reply) throw std::runtime_error("XFixes GetCursorImage failed");
    Cursor cursor{reply->x, reply->y, reply->xhot, reply->yhot, reply->width, reply->height, {}};
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply);
    cursor.argb.assign(pixels, pixels + xcb_xfixes_get_cursor_image_cursor_image_length(reply));
    std::free(reply);
    return cursor;
}
