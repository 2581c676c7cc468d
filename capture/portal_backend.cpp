#include "portal_backend.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libportal/portal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "bitmap.h"
#include "exceptions.h"
#include "pixel_store.h"
#include "png_image.h"
#include "png_reader.h"
#include "stream.h"

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kScreenTimeout{30000};
constexpr milliseconds kPickedTimeout{120000};
constexpr double kLongestTimeoutSeconds = 3600;

// libportal, and GIO and GObject beneath it, are loaded when the first
// portal capture is asked for, not with the program. On X11 they are never
// used, and loading them with the libraries they need (GModule, libmount,
// libblkid, libselinux, libffi) took every start a few milliseconds.
#define PELKO_PORTAL_CALLS(CALL)              \
    CALL(g_bus_get_sync)                      \
    CALL(g_cancellable_cancel)                \
    CALL(g_cancellable_new)                   \
    CALL(g_dbus_connection_call_sync)         \
    CALL(g_dbus_connection_set_exit_on_close) \
    CALL(g_dbus_error_get_remote_error)       \
    CALL(g_dbus_error_is_remote_error)        \
    CALL(g_dbus_error_strip_remote_error)     \
    CALL(g_error_copy)                        \
    CALL(g_error_free)                        \
    CALL(g_error_matches)                     \
    CALL(g_file_get_path)                     \
    CALL(g_file_has_uri_scheme)               \
    CALL(g_file_new_for_uri)                  \
    CALL(g_free)                              \
    CALL(g_io_error_quark)                    \
    CALL(g_main_context_invoke)               \
    CALL(g_main_context_iteration)            \
    CALL(g_main_context_new)                  \
    CALL(g_main_context_pop_thread_default)   \
    CALL(g_main_context_push_thread_default)  \
    CALL(g_main_context_unref)                \
    CALL(g_object_unref)                      \
    CALL(g_source_attach)                     \
    CALL(g_source_destroy)                    \
    CALL(g_source_set_callback)               \
    CALL(g_source_unref)                      \
    CALL(g_timeout_source_new)                \
    CALL(g_variant_check_format_string)       \
    CALL(g_variant_get)                       \
    CALL(g_variant_lookup)                    \
    CALL(g_variant_new)                       \
    CALL(g_variant_unref)                     \
    CALL(xdp_portal_new)                      \
    CALL(xdp_portal_take_screenshot)          \
    CALL(xdp_portal_take_screenshot_finish)

struct TPortalCalls {
#define PELKO_PORTAL_POINTER(name) decltype(&::name) name = nullptr;
    PELKO_PORTAL_CALLS(PELKO_PORTAL_POINTER)
#undef PELKO_PORTAL_POINTER
};

// The ABI of the libportal.h we build against.
constexpr const char* kPortalLibrary = "libportal.so.1";

// The calls, loaded once and kept; nullptr when the library or one of them
// is missing.
const TPortalCalls* LoadPortalCalls() {
    static const std::unique_ptr<const TPortalCalls> loaded = []() -> std::unique_ptr<const TPortalCalls> {
        void* library = ::dlopen(kPortalLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        auto calls = std::make_unique<TPortalCalls>();
        bool complete = true;
        // A name is looked up in libportal and the libraries it needs.
#define PELKO_PORTAL_LOOKUP(name) \
    complete = complete && (calls->name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)));
        PELKO_PORTAL_CALLS(PELKO_PORTAL_LOOKUP)
#undef PELKO_PORTAL_LOOKUP
        if (!complete) return nullptr;
        return calls;
    }();
    return loaded.get();
}

// The calls, once a capture has found them loaded.
const TPortalCalls& Portal() { return *LoadPortalCalls(); }

// Owners of GLib objects.
struct GObjectUnref {
    void operator()(gpointer object) const { Portal().g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
struct GErrorFree {
    void operator()(GError* error) const { Portal().g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct GFree {
    void operator()(gpointer memory) const { Portal().g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;
struct GMainContextUnref {
    void operator()(GMainContext* context) const { Portal().g_main_context_unref(context); }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

struct GVariantUnref {
    void operator()(GVariant* variant) const { Portal().g_variant_unref(variant); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// The session bus; EOSError when there is none.
GObjectPtr<GDBusConnection> SessionBus() {
    GError* failure = nullptr;
    GObjectPtr<GDBusConnection> bus(Portal().g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure));
    const GErrorPtr busError(failure);
    if (!bus) throw EOSError(capture_msg::NoSessionBus);
    // A session bus that goes away must not end the program.
    Portal().g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    return bus;
}

// The permission store where the portal keeps what the user answered when
// the desktop asked whether a program may take screenshots without a
// dialog: in table "screenshot", entry "screenshot", by application id, ""
// for a program that is not sandboxed, such as this one.
constexpr const char* kPermissionStore = "org.freedesktop.impl.portal.PermissionStore";
constexpr const char* kPermissionStorePath = "/org/freedesktop/impl/portal/PermissionStore";
constexpr const char* kScreenshotTable = "screenshot";
constexpr int kPermissionStoreTimeoutMs = 5000;

// A call of the permission store; its reply, or nothing with the error.
GVariantPtr CallPermissionStore(GDBusConnection* bus, const char* method, GVariant* parameters, GErrorPtr& error) {
    GError* failure = nullptr;
    GVariantPtr reply(Portal().g_dbus_connection_call_sync(
        bus, kPermissionStore, kPermissionStorePath, kPermissionStore, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, kPermissionStoreTimeoutMs, nullptr, &failure));
    error.reset(failure);
    return reply;
}

enum class TScreenshotPermission { Unset, Yes, No };

// What the user last answered for this program; Unset too where there is no
// permission store or it cannot be read.
TScreenshotPermission LookUpScreenshotPermission(GDBusConnection* bus) {
    GErrorPtr error;
    const GVariantPtr reply =
        CallPermissionStore(bus, "Lookup", Portal().g_variant_new("(ss)", kScreenshotTable, kScreenshotTable), error);
    if (!reply || !Portal().g_variant_check_format_string(reply.get(), "(@a{sas}v)", FALSE))
        return TScreenshotPermission::Unset;
    GVariant* entries = nullptr;
    GVariant* data = nullptr;
    Portal().g_variant_get(reply.get(), "(@a{sas}v)", &entries, &data);
    const GVariantPtr ownEntries(entries), ownData(data);
    const char** answers = nullptr;
    if (!Portal().g_variant_lookup(entries, "", "^a&s", &answers)) return TScreenshotPermission::Unset;
    const std::unique_ptr<const char*, GFree> ownAnswers(answers);
    for (const char** answer = answers; *answer; ++answer) {
        if (std::strcmp(*answer, "yes") == 0) return TScreenshotPermission::Yes;
        if (std::strcmp(*answer, "no") == 0) return TScreenshotPermission::No;
    }
    return TScreenshotPermission::Unset;
}

// "30" or "0.5": seconds as the timeout message shows them.
std::string Seconds(milliseconds time) {
    const long long ms = time.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000) {
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    return text;
}

// The error for a request that ended without a picture. libportal reports
// the portal's "cancelled" answer as G_IO_ERROR_CANCELLED, as it does our own
// withdrawal at the timeout; only a request that let the user choose can have
// been cancelled by the user. A desktop that cannot save its picture (KDE's
// without a pictures folder) gives that answer to a request without a dialog.
EOSError PortalFailure(const GError& error, bool interactive, bool timedOut, milliseconds timeout) {
    if (Portal().g_error_matches(&error, Portal().g_io_error_quark(), G_IO_ERROR_CANCELLED)) {
        if (timedOut) return EOSError(FormatMessage(capture_msg::PortalTimedOut, {Seconds(timeout)}));
        return EOSError(interactive ? capture_msg::PortalCancelled : capture_msg::PortalCouldNotTake);
    }
    if (Portal().g_dbus_error_is_remote_error(&error)) {
        const GCharPtr name(Portal().g_dbus_error_get_remote_error(&error));
        const std::string_view n = name.get();
        if (n == "org.freedesktop.DBus.Error.ServiceUnknown" || n == "org.freedesktop.DBus.Error.NameHasNoOwner")
            return EOSError(capture_msg::NoPortal);
        if (n == "org.freedesktop.DBus.Error.UnknownMethod" || n == "org.freedesktop.DBus.Error.UnknownInterface" ||
            n == "org.freedesktop.DBus.Error.UnknownObject")
            return EOSError(capture_msg::PortalLacksScreenshot);
        const GErrorPtr copy(Portal().g_error_copy(&error));
        Portal().g_dbus_error_strip_remote_error(copy.get());
        return EOSError(FormatMessage(capture_msg::PortalError, {copy->message}));
    }
    // The desktop answered "failed": it would not, or could not, take it.
    if (Portal().g_error_matches(&error, Portal().g_io_error_quark(), G_IO_ERROR_FAILED))
        return EOSError(capture_msg::PortalRefused);
    return EOSError(FormatMessage(capture_msg::PortalError, {error.message}));
}

// A descriptor closed when it goes.
struct TFileDescriptor {
    explicit TFileDescriptor(int opened) : fd(opened) {}
    ~TFileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    const int fd;
};

bool KeepPortalFilesAsked() {
    const char* value = std::getenv("PELKO_KEEP_PORTAL_FILES");
    return value && *value && std::strcmp(value, "0") != 0;
}

// Whether a file time lies from `from` to `to`.
bool Between(const statx_timestamp& time, const timespec& from, const timespec& to) {
    const auto notBefore = [](const statx_timestamp& t, const timespec& m) {
        return t.tv_sec != m.tv_sec ? t.tv_sec > m.tv_sec : t.tv_nsec >= static_cast<uint32_t>(m.tv_nsec);
    };
    const auto notAfter = [](const statx_timestamp& t, const timespec& m) {
        return t.tv_sec != m.tv_sec ? t.tv_sec < m.tv_sec : t.tv_nsec <= static_cast<uint32_t>(m.tv_nsec);
    };
    return notBefore(time, from) && notAfter(time, to);
}

// Whether the file `info` describes was made for a request sent at `sent`,
// judged at `now`. A time after now comes from another clock (a file
// server's) and proves nothing.
bool MadeForRequest(const struct statx& info, const timespec& sent, const timespec& now) {
    const unsigned needed = STATX_TYPE | STATX_NLINK | STATX_UID | STATX_MTIME | STATX_INO;
    if ((info.stx_mask & needed) != needed || !S_ISREG(info.stx_mode) || info.stx_nlink != 1 ||
        info.stx_uid != ::geteuid())
        return false;
    if (info.stx_mask & STATX_BTIME) return Between(info.stx_btime, sent, now) && Between(info.stx_mtime, sent, now);
    // Without a birth time the last write tells, counted from the whole
    // second the request went in: some file systems keep whole seconds.
    const timespec second{sent.tv_sec, 0};
    return Between(info.stx_mtime, second, now);
}

// The local path of a file:// URI; empty for anything else.
std::string LocalPath(const std::string& uri) {
    const GObjectPtr<GFile> file(Portal().g_file_new_for_uri(uri.c_str()));
    if (!Portal().g_file_has_uri_scheme(file.get(), "file")) return {};
    const GCharPtr path(Portal().g_file_get_path(file.get()));
    return path ? path.get() : "";
}

// The screen the request asks for, cut from the portal's picture of the
// whole layout.
TCapturedImage ChooseScreen(TCapturedImage picture, const TCaptureRequest& request) {
    picture.monitors = MonitorsInPicture(request.outputs, picture.width, picture.height);
    const std::optional<TRect> area = ChosenPictureArea(request.outputs, picture.width, picture.height, request.screen,
                                                        request.monitorNumber, request.pointer);
    if (!area)
        throw EOSError(FormatMessage(capture_msg::NoSuchMonitor,
                                     {std::to_string(request.monitorNumber), std::to_string(picture.monitors.size())}));
    if (*area == TRect{0, 0, picture.width, picture.height}) return picture;
    return CropCapture(picture, *area);
}

}  // namespace

void AskScreenshotPermissionAgain() {
    if (!LoadPortalCalls()) throw EOSError(capture_msg::NoPortalLibrary);
    const GObjectPtr<GDBusConnection> bus = SessionBus();
    GErrorPtr error;
    const GVariantPtr reply = CallPermissionStore(
        bus.get(), "DeletePermission", Portal().g_variant_new("(sss)", kScreenshotTable, kScreenshotTable, ""), error);
    if (!reply) throw EOSError(FormatMessage(capture_msg::PermissionStoreError, {error ? error->message : ""}));
}

TPortalTimeouts DefaultPortalTimeouts() {
    if (const char* text = std::getenv("PELKO_PORTAL_TIMEOUT")) {
        char* end = nullptr;
        const double seconds = std::strtod(text, &end);
        if (end != text && *end == '\0' && seconds > 0 && seconds <= kLongestTimeoutSeconds) {
            const milliseconds time{static_cast<long long>(seconds * 1000 + 0.5)};
            return {time, time};
        }
    }
    return {kScreenTimeout, kPickedTimeout};
}

namespace {

// The alpha of each pixel, rows top-down, from the reader's alpha (kept
// apart as 255 - alpha) or from the colour key of a palette entry or of a
// colour; empty for an opaque picture.
std::vector<uint8_t> AlphaOf(const TPngImage& png) {
    const TBitmap& image = png.Bitmap();
    const TPixelStore& pixels = image.Store();
    const size_t width = static_cast<size_t>(pixels.Width());
    std::vector<uint8_t> alpha;
    if (png.HasAlpha) {
        const TPixelStore& clear = png.MaskBitmap().Store();
        if (clear.Width() != pixels.Width() || clear.Height() != pixels.Height() || clear.BitCount() != 8) return {};
        alpha.resize(width * pixels.Height());
        for (int y = 0; y < pixels.Height(); ++y)
            for (size_t x = 0; x < width; ++x)
                alpha[y * width + x] = static_cast<uint8_t>(255 - clear.Row(y)[x]);
    } else if (image.Transparent()) {
        const TColor key = image.TransparentColor();
        alpha.assign(width * pixels.Height(), 255);
        std::vector<TColor> row(width);
        for (int y = 0; y < pixels.Height(); ++y) {
            if (!(key & kPaletteIndexForm)) ReadRowColours(pixels, y, row.data());
            for (size_t x = 0; x < width; ++x) {
                const bool clear = key & kPaletteIndexForm
                                       ? GetValue(pixels.Row(y), static_cast<int>(x), pixels.BitCount()) == (key & 0xFF)
                                       : (row[x] & 0xFFFFFF) == (key & 0xFFFFFF);
                if (clear) alpha[y * width + x] = 0;
            }
        }
    }
    return alpha;
}

// The smallest rectangle holding every pixel that is not fully transparent;
// the whole image when there is none.
TRect VisibleArea(const std::vector<uint8_t>& alpha, int width, int height) {
    TRect area{width, height, 0, 0};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (alpha[static_cast<size_t>(y) * width + x] != 0) {
                area.Left = std::min(area.Left, x);
                area.Right = std::max(area.Right, x + 1);
                area.Top = std::min(area.Top, y);
                area.Bottom = y + 1;
            }
    return area.Right > area.Left ? area : TRect{0, 0, width, height};
}

// The area of a device image laid over white: each colour weighed by its
// alpha against white, rounded to the nearest value.
TCapturedImage OverWhite(const TPixelStore& picture, const std::vector<uint8_t>& alpha, const TRect& area) {
    TCapturedImage image = NewCapturedImage(area.Width(), area.Height());
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* from = picture.Row(area.Top + y) + static_cast<size_t>(area.Left) * 4;
        const uint8_t* opacity = alpha.data() + static_cast<size_t>(area.Top + y) * picture.Width() + area.Left;
        uint8_t* to = image.bgrx.data() + static_cast<size_t>(y) * image.width * 4;
        for (int x = 0; x < image.width; ++x, from += 4, to += 4) {
            const unsigned a = opacity[x];
            for (int channel = 0; channel < 3; ++channel)
                to[channel] = static_cast<uint8_t>((from[channel] * a + 255u * (255u - a) + 127u) / 255u);
            to[3] = 0;
        }
    }
    return image;
}

}  // namespace

TCapturedImage ReadPortalPicture(const std::string& path, const TReadLimits& limits) {
    try {
        // Read as any PNG file is, its alpha kept apart by the reader, then
        // made the device image a capture is.
        TFileStream file(path);
        TPngImage png;
        png.ReadLimits = limits;
        png.LoadFromStream(file);
        const std::vector<uint8_t> alpha = AlphaOf(png);
        TBitmap picture;
        picture.Assign(&png.Bitmap());
        picture.SetPixelFormat(pfDevice);
        TPixelStore& rows = picture.MutableStore();
        if (!alpha.empty()) return OverWhite(rows, alpha, VisibleArea(alpha, rows.Width(), rows.Height()));
        return {rows.Width(), rows.Height(), rows.TakeRows()};
    } catch (const EOutOfResources&) {
        throw;
    } catch (const Exception& e) {
        throw EOSError(FormatMessage(capture_msg::PortalPictureUnreadable, {path, e.Message()}));
    }
}

timespec PortalRequestTime() {
    // The kernel stamps files from its coarse clock: a file made after this
    // moment never carries an earlier time.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

void RemovePortalPicture(const std::string& path, const timespec& sent) {
    if (KeepPortalFilesAsked()) return;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::filesystem::path file(path);
    const std::string name = file.filename();
    if (name.empty() || name == "." || name == "..") return;
    // The name is looked at and removed in one folder, whatever happens to
    // the path leading to it meanwhile.
    const TFileDescriptor folder(
        ::open(file.has_parent_path() ? file.parent_path().c_str() : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0) return;
    struct statx info {};
    const unsigned wanted = STATX_TYPE | STATX_NLINK | STATX_UID | STATX_MTIME | STATX_INO | STATX_BTIME;
    if (::statx(folder.fd, name.c_str(), AT_SYMLINK_NOFOLLOW, wanted, &info) != 0) return;
    if (!MadeForRequest(info, sent, now)) return;
    // Removed by name only while the name still stands for the file judged.
    struct stat named {};
    if (::fstatat(folder.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (named.st_dev == ::makedev(info.stx_dev_major, info.stx_dev_minor) && named.st_ino == info.stx_ino)
        ::unlinkat(folder.fd, name.c_str(), 0);
}

// ---------------------------------------------------------------- requests

// One capture on a thread of its own. Everything of GLib's happens on that
// thread, in the request's own main context.
class TPortalBackend::TRequest {
public:
    TRequest(const TCaptureRequest& request, const TPortalTimeouts& timeouts, TCaptureDone done)
        : request_(request), timeouts_(timeouts), done_(std::move(done)), context_(Portal().g_main_context_new()) {}
    ~TRequest() {
        if (!thread_.joinable()) return;
        // Cancelled on the request's own thread, where libportal's state lives.
        abandoned_ = true;
        Portal().g_main_context_invoke(context_.get(), &TRequest::CancelNow, this);
        thread_.join();
    }
    // std::system_error when no thread can be started.
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    TRequest(const TRequest&) = delete;
    TRequest& operator=(const TRequest&) = delete;

    bool Finished() const { return finished_; }

private:
    // What one Screenshot call came back with.
    struct Answer {
        std::string uri;
        timespec sent{};  // when the request went out
        GErrorPtr error;
        bool interactive = false;
        bool timedOut = false;
        milliseconds timeout{};  // what it was allowed
    };

    void Run() {
        Portal().g_main_context_push_thread_default(context_.get());
        TCaptureOutcome outcome;
        try {
            outcome.image = Take();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        Portal().g_main_context_pop_thread_default(context_.get());
        if (!abandoned_) done_(std::move(outcome));
        finished_ = true;
    }

    std::optional<TCapturedImage> Take() {
        const GObjectPtr<GDBusConnection> bus = SessionBus();
        const GObjectPtr<XdpPortal> portal(Portal().xdp_portal_new());

        const bool activeWindow = request_.target == TCaptureTarget::ActiveWindow;
        Answer answer = Ask(portal.get(), bus.get(), activeWindow);
        // A desktop without a picker (wlroots) fails the interactive request
        // at once: take the whole screen, still without this program on it.
        if (activeWindow && Failed(answer) && !abandoned_) answer = Ask(portal.get(), bus.get(), false);
        if (abandoned_) return std::nullopt;
        // The user told the desktop never to let this program take pictures
        // without a dialog.
        if (!answer.interactive && Failed(answer) && LookUpScreenshotPermission(bus.get()) == TScreenshotPermission::No)
            throw EScreenshotPermissionOff(capture_msg::ScreenshotPermissionOff);
        if (answer.error) throw PortalFailure(*answer.error, answer.interactive, answer.timedOut, answer.timeout);
        const std::string path = LocalPath(answer.uri);
        if (path.empty())
            throw EOSError(FormatMessage(capture_msg::PortalPictureUnreadable, {answer.uri, "file:// ではありません"}));
        struct Remove {
            const std::string& path;
            const timespec& sent;
            bool keep;
            ~Remove() {
                if (!keep) RemovePortalPicture(path, sent);
            }
        } remove{path, answer.sent, request_.keepDesktopPicture};
        TCapturedImage picture = ReadPortalPicture(path, request_.readLimits);
        // What the desktop let the user pick is taken as it is.
        if (activeWindow) return picture;
        return ChooseScreen(std::move(picture), request_);
    }

    // Whether the desktop answered "failed".
    static bool Failed(const Answer& answer) {
        return answer.error && !answer.timedOut &&
               Portal().g_error_matches(answer.error.get(), Portal().g_io_error_quark(), G_IO_ERROR_FAILED);
    }

    // How long a request may wait. A request without a dialog gets the
    // user's time too while the user has not yet allowed this program to
    // take pictures: the desktop may first ask (GNOME does).
    milliseconds Timeout(GDBusConnection* bus, bool interactive) const {
        if (interactive) return timeouts_.picked;
        if (LookUpScreenshotPermission(bus) != TScreenshotPermission::Yes)
            return std::max(timeouts_.picked, timeouts_.screen);
        return timeouts_.screen;
    }

    // One Screenshot request, waited for on this thread's main context.
    Answer Ask(XdpPortal* portal, GDBusConnection* bus, bool interactive) {
        const milliseconds timeout = Timeout(bus, interactive);
        struct Waiting {
            TRequest* request;
            XdpPortal* portal;
            Answer answer;
            bool done = false;
        } waiting{this, portal, {}};
        const GObjectPtr<GCancellable> cancellable(Portal().g_cancellable_new());
        cancellable_ = cancellable.get();
        waiting.answer.sent = PortalRequestTime();
        waiting.answer.interactive = interactive;
        Portal().xdp_portal_take_screenshot(
            portal, nullptr, interactive ? XDP_SCREENSHOT_FLAG_INTERACTIVE : XDP_SCREENSHOT_FLAG_NONE,
            cancellable.get(),
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto& w = *static_cast<Waiting*>(data);
                GError* error = nullptr;
                const GCharPtr uri(Portal().xdp_portal_take_screenshot_finish(w.portal, result, &error));
                w.answer.error.reset(error);
                if (uri) w.answer.uri = uri.get();
                w.done = true;
            },
            &waiting);
        waiting.answer.timeout = timeout;
        GSource* timer = Portal().g_timeout_source_new(static_cast<guint>(timeout.count()));
        Portal().g_source_set_callback(
            timer,
            [](gpointer data) -> gboolean {
                auto& w = *static_cast<Waiting*>(data);
                w.answer.timedOut = true;
                Portal().g_cancellable_cancel(w.request->cancellable_);
                return G_SOURCE_REMOVE;
            },
            &waiting, nullptr);
        Portal().g_source_attach(timer, context_.get());
        if (abandoned_) Portal().g_cancellable_cancel(cancellable.get());
        while (!waiting.done)
            Portal().g_main_context_iteration(context_.get(), TRUE);
        Portal().g_source_destroy(timer);
        Portal().g_source_unref(timer);
        cancellable_ = nullptr;
        return std::move(waiting.answer);
    }

    static gboolean CancelNow(gpointer data) {
        auto* request = static_cast<TRequest*>(data);
        if (request->cancellable_) Portal().g_cancellable_cancel(request->cancellable_);
        return G_SOURCE_REMOVE;
    }

    const TCaptureRequest request_;
    const TPortalTimeouts timeouts_;
    const TCaptureDone done_;
    GMainContextPtr context_;
    GCancellable* cancellable_ = nullptr;  // of the call waited for; this thread only
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

TPortalBackend::TPortalBackend(TPortalTimeouts timeouts) : timeouts_(timeouts) {}

TPortalBackend::~TPortalBackend() = default;

void TPortalBackend::Capture(const TCaptureRequest& request, TCaptureDone done) {
    const std::lock_guard lock(mutex_);
    // Threads of earlier captures that have ended are joined here.
    std::erase_if(requests_, [](const std::unique_ptr<TRequest>& r) { return r->Finished(); });
    if (!LoadPortalCalls()) {
        done({std::nullopt, std::make_exception_ptr(EOSError(capture_msg::NoPortalLibrary))});
        return;
    }
    try {
        auto started = std::make_unique<TRequest>(request, timeouts_, done);
        started->Start();
        requests_.push_back(std::move(started));
    } catch (const std::exception&) {
        done({std::nullopt, std::make_exception_ptr(EOutOfResources(msg::OutOfResources))});
    }
}

bool TPortalBackend::IsForeground(TWindowId) { return false; }
