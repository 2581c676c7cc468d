// Keys and the pointer for a GNOME Shell or KWin session, as a user's
// hands would give them: GNOME through a remote desktop session of Mutter
// (org.gnome.Mutter.RemoteDesktop) held for the program's whole life, since
// a session per command loses keys; KWin through its fake input protocol
// (org_kde_kwin_fake_input; kwin runs with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1).
//
//   desktop_input gnome|kde [COMMAND...]
//
// Runs the commands of its arguments; without any, reads lines of commands
// from descriptor 3 and answers each line on it with "ok" or "error: ..."
// once every event of the line has been taken. A command is a key by its
// X keysym name ("Return", "Alt_L", "Down"), keys held together
// ("Shift_L+Tab"), "pointer:X,Y" (the pointer to X,Y of the screen),
// "click" (the left button) or "sleep:MS".
#include <gio/gio.h>
#include <linux/input-event-codes.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake-input-client-protocol.h"

namespace {

using namespace std::chrono_literals;

// Held and let go this long apart, as a quick typist does; then a pause for
// the client to draw what the key did.
constexpr auto kKeyHeld = 30ms;
constexpr auto kAfterCommand = 60ms;

int KeyCode(const std::string& name) {
    static const struct {
        const char* name;
        int code;
    } keys[] = {
        {"Return", KEY_ENTER},       {"Escape", KEY_ESC},       {"Tab", KEY_TAB},       {"space", KEY_SPACE},
        {"Left", KEY_LEFT},          {"Right", KEY_RIGHT},      {"Up", KEY_UP},         {"Down", KEY_DOWN},
        {"Home", KEY_HOME},          {"End", KEY_END},          {"Alt_L", KEY_LEFTALT}, {"Shift_L", KEY_LEFTSHIFT},
        {"Control_L", KEY_LEFTCTRL}, {"Super_L", KEY_LEFTMETA},
    };
    for (const auto& key : keys)
        if (name == key.name) return key.code;
    // Letters, by the rows of the keyboard, whose codes run in order.
    static const struct {
        const char* letters;
        int first;
    } rows[] = {{"qwertyuiop", KEY_Q}, {"asdfghjkl", KEY_A}, {"zxcvbnm", KEY_Z}};
    if (name.size() == 1)
        for (const auto& row : rows)
            if (const char* at = std::strchr(row.letters, name[0]))
                return row.first + static_cast<int>(at - row.letters);
    throw std::runtime_error("unknown key " + name);
}

class TInput {
public:
    virtual ~TInput() = default;
    virtual void Key(int code, bool pressed) = 0;
    virtual void MovePointer(double x, double y) = 0;
    virtual void Button(bool pressed) = 0;
    // Returns once the desktop has taken every event sent.
    virtual void Flush() = 0;
};

class TGnomeInput : public TInput {
public:
    TGnomeInput() {
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus_) Fail("no session bus", error);
        GVariant* created =
            Call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr);
        const gchar* path = nullptr;
        g_variant_get(created, "(&o)", &path);
        session_ = path;
        g_variant_unref(created);
        g_variant_unref(Call(session_.c_str(), kSession, "Start", nullptr));
    }
    ~TGnomeInput() override {
        GVariant* stopped = CallOrNull(session_.c_str(), kSession, "Stop", nullptr);
        if (stopped) g_variant_unref(stopped);
        g_object_unref(bus_);
    }
    void Key(int code, bool pressed) override {
        g_variant_unref(Call(session_.c_str(), kSession, "NotifyKeyboardKeycode",
                             g_variant_new("(ub)", static_cast<guint32>(code), pressed)));
    }
    void MovePointer(double x, double y) override {
        // Absolute motion needs a screen cast stream; relative motion from a
        // corner, where the pointer stops, reaches the same point.
        g_variant_unref(
            Call(session_.c_str(), kSession, "NotifyPointerMotionRelative", g_variant_new("(dd)", -1e5, -1e5)));
        g_variant_unref(Call(session_.c_str(), kSession, "NotifyPointerMotionRelative", g_variant_new("(dd)", x, y)));
    }
    void Button(bool pressed) override {
        g_variant_unref(
            Call(session_.c_str(), kSession, "NotifyPointerButton", g_variant_new("(ib)", BTN_LEFT, pressed)));
    }
    void Flush() override {
        // Each call above was answered: the shell has taken it.
    }

private:
    static constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";
    [[noreturn]] static void Fail(const std::string& what, GError* error) {
        const std::string message = what + (error ? std::string(": ") + error->message : "");
        if (error) g_error_free(error);
        throw std::runtime_error(message);
    }
    GVariant* CallOrNull(const char* path, const char* interface, const char* method, GVariant* parameters,
                         GError** error = nullptr) {
        return g_dbus_connection_call_sync(bus_, "org.gnome.Mutter.RemoteDesktop", path, interface, method, parameters,
                                           nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, error);
    }
    GVariant* Call(const char* path, const char* interface, const char* method, GVariant* parameters) {
        GError* error = nullptr;
        GVariant* result = CallOrNull(path, interface, method, parameters, &error);
        if (!result) Fail(std::string(method) + " failed", error);
        return result;
    }
    GDBusConnection* bus_ = nullptr;
    std::string session_;
};

class TKwinInput : public TInput {
public:
    TKwinInput() {
        display_ = wl_display_connect(nullptr);
        if (!display_) throw std::runtime_error("no Wayland display");
        wl_registry* registry = wl_display_get_registry(display_);
        static const wl_registry_listener listener = {
            [](void* data, wl_registry* r, uint32_t name, const char* interface, uint32_t version) {
                if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0)
                    static_cast<TKwinInput*>(data)->input_ = static_cast<org_kde_kwin_fake_input*>(
                        wl_registry_bind(r, name, &org_kde_kwin_fake_input_interface, std::min(version, 4u)));
            },
            [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(registry, &listener, this);
        wl_display_roundtrip(display_);
        if (!input_) throw std::runtime_error("kwin offers no org_kde_kwin_fake_input");
        org_kde_kwin_fake_input_authenticate(input_, "desktop_input", "test input");
        Flush();
    }
    ~TKwinInput() override { wl_display_disconnect(display_); }
    void Key(int code, bool pressed) override {
        org_kde_kwin_fake_input_keyboard_key(input_, static_cast<uint32_t>(code), pressed ? 1 : 0);
        Flush();
    }
    void MovePointer(double x, double y) override {
        org_kde_kwin_fake_input_pointer_motion_absolute(input_, wl_fixed_from_double(x), wl_fixed_from_double(y));
        Flush();
    }
    void Button(bool pressed) override {
        org_kde_kwin_fake_input_button(input_, BTN_LEFT, pressed ? 1 : 0);
        Flush();
    }
    void Flush() override {
        if (wl_display_roundtrip(display_) < 0) throw std::runtime_error("the Wayland connection broke");
    }

private:
    wl_display* display_ = nullptr;
    org_kde_kwin_fake_input* input_ = nullptr;
};

void Run(TInput& input, const std::string& command) {
    if (command.rfind("sleep:", 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(command.substr(6))));
        return;
    }
    if (command.rfind("pointer:", 0) == 0) {
        const size_t comma = command.find(',');
        input.MovePointer(std::stod(command.substr(8, comma - 8)), std::stod(command.substr(comma + 1)));
    } else if (command == "click") {
        input.Button(true);
        std::this_thread::sleep_for(kKeyHeld);
        input.Button(false);
    } else {
        std::vector<int> held;
        std::istringstream names(command);
        for (std::string name; std::getline(names, name, '+');)
            held.push_back(KeyCode(name));
        for (const int code : held) {
            input.Key(code, true);
            std::this_thread::sleep_for(kKeyHeld);
        }
        for (auto code = held.rbegin(); code != held.rend(); ++code) {
            input.Key(*code, false);
            std::this_thread::sleep_for(kKeyHeld);
        }
    }
    input.Flush();
    std::this_thread::sleep_for(kAfterCommand);
}

void RunLine(TInput& input, const std::string& line) {
    std::istringstream commands(line);
    for (std::string command; commands >> command;)
        Run(input, command);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "gnome") != 0 && std::strcmp(argv[1], "kde") != 0)) {
        std::fprintf(stderr, "usage: desktop_input gnome|kde [COMMAND...]\n");
        return 2;
    }
    try {
        std::unique_ptr<TInput> input;
        if (std::strcmp(argv[1], "gnome") == 0)
            input = std::make_unique<TGnomeInput>();
        else
            input = std::make_unique<TKwinInput>();
        if (argc > 2) {
            for (int i = 2; i < argc; ++i)
                Run(*input, argv[i]);
            return 0;
        }
        FILE* commands = ::fdopen(3, "r");
        FILE* answers = ::fdopen(::dup(3), "w");
        if (!commands || !answers) throw std::runtime_error("no descriptor 3 to read commands from");
        char* line = nullptr;
        size_t size = 0;
        while (::getline(&line, &size, commands) > 0) {
            std::string answer = "ok\n";
            try {
                RunLine(*input, line);
            } catch (const std::exception& e) {
                answer = std::string("error: ") + e.what() + "\n";
            }
            std::fputs(answer.c_str(), answers);
            std::fflush(answers);
        }
        std::free(line);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "desktop_input: %s\n", e.what());
        return 1;
    }
    return 0;
}
