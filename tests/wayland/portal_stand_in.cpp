// A stand-in for the desktop's screenshot portal on a test's own session
// bus: owns org.freedesktop.portal.Desktop and answers each Screenshot
// request with the next of the answers given on its command line (the last
// one again once they run out):
//   cancel        Response 1 (the user cancelled)
//   refuse        Response 2 (the desktop failed or declined)
//   silent        no Response at all
//   file:PATH     Response 0 with the URI of PATH
//   uri:URI       Response 0 with URI as it stands
// or, with a file made for the request as a desktop makes its picture (a new
// file TARGET with the bytes of SOURCE), Response 0 with the URI of TARGET:
//   made:SOURCE>TARGET           just that file
//   made-linked:SOURCE>TARGET    the file has a second name, TARGET.link
//   made-symlink:SOURCE>TARGET   TARGET is a symbolic link to the new file,
//                                TARGET.real
// With the single answer "no-interface" it owns the name but offers no
// Screenshot interface. Each request is logged to the file named by --log
// as "interactive=true" or "interactive=false".
//
// With --permission ANSWER ("yes" or "no") it stands in for the permission
// store as well, holding that answer of application "" in table and entry
// "screenshot" until DeletePermission removes it, which is logged as
// "delete-permission=TABLE/ID/APP".
//
//   portal_stand_in --log FILE [--permission ANSWER] ANSWER...
#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.portal.Screenshot'>"
    "<method name='Screenshot'><arg type='s' name='parent_window' direction='in'/>"
    "<arg type='a{sv}' name='options' direction='in'/><arg type='o' name='handle' direction='out'/></method>"
    "<property name='version' type='u' access='read'/>"
    "</interface></node>";

constexpr const char* kPermissionStoreIntrospection =
    "<node><interface name='org.freedesktop.impl.portal.PermissionStore'>"
    "<method name='Lookup'><arg type='s' name='table' direction='in'/><arg type='s' name='id' direction='in'/>"
    "<arg type='a{sas}' name='permissions' direction='out'/><arg type='v' name='data' direction='out'/></method>"
    "<method name='DeletePermission'><arg type='s' name='table' direction='in'/>"
    "<arg type='s' name='id' direction='in'/><arg type='s' name='app' direction='in'/></method>"
    "</interface></node>";

struct StandIn {
    std::vector<std::string> answers;
    size_t next = 0;
    std::string log;
    unsigned counter = 0;
    std::string permission;  // of application "", while the store holds one
};

void Log(const StandIn& s, const std::string& line) {
    if (FILE* log = std::fopen(s.log.c_str(), "a")) {
        std::fprintf(log, "%s\n", line.c_str());
        std::fclose(log);
    }
}

// Makes a new file at target with the bytes of source; false when it cannot.
bool MakeFile(const std::string& source, const std::string& target) {
    gchar* bytes = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(source.c_str(), &bytes, &size, nullptr)) return false;
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && ::write(fd, bytes, size) == static_cast<ssize_t>(size);
    if (fd >= 0) ::close(fd);
    g_free(bytes);
    return written;
}

// Makes the file of a "made" answer (kind: "made", "made-linked" or
// "made-symlink", files: "SOURCE>TARGET") and answers the path to report.
std::string MakeAnswerFile(const std::string& kind, const std::string& files) {
    const size_t split = files.find('>');
    const std::string source = files.substr(0, split), target = files.substr(split + 1);
    const std::string file = kind == "made-symlink" ? target + ".real" : target;
    bool made = MakeFile(source, file);
    if (kind == "made-linked") made = made && ::link(file.c_str(), (target + ".link").c_str()) == 0;
    if (kind == "made-symlink") made = made && ::symlink(file.c_str(), target.c_str()) == 0;
    if (!made) std::fprintf(stderr, "portal_stand_in: cannot make %s\n", target.c_str());
    return target;
}

std::string NextAnswer(StandIn& s) {
    const std::string& answer = s.answers[std::min(s.next, s.answers.size() - 1)];
    ++s.next;
    return answer;
}

// The request object path the portal documents: the caller's unique name
// without ':' and with '.' as '_', then the caller's token.
std::string RequestPath(const char* sender, const std::string& token) {
    std::string name = sender[0] == ':' ? sender + 1 : sender;
    for (char& c : name)
        if (c == '.') c = '_';
    return "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
}

void Respond(GDBusConnection* bus, const std::string& sender, const std::string& path, guint32 code,
             const std::string& uri) {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (!uri.empty()) g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(uri.c_str()));
    // Sent to the caller alone, as the real portal does.
    g_dbus_connection_emit_signal(bus, sender.c_str(), path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", code, &results), nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void HandleScreenshot(GDBusConnection* bus, const char* sender, GVariant* parameters, GDBusMethodInvocation* invocation,
                      StandIn& s) {
    const char* parent = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&s@a{sv})", &parent, &options);
    gboolean interactive = FALSE;
    g_variant_lookup(options, "interactive", "b", &interactive);
    const char* token = nullptr;
    std::string handleToken = "standin" + std::to_string(++s.counter);
    if (g_variant_lookup(options, "handle_token", "&s", &token)) handleToken = token;
    g_variant_unref(options);
    Log(s, interactive ? "interactive=true" : "interactive=false");
    const std::string path = RequestPath(sender, handleToken);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));

    std::string answer = NextAnswer(s);
    const size_t colon = answer.find(':');
    const std::string kind = answer.substr(0, colon);
    if (kind == "made" || kind == "made-linked" || kind == "made-symlink")
        answer = "file:" + MakeAnswerFile(kind, answer.substr(colon + 1));
    if (answer == "cancel")
        Respond(bus, sender, path, 1, "");
    else if (answer == "refuse")
        Respond(bus, sender, path, 2, "");
    else if (answer.rfind("file:", 0) == 0) {
        GFile* file = g_file_new_for_path(answer.c_str() + 5);
        char* uri = g_file_get_uri(file);
        Respond(bus, sender, path, 0, uri);
        g_free(uri);
        g_object_unref(file);
    } else if (answer.rfind("uri:", 0) == 0)
        Respond(bus, sender, path, 0, answer.substr(4));
    // "silent": the caller waits in vain.
}

void OnMethodCall(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    if (std::strcmp(method, "Screenshot") == 0)
        return HandleScreenshot(bus, sender, parameters, invocation, *static_cast<StandIn*>(data));
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

void OnPermissionStoreCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& s = *static_cast<StandIn*>(data);
    if (std::strcmp(method, "Lookup") == 0) {
        GVariantBuilder permissions;
        g_variant_builder_init(&permissions, G_VARIANT_TYPE("a{sas}"));
        if (!s.permission.empty()) {
            const char* answers[] = {s.permission.c_str(), nullptr};
            g_variant_builder_add(&permissions, "{s^as}", "", answers);
        }
        return g_dbus_method_invocation_return_value(invocation,
                                                     g_variant_new("(a{sas}v)", &permissions, g_variant_new_byte(0)));
    }
    const char *table = nullptr, *id = nullptr, *app = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &table, &id, &app);
    Log(s, std::string("delete-permission=") + table + "/" + id + "/" + app);
    if (std::strcmp(table, "screenshot") == 0 && std::strcmp(id, "screenshot") == 0 && *app == '\0')
        s.permission.clear();
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Owns a name on the bus; false when it is taken.
bool OwnName(GDBusConnection* bus, const char* name) {
    GError* error = nullptr;
    GVariant* owned =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", name, 4u /* do not queue */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 reply = 0;
    if (owned) g_variant_get(owned, "(u)", &reply);
    if (error) g_error_free(error);
    return reply == 1;
}

GVariant* OnGetProperty(GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer) {
    return g_variant_new_uint32(2);
}

}  // namespace

int main(int argc, char** argv) {
    StandIn s;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc)
            s.log = argv[++i];
        else if (std::strcmp(argv[i], "--permission") == 0 && i + 1 < argc)
            s.permission = argv[++i];
        else
            s.answers.push_back(argv[i]);
    }
    if (s.answers.empty() || s.log.empty()) {
        std::fprintf(stderr, "usage: portal_stand_in --log FILE ANSWER...\n");
        return 2;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "portal_stand_in: %s\n", error->message);
        return 1;
    }
    if (s.answers != std::vector<std::string>{"no-interface"}) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {OnMethodCall, OnGetProperty, nullptr, {}};
        if (!g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, &s,
                                               nullptr, &error)) {
            std::fprintf(stderr, "portal_stand_in: %s\n", error->message);
            return 1;
        }
    }
    if (!s.permission.empty()) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPermissionStoreIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {OnPermissionStoreCall, nullptr, nullptr, {}};
        if (!g_dbus_connection_register_object(bus, "/org/freedesktop/impl/portal/PermissionStore", node->interfaces[0],
                                               &vtable, &s, nullptr, &error) ||
            !OwnName(bus, "org.freedesktop.impl.portal.PermissionStore")) {
            std::fprintf(stderr, "portal_stand_in: cannot stand in for the permission store\n");
            return 1;
        }
    }
    // Owned only once the objects are there, so whoever sees the name finds
    // them.
    if (!OwnName(bus, "org.freedesktop.portal.Desktop")) {
        std::fprintf(stderr, "portal_stand_in: the portal's name is taken\n");
        return 1;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
