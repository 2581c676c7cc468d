/*
 * Implements the X11 capture backend over a single xcb connection. The constructor opens it, and
 * Connected reopens it whenever a call finds it broken. Connected also reads the root window's
 * size, its pixel layout and four EWMH atoms into a State, and every query method starts by
 * calling Connected. Window queries send all their requests before reading any replies. Monitors
 * and CursorImage probe the RandR and XFixes versions once per connection. CopyPixels fetches the
 * root's pixels in bands and converts them row by row. Failed replies are dropped and treated as
 * missing data, while a lost connection is raised as EOSError after each group of requests.
 */
#include "x11_backend.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "exceptions.h"
#include "x11_pixels.h"

namespace {

// xcb hands back replies and errors as malloc'd blocks, so Reply frees them with std::free.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Closes the connection whenever its State is destroyed, including a State abandoned when
// Connected throws partway through.
struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// Takes a reply, dropping the error that came instead of it.
template <class T, class Cookie, class Fetch>
Reply<T> Take(xcb_connection_t* c, Cookie cookie, Fetch fetch) {
    xcb_generic_error_t* error = nullptr;
    // The fetch blocks until the reply arrives; on failure it returns null and fills error
    // instead, and the error is freed here so that callers only ever test the reply for null.
    Reply<T> reply(fetch(c, cookie, &error));
    std::free(error);
    return reply;
}

// Longest stacking list read (windows), and the largest image piece fetched
// in one request: large screens come in bands, so the reply xcb allocates
// stays bounded.
constexpr uint32_t kMaxWindows = 65536;
// 64 MiB per band. For example, a 7680-pixel-wide root at 32 bits per pixel has 30720-byte rows,
// which gives 2184 rows per band.
constexpr size_t kBandBytes = size_t{64} << 20;
// Deepest window tree walked up to its top-level window.
constexpr int kMaxTreeDepth = 64;

// Used by FillWhite for the three colour bytes; the unused fourth byte stays 0, matching what
// ConvertXRow writes.
constexpr uint8_t kWhite = 0xFF;

void FillWhite(uint8_t* rows, size_t stride, int width, int height) {
    for (int y = 0; y < height; ++y) {
        uint8_t* row = rows + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = kWhite;
            row[4 * x + 3] = 0;
        }
    }
}

// Touching edges count as inside, and an inner rectangle with zero width or height passes, but an
// inverted one does not.
bool Inside(const TRect& inner, const TRect& outer) {
    return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right <= outer.Right &&
           inner.Bottom <= outer.Bottom && inner.Left <= inner.Right && inner.Top <= inner.Bottom;
}

// Overlaps with no area, including rectangles that only share an edge, give a default TRect. For
// example, {0,0,100,100} and {100,0,200,100} give Right 100 <= Left 100, so the default is
// returned.
TRect Intersect(const TRect& a, const TRect& b) {
    TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
    if (r.Right <= r.Left || r.Bottom <= r.Top) return {};
    return r;
}

}  // namespace

// Everything learned about one connection. Connected replaces the whole State on reconnect, so
// atoms, layout and extension flags are read again.
struct TX11Backend::State {
    std::unique_ptr<xcb_connection_t, Disconnect> connection;
    xcb_window_t root = 0;
    TRect rootRect;
    TXPixelLayout layout;
    // Stays 32 unless a pixmap format matching the root depth is found, in which case
    // layoutSupported is false anyway.
    int scanlinePad = 32;
    // When false, CopyPixels throws UnsupportedVisual before requesting any image.
    bool layoutSupported = false;

    // Each stays XCB_ATOM_NONE if interning its name failed.
    xcb_atom_t netActiveWindow = XCB_ATOM_NONE;
    xcb_atom_t netClientListStacking = XCB_ATOM_NONE;
    xcb_atom_t netWmState = XCB_ATOM_NONE;
    xcb_atom_t netWmStateHidden = XCB_ATOM_NONE;

    // Extensions are asked for their version once per connection, as XFixes
    // demands before its first use.
    bool extensionsQueried = false;
    // Both RandR flags come from a single version query; a 1.5 server sets both of them.
    bool randrMonitors = false;       // RandR 1.5: monitors with a primary flag
    bool randrPrimaryOutput = false;  // RandR 1.3: the primary output
    bool xfixes = false;

    xcb_connection_t* c() const { return connection.get(); }

    // The foreground window: the window manager's _NET_ACTIVE_WINDOW, or
    // without one the top-level window holding the input focus.
    xcb_window_t Foreground();
    // The child of the root that holds window: its frame under a reparenting
    // window manager. 0 when the window is gone.
    xcb_window_t TopLevel(xcb_window_t window);
    std::vector<xcb_window_t> StackingBottomToTop();
    // Sets the three extension flags; Monitors and CursorImage call it before reading them.
    void QueryExtensions();
    // A lost connection is reported; the next call connects again.
    void CheckConnection() const {
        if (xcb_connection_has_error(c())) throw EOSError(capture_msg::ConnectionLost);
    }
};

// Connecting eagerly makes an unreachable display throw from the constructor rather than at the
// first query.
TX11Backend::TX11Backend(std::string displayName) : displayName_(std::move(displayName)) { Connected(); }

TX11Backend::~TX11Backend() = default;

TX11Backend::State& TX11Backend::Connected() {
    // A healthy State is reused. Otherwise it is dropped first, so that a failed reconnect leaves
    // no State and the next call tries again.
    if (state_ && !xcb_connection_has_error(state_->c())) return *state_;
    state_.reset();

    const char* environment = std::getenv("DISPLAY");
    // An explicit display name wins over the environment; $DISPLAY is used only when the name is
    // empty. If both are empty, NoDisplay is thrown.
    const std::string shown = displayName_.empty() && environment ? environment : displayName_;
    if (shown.empty()) throw EOSError(capture_msg::NoDisplay);
    auto state = std::make_unique<State>();
    int screenNumber = 0;
    // xcb_connect sets screenNumber to the screen part of the display name, which picks the root
    // below.
    state->connection.reset(xcb_connect(shown.c_str(), &screenNumber));
    if (xcb_connection_has_error(state->c())) throw EOSError(FormatMessage(capture_msg::CannotConnect, {shown}));
    xcb_connection_t* c = state->c();
    // These send the extension queries without waiting, so QueryExtensions later reads cached
    // answers.
    xcb_prefetch_extension_data(c, &xcb_randr_id);
    xcb_prefetch_extension_data(c, &xcb_xfixes_id);

    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    // The display name asked for a screen number beyond those the server has.
    if (!screens.rem) throw EOSError(FormatMessage(capture_msg::CannotConnect, {shown}));
    const xcb_screen_t* screen = screens.data;
    state->root = screen->root;
    state->rootRect = {0, 0, screen->width_in_pixels, screen->height_in_pixels};

    // How the root's pixels come over the wire: bits per pixel and row
    // padding of its depth, byte order, and the channel masks of its visual.
    state->layout.msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    bool haveFormat = false, trueColour = false;
    // If several formats match the root depth, the last one wins.
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == screen->root_depth) {
            state->layout.bitsPerPixel = f.data->bits_per_pixel;
            state->scanlinePad = f.data->scanline_pad;
            haveFormat = true;
        }
    }
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id != screen->root_visual) continue;
            // DirectColor is accepted alongside TrueColor; both carry the channel masks read here.
            trueColour =
                v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR || v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR;
            state->layout.redMask = v.data->red_mask;
            state->layout.greenMask = v.data->green_mask;
            state->layout.blueMask = v.data->blue_mask;
        }
    }
    // XRowBytes with width 1 returns 0 when the scanline pad is not a positive multiple of 8, so
    // such servers are refused here.
    state->layoutSupported = haveFormat && trueColour && IsSupportedLayout(state->layout) &&
                             XRowBytes(1, state->layout.bitsPerPixel, state->scanlinePad) != 0;

    const char* names[] = {"_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"};
    xcb_atom_t* atoms[] = {&state->netActiveWindow, &state->netClientListStacking, &state->netWmState,
                           &state->netWmStateHidden};
    // All four intern requests are sent before any reply is read, costing one round trip instead
    // of four.
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i)
        cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
    for (size_t i = 0; i < std::size(names); ++i)
        if (auto reply = Take<xcb_intern_atom_reply_t>(c, cookies[i], xcb_intern_atom_reply)) *atoms[i] = reply->atom;
    // Without this check, a connection that broke during the atom replies would be stored and
    // reused.
    state->CheckConnection();
    state_ = std::move(state);
    return *state_;
}

void TX11Backend::State::QueryExtensions() {
    if (extensionsQueried) return;
    // Set before the queries, so a failed query is not repeated on this connection.
    extensionsQueried = true;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c(), &xcb_randr_id);
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c(), &xcb_xfixes_id);
    xcb_randr_query_version_cookie_t randrCookie{};
    xcb_xfixes_query_version_cookie_t fixesCookie{};
    if (randr && randr->present) randrCookie = xcb_randr_query_version(c(), 1, 5);
    if (fixes && fixes->present) fixesCookie = xcb_xfixes_query_version(c(), 4, 0);
    if (randr && randr->present) {
        if (auto v = Take<xcb_randr_query_version_reply_t>(c(), randrCookie, xcb_randr_query_version_reply)) {
            // Versions are compared as major*100+minor. For example, RandR 1.4 gives 104, which
            // sets randrPrimaryOutput but not randrMonitors.
            const uint32_t version = v->major_version * 100 + v->minor_version;
            randrMonitors = version >= 105;
            randrPrimaryOutput = version >= 103;
        }
    }
    if (fixes && fixes->present) {
        if (auto v = Take<xcb_xfixes_query_version_reply_t>(c(), fixesCookie, xcb_xfixes_query_version_reply))
            xfixes = v->major_version >= 1;
    }
}

// Walks up through parents until the window whose parent is the root. A window with no parent is
// returned as it is. A vanished window, or a tree deeper than kMaxTreeDepth, gives 0.
xcb_window_t TX11Backend::State::TopLevel(xcb_window_t window) {
    if (window == root) return root;
    for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
        auto tree = Take<xcb_query_tree_reply_t>(c(), xcb_query_tree(c(), window), xcb_query_tree_reply);
        if (!tree) return 0;
        if (tree->parent == root || tree->parent == XCB_WINDOW_NONE) return window;
        window = tree->parent;
    }
    return 0;
}

xcb_window_t TX11Backend::State::Foreground() {
    // Asks for one 32-bit item of _NET_ACTIVE_WINDOW on the root.
    auto active = Take<xcb_get_property_reply_t>(
        c(), xcb_get_property(c(), 0, root, netActiveWindow, XCB_ATOM_WINDOW, 0, 1), xcb_get_property_reply);
    if (active && active->type == XCB_ATOM_WINDOW && active->format == 32 &&
        xcb_get_property_value_length(active.get()) >= 4) {
        xcb_window_t window;
        std::memcpy(&window, xcb_get_property_value(active.get()), sizeof window);
        return window;
    }
    auto focus = Take<xcb_get_input_focus_reply_t>(c(), xcb_get_input_focus(c()), xcb_get_input_focus_reply);
    // PointerRoot, None and the root itself mean that no window has the focus.
    if (!focus || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == XCB_WINDOW_NONE ||
        focus->focus == root)
        return 0;
    // The focus is often a child inside an application's window, so the walk climbs up to the
    // root's child.
    return TopLevel(focus->focus);
}

std::vector<xcb_window_t> TX11Backend::State::StackingBottomToTop() {
    // The length argument counts 32-bit units, so at most kMaxWindows window ids are read.
    auto list = Take<xcb_get_property_reply_t>(
        c(), xcb_get_property(c(), 0, root, netClientListStacking, XCB_ATOM_WINDOW, 0, kMaxWindows),
        xcb_get_property_reply);
    if (list && list->type == XCB_ATOM_WINDOW && list->format == 32) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
        // xcb gives the value length in bytes; dividing by 4 gives the number of 32-bit ids.
        const size_t count = static_cast<size_t>(xcb_get_property_value_length(list.get())) / 4;
        return {ids, ids + count};
    }
    // No window manager: the root's children are its stacking order.
    auto tree = Take<xcb_query_tree_reply_t>(c(), xcb_query_tree(c(), root), xcb_query_tree_reply);
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return {children, children + xcb_query_tree_children_length(tree.get())};
}

TWindowStack TX11Backend::Windows() {
    State& x = Connected();
    xcb_connection_t* c = x.c();
    // A dropped connection yields XCB_WINDOW_NONE here as well, which is why the branch below
    // checks the connection before returning an empty stack.
    const xcb_window_t foreground = x.Foreground();
    TWindowStack stack;
    if (foreground == XCB_WINDOW_NONE) {
        x.CheckConnection();
        return stack;
    }
    std::vector<xcb_window_t> ids = x.StackingBottomToTop();
    // The foreground window is queried in the same batch, then taken back off the end below.
    ids.push_back(foreground);

    // Ask for every window's state at once, then read the answers.
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_property_cookie_t> states;
    for (xcb_window_t id : ids) {
        attributes.push_back(xcb_get_window_attributes(c, id));
        // Reads up to 64 atoms of _NET_WM_STATE for each window.
        states.push_back(xcb_get_property(c, 0, id, x.netWmState, XCB_ATOM_ATOM, 0, 64));
    }
    std::vector<TWindowCandidate> candidates;
    for (size_t i = 0; i < ids.size(); ++i) {
        // A window whose replies fail counts as neither visible nor minimised.
        TWindowCandidate candidate{ids[i], false, false};
        if (auto a = Take<xcb_get_window_attributes_reply_t>(c, attributes[i], xcb_get_window_attributes_reply))
            candidate.visible = a->map_state == XCB_MAP_STATE_VIEWABLE;
        if (auto s = Take<xcb_get_property_reply_t>(c, states[i], xcb_get_property_reply);
            s && s->type == XCB_ATOM_ATOM && s->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(s.get()));
            const size_t count = static_cast<size_t>(xcb_get_property_value_length(s.get())) / 4;
            // The window counts as minimised when _NET_WM_STATE_HIDDEN appears among its state
            // atoms.
            candidate.minimised = std::find(atoms, atoms + count, x.netWmStateHidden) != atoms + count;
        }
        candidates.push_back(candidate);
    }
    x.CheckConnection();
    stack.foreground = candidates.back();
    candidates.pop_back();
    stack.bottomToTop = std::move(candidates);
    return stack;
}

// The geometry of a root child is relative to the root, so the rectangle is in root coordinates.
std::optional<TRect> TX11Backend::WindowRect(TWindowId window) {
    State& x = Connected();
    const xcb_window_t top = x.TopLevel(window);
    x.CheckConnection();
    if (top == XCB_WINDOW_NONE) return std::nullopt;
    if (top == x.root) return x.rootRect;
    auto geometry = Take<xcb_get_geometry_reply_t>(x.c(), xcb_get_geometry(x.c(), top), xcb_get_geometry_reply);
    x.CheckConnection();
    if (!geometry) return std::nullopt;
    // The outer rectangle: an X border lies outside width and height.
    const int border = geometry->border_width;
    // For example, x 10, y 20, width 300, height 200 and border 2 give {10, 20, 314, 224}.
    return TRect{geometry->x, geometry->y, geometry->x + geometry->width + 2 * border,
                 geometry->y + geometry->height + 2 * border};
}

std::vector<TMonitor> TX11Backend::Monitors() {
    State& x = Connected();
    xcb_connection_t* c = x.c();
    x.QueryExtensions();
    std::vector<TMonitor> monitors;
    if (x.randrMonitors) {
        // The third argument 1 asks RandR for active monitors only.
        auto reply =
            Take<xcb_randr_get_monitors_reply_t>(c, xcb_randr_get_monitors(c, x.root, 1), xcb_randr_get_monitors_reply);
        // Name requests are queued in the same loop as the monitors, so names[i] belongs to
        // monitors[i]; a failed name leaves that monitor's name empty.
        std::vector<xcb_get_atom_name_cookie_t> names;
        if (reply) {
            for (auto m = xcb_randr_get_monitors_monitors_iterator(reply.get()); m.rem;
                 xcb_randr_monitor_info_next(&m)) {
                monitors.push_back({"",
                                    {m.data->x, m.data->y, m.data->x + m.data->width, m.data->y + m.data->height},
                                    m.data->primary != 0});
                names.push_back(xcb_get_atom_name(c, m.data->name));
            }
        }
        for (size_t i = 0; i < names.size(); ++i)
            if (auto name = Take<xcb_get_atom_name_reply_t>(c, names[i], xcb_get_atom_name_reply))
                monitors[i].name.assign(xcb_get_atom_name_name(name.get()),
                                        static_cast<size_t>(xcb_get_atom_name_name_length(name.get())));
    } else if (x.randrPrimaryOutput) {
        auto output = Take<xcb_randr_get_output_primary_reply_t>(c, xcb_randr_get_output_primary(c, x.root),
                                                                 xcb_randr_get_output_primary_reply);
        // An output with no CRTC is not showing anything, so no monitor is added for it.
        if (output && output->output != XCB_NONE) {
            auto info = Take<xcb_randr_get_output_info_reply_t>(
                c, xcb_randr_get_output_info(c, output->output, XCB_CURRENT_TIME), xcb_randr_get_output_info_reply);
            if (info && info->crtc != XCB_NONE) {
                auto crtc = Take<xcb_randr_get_crtc_info_reply_t>(
                    c, xcb_randr_get_crtc_info(c, info->crtc, XCB_CURRENT_TIME), xcb_randr_get_crtc_info_reply);
                if (crtc)
                    monitors.push_back({"", {crtc->x, crtc->y, crtc->x + crtc->width, crtc->y + crtc->height}, true});
            }
        }
    }
    x.CheckConnection();
    // Only what the root holds; with no monitor left, the whole root.
    std::vector<TMonitor> onRoot;
    for (TMonitor& m : monitors) {
        // A monitor partly outside the root is clipped to it; one wholly outside is dropped by the
        // width check.
        m.area = Intersect(m.area, x.rootRect);
        if (m.area.Width() > 0) onRoot.push_back(std::move(m));
    }
    // With RandR missing, or no monitor on the root, the whole root serves as a single primary
    // monitor.
    if (onRoot.empty()) onRoot.push_back({"", x.rootRect, true});
    return onRoot;
}

std::optional<TPoint> TX11Backend::PointerPosition() {
    State& x = Connected();
    auto pointer = Take<xcb_query_pointer_reply_t>(x.c(), xcb_query_pointer(x.c(), x.root), xcb_query_pointer_reply);
    x.CheckConnection();
    // same_screen is false when the pointer is on another screen of this display.
    if (!pointer || !pointer->same_screen) return std::nullopt;
    return TPoint{pointer->root_x, pointer->root_y};
}

// Each of the height rows written at stride intervals takes 4*width bytes of BGRX.
void TX11Backend::CopyPixels(const TRect& area, uint8_t* rows, size_t stride) {
    State& x = Connected();
    if (!x.layoutSupported) throw EOSError(capture_msg::UnsupportedVisual);
    const int width = area.Width(), height = area.Height();
    if (width <= 0 || height <= 0) return;
    // An area not wholly on the root is made all white rather than partly copied.
    if (!Inside(area, x.rootRect)) {
        FillWhite(rows, stride, width, height);
        return;
    }
    xcb_connection_t* c = x.c();
    const size_t rowBytes = XRowBytes(width, x.layout.bitsPerPixel, x.scanlinePad);
    // For example, rows wider than 64 MiB still give 1 row per band, and a short area gives a
    // single band of height rows.
    const int bandRows = static_cast<int>(std::clamp<size_t>(kBandBytes / rowBytes, 1, static_cast<size_t>(height)));
    auto request = [&](int top) {
        const int rowsInBand = std::min(bandRows, height - top);
        return xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x.root, static_cast<int16_t>(area.Left),
                             static_cast<int16_t>(area.Top + top), static_cast<uint16_t>(width),
                             static_cast<uint16_t>(rowsInBand), ~0u);
    };
    // The next band is asked for before this one is converted, so the server
    // works while we copy.
    xcb_get_image_cookie_t cookie = request(0);
    for (int top = 0; top < height; top += bandRows) {
        const int rowsInBand = std::min(bandRows, height - top);
        xcb_get_image_cookie_t next{};
        // At most two image requests are outstanding at once: the one being read and the next one.
        if (top + bandRows < height) next = request(top + bandRows);
        auto image = Take<xcb_get_image_reply_t>(c, cookie, xcb_get_image_reply);
        uint8_t* target = rows + static_cast<size_t>(top) * stride;
        // A failed reply, depth 0 or data shorter than rowBytes times the band's rows all fall
        // back to white for that band.
        if (image && image->depth != 0 &&
            static_cast<size_t>(xcb_get_image_data_length(image.get())) >= rowBytes * rowsInBand) {
            const uint8_t* source = xcb_get_image_data(image.get());
            for (int y = 0; y < rowsInBand; ++y)
                ConvertXRow(x.layout, source + rowBytes * y, width, target + stride * y);
        } else {
            // The copy failing leaves the white of a fresh image.
            FillWhite(target, stride, width, rowsInBand);
        }
        // After the last band, next was never sent, and the loop ends before cookie is used again.
        cookie = next;
    }
    x.CheckConnection();
}

std::optional<TCursorImage> TX11Backend::CursorImage() {
    State& x = Connected();
    x.QueryExtensions();
    if (!x.xfixes) return std::nullopt;
    auto reply = Take<xcb_xfixes_get_cursor_image_reply_t>(x.c(), xcb_xfixes_get_cursor_image(x.c()),
                                                           xcb_xfixes_get_cursor_image_reply);
    x.CheckConnection();
    if (!reply) return std::nullopt;
    // The product is computed in size_t. For example, a 32x32 cursor gives 1024 ARGB words.
    const size_t count = static_cast<size_t>(reply->width) * reply->height;
    // A reply with fewer words than width times height is treated as having no cursor.
    if (count == 0 || static_cast<size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(reply.get())) < count)
        return std::nullopt;
    TCursorImage cursor;
    cursor.x = reply->x;
    cursor.y = reply->y;
    cursor.hotX = reply->xhot;
    cursor.hotY = reply->yhot;
    cursor.width = reply->width;
    cursor.height = reply->height;
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    cursor.argb.assign(pixels, pixels + count);
    return cursor;
}

bool TX11Backend::IsForeground(TWindowId window) {
    State& x = Connected();
    const xcb_window_t foreground = x.Foreground();
    if (foreground == XCB_WINDOW_NONE || window == XCB_WINDOW_NONE) return false;
    const xcb_window_t a = x.TopLevel(foreground), b = x.TopLevel(window);
    x.CheckConnection();
    // Both windows are reduced to their top-level windows, so a child of the active window counts
    // too; two vanished windows, both reduced to 0, are not a match.
    return a != XCB_WINDOW_NONE && a == b;
}
