// The desktop's own picture of its whole screen, the reference for what a
// capture through the portal must give: GNOME Shell's screenshot call
// (org.gnome.Shell.Screenshot, which GNOME 43 answers for the name
// org.gnome.Screenshot, taken here first), or KWin's ScreenShot2 (kwin runs
// with KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1), whose pixels libpng writes.
//
//   desktop_screenshot gnome|kde OUT.png
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Builds the message from what plus the GError's text when one is given, frees the GError and
// throws. Callers therefore hand over ownership of error, and control never returns.
[[noreturn]] void Fail(const std::string& what, GError* error) {
    const std::string message = what + (error ? std::string(": ") + error->message : "");
    if (error) g_error_free(error);
    throw std::runtime_error(message);
}

GDBusConnection* SessionBus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) Fail("no session bus", error);
    return bus;
}

// Takes the well-known name org.gnome.Screenshot on this connection before calling the shell. Only
// a failed RequestName call throws; the reply code is not checked.
void GnomeScreenshot(const std::string& out) {
    GDBusConnection* bus = SessionBus();
    GError* error = nullptr;
    GVariant* owned =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.gnome.Screenshot", 4u /* DO_NOT_QUEUE */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!owned) Fail("cannot own org.gnome.Screenshot", error);
    g_variant_unref(owned);
    // The shell writes the PNG to out itself. The two false flags are passed as they are, and the
    // call may take up to 30 seconds.
    GVariant* taken = g_dbus_connection_call_sync(
        bus, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot", "Screenshot",
        g_variant_new("(bbs)", FALSE, FALSE, out.c_str()), G_VARIANT_TYPE("(bs)"), G_DBUS_CALL_FLAGS_NONE, 30000,
        nullptr, &error);
    if (!taken) Fail("the shell's screenshot failed", error);
    gboolean success = FALSE;
    const gchar* used = nullptr;
    g_variant_get(taken, "(b&s)", &success, &used);
    // The path in the reply must equal out exactly, so a picture saved anywhere else counts as a
    // failure.
    if (!success || out != used) throw std::runtime_error(std::string("the shell wrote no picture to ") + out);
    g_variant_unref(taken);
    g_object_unref(bus);
}

// Hands KWin the write end of a pipe as handle index 0. Once the call returns its metadata, the
// function reads the raw image from the read end and encodes it with libpng.
void KwinScreenshot(const std::string& out) {
    GDBusConnection* bus = SessionBus();
    int pipe[2];
    if (::pipe(pipe) != 0) throw std::runtime_error("pipe failed");
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&pipe[1], 1);  // takes the write end
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    // With the pointer, as the portal's KDE backend takes the screen.
    g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureWorkspace",
        g_variant_new("(a{sv}h)", &options, 0), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 30000, fds, nullptr,
        nullptr, &error);
    g_object_unref(fds);
    if (!answer) Fail("kwin's screenshot failed", error);
    GVariant* metadata = g_variant_get_child_value(answer, 0);
    guint32 width = 0, height = 0, stride = 0, format = 0;
    // Keys missing from the metadata leave their value at 0, so a missing format fails the check
    // below.
    g_variant_lookup(metadata, "width", "u", &width);
    g_variant_lookup(metadata, "height", "u", &height);
    g_variant_lookup(metadata, "stride", "u", &stride);
    g_variant_lookup(metadata, "format", "u", &format);
    g_variant_unref(metadata);
    g_variant_unref(answer);
    g_object_unref(bus);
    // QImage's 32-bit formats (RGB32, ARGB32, premultiplied ARGB32): blue,
    // green, red, alpha bytes; the workspace is opaque.
    if (format < 4 || format > 6 || stride < width * 4)
        throw std::runtime_error("kwin gave an unexpected pixel format " + std::to_string(format));
    // Expects exactly stride × height bytes from the pipe, e.g. 7680 × 1080 = 8294400 for a
    // 1920-wide screen. A pipe that closes sooner throws.
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height);
    size_t got = 0;
    while (got < pixels.size()) {
        const ssize_t n = ::read(pipe[0], pixels.data() + got, pixels.size() - got);
        if (n <= 0) throw std::runtime_error("kwin's picture ended early");
        got += static_cast<size_t>(n);
    }
    ::close(pipe[0]);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGRA;
    image.flags = PNG_IMAGE_FLAG_FAST;
    std::vector<uint8_t> opaque(pixels);
    // Every fourth byte from index 3 is a pixel's alpha in BGRA order. Forcing it to 255 makes the
    // PNG opaque whichever of the three formats KWin sent.
    for (size_t i = 3; i < opaque.size(); i += 4)
        opaque[i] = 255;
    // The stride is passed as the row stride, so any padding beyond width × 4 at the end of a row
    // is skipped.
    if (!png_image_write_to_file(&image, out.c_str(), 0, opaque.data(), static_cast<png_int_32>(stride), nullptr))
        throw std::runtime_error(std::string("libpng: ") + image.message);
}

}  // namespace

// Exits with 2 on bad usage, 1 when the screenshot throws, and 0 once the PNG is written.
int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "gnome") != 0 && std::strcmp(argv[1], "kde") != 0)) {
        std::fprintf(stderr, "usage: desktop_screenshot gnome|kde OUT.png\n");
        return 2;
    }
    try {
        if (std::strcmp(argv[1], "gnome") == 0)
            GnomeScreenshot(argv[2]);
        else
            KwinScreenshot(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "desktop_screenshot: %s\n", e.what());
        return 1;
    }
    return 0;
}
