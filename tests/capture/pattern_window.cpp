// A plain X client for the capture tests: one top-level window of a given
// size and title that shows a known pattern (PatternColour) and takes the
// focus like any application. Runs until it is killed or the display goes.
//
//   pattern_window TITLE WIDTH HEIGHT SEED
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pattern.h"

namespace {

// Looks the atom up by name and creates it on the server when it does not exist yet, because
// only_if_exists is 0. A failed round trip gives XCB_ATOM_NONE. The reply is malloc'd by xcb,
// hence std::free, which also accepts the null reply.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 marks bad arguments; 1 marks a display the window cannot use.
    if (argc != 5) {
        std::fprintf(stderr, "usage: pattern_window TITLE WIDTH HEIGHT SEED\n");
        return 2;
    }
    const std::string title = argv[1];
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), seed = std::atoi(argv[4]);
    // atoi gives 0 for text that is not a number, so such text is refused here. Sizes above 4096
    // are refused too, which keeps the later uint16_t and int16_t casts exact.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return 2;

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // xcb_connect hands back a connection object even when it fails, so its error flag is the
    // test. A null display name means the DISPLAY variable.
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // Depth 24 takes the pattern as it is; depth 16 (5-6-5) its top bits.
    if (screen->root_depth != 24 && screen->root_depth != 16) {
        std::fprintf(stderr, "pattern_window: needs a depth-24 or depth-16 screen\n");
        return 1;
    }
    // In Z format a depth-24 pixel takes 4 bytes and a depth-16 pixel takes 2.
    const int bytesPerPixel = screen->root_depth == 24 ? 4 : 2;

    // The pattern lives in the window's background pixmap, so the server
    // repaints every exposure by itself.
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    // The maximum request length comes in 4-byte units, and 64 bytes are held back for the
    // PutImage header. For example, 65535 units give 262076 bytes; with 640 pixels at depth 24
    // (2560-byte rows), that puts 102 rows in each request.
    const size_t maxBytes = xcb_get_maximum_request_length(c) * size_t{4} - 64;
    // Each row is padded to a multiple of 4 bytes: 201 pixels at 2 bytes make 402 bytes, stored as
    // 404.
    const size_t rowBytes = (static_cast<size_t>(width) * bytesPerPixel + 3) / 4 * 4;
    // At least one row goes in each band, even when a single row exceeds maxBytes.
    const int bandRows = std::max(1, static_cast<int>(maxBytes / rowBytes));
    std::vector<uint8_t> band;
    for (int top = 0; top < height; top += bandRows) {
        const int rows = std::min(bandRows, height - top);
        // assign zeroes the whole band, padding bytes included.
        band.assign(static_cast<size_t>(rows) * rowBytes, 0);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t rgb = PatternColour(x, top + y, seed);
                uint8_t* p = &band[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * bytesPerPixel];
                if (bytesPerPixel == 4) {
                    // The 32-bit value is copied in the client's own byte order.
                    std::memcpy(p, &rgb, 4);
                } else {
                    // Red sits in bits 16-23, green in 8-15 and blue in 0-7, and each keeps its
                    // top 5, 6 and 5 bits. For example, 0xFF8040 becomes 0xF800 | 0x0400 | 0x08 =
                    // 0xFC08.
                    const uint16_t v =
                        static_cast<uint16_t>((rgb >> 8 & 0xF800) | (rgb >> 5 & 0x07E0) | (rgb >> 3 & 0x1F));
                    std::memcpy(p, &v, 2);
                }
            }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(rows), 0, static_cast<int16_t>(top), 0, screen->root_depth,
                      static_cast<uint32_t>(band.size()), band.data());
    }

    const xcb_window_t window = xcb_generate_id(c);
    // The value list must follow the mask's bit order, so the background pixmap comes before the
    // event mask.
    const uint32_t values[] = {pixmap, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(title.size()), title.data());
    // The same title bytes are set again as UTF-8 under _NET_WM_NAME.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, Atom(c, "_NET_WM_NAME"), Atom(c, "UTF8_STRING"), 8,
                        static_cast<uint32_t>(title.size()), title.data());
    // The instance and class names are separated by a NUL. sizeof counts the final NUL as well, so
    // both names end in one.
    const char windowClass[] = "pattern_window\0PatternWindow";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof windowClass,
                        windowClass);
    // WM_HINTS with the input hint set: the window takes the focus.
    const uint32_t hints[9] = {1, 1, 0, 0, 0, 0, 0, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    // The window is mapped only after its properties are set, so they are already there when the
    // window manager handles the map. The flush sends every queued request.
    xcb_map_window(c, window);
    xcb_flush(c);

    // Events are only drained. xcb_wait_for_event returns null once the connection breaks, which
    // ends the loop.
    while (xcb_generic_event_t* event = xcb_wait_for_event(c))
        std::free(event);
    xcb_disconnect(c);
    return 0;
}
