/*
 * Picks a capture backend from the environment and holds the steps that captures share. A
 * screen-reading backend chooses a rectangle and clips it to a screen. It then copies that
 * rectangle's pixels into a new 32-bit image, draws the cursor if asked, and records the monitors
 * the image covers in the image's own coordinates. Capture wraps the synchronous CaptureNow, so a
 * throw reaches the done callback as an error instead of escaping. CropCapture cuts a part from an
 * earlier image and re-bases its monitors the same way.
 */
#include "capture_backend.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "capture_geometry.h"
#include "exceptions.h"
#include "fake_backend.h"
#include "pixel_store.h"
#include "portal_backend.h"
#include "x11_backend.h"

namespace {

// An unset variable and an empty one both read as empty.
std::string_view Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

std::vector<TMonitor> MonitorsWithin(const std::vector<TMonitor>& monitors, const TRect& area) {
    std::vector<TMonitor> within;
    for (const TMonitor& m : monitors) {
        const TRect part = Intersection(m.area, area);
        // A monitor whose overlap with the area has no width is dropped.
        if (part.Width() <= 0) continue;
        // The kept part is moved to the area's origin: a monitor at (1920,0)-(3840,1080) and an
        // area at (1000,100)-(2500,900) overlap at (1920,100)-(2500,900), kept as
        // (920,0)-(1500,800).
        within.push_back({m.name,
                          {part.Left - area.Left, part.Top - area.Top, part.Right - area.Left, part.Bottom - area.Top},
                          m.primary});
    }
    return within;
}

TCapturedImage NewCapturedImage(int width, int height) {
    TPixelStore rows(FormatLayout(pfDevice, width, height));
    return {width, height, rows.TakeRows()};
}

TCapturedImage CropCapture(const TCapturedImage& image, const TRect& area) {
    TCapturedImage part = NewCapturedImage(area.Width(), area.Height());
    // Both strides are those of 32-bit rows; area must lie inside image, since rows are copied
    // without clamping.
    const size_t from = RowStride(image.width, 32), to = RowStride(part.width, 32);
    for (int y = 0; y < part.height; ++y)
        std::memcpy(part.bgrx.data() + to * static_cast<size_t>(y),
                    image.bgrx.data() + from * static_cast<size_t>(area.Top + y) + size_t{4} * area.Left,
                    size_t{4} * static_cast<size_t>(part.width));
    part.monitors = MonitorsWithin(image.monitors, area);
    return part;
}

bool WaylandSession() {
    return !Environment("WAYLAND_DISPLAY").empty() || Environment("XDG_SESSION_TYPE") == "wayland";
}

std::unique_ptr<TCaptureBackend> CreateCaptureBackend() {
    // A set PELKO_CAPTURE_BACKEND decides alone; an unknown value gives an unavailable backend
    // naming it rather than falling back to detection.
    const std::string_view choice = Environment("PELKO_CAPTURE_BACKEND");
    if (choice == "x11") return std::make_unique<TX11Backend>();
    if (choice == "portal") return std::make_unique<TPortalBackend>();
    if (choice == "fake") return TFakeCaptureBackend::DefaultScene();
    if (choice == "none") return std::make_unique<TUnavailableBackend>(capture_msg::Disabled);
    if (!choice.empty())
        return std::make_unique<TUnavailableBackend>(FormatMessage(capture_msg::UnknownBackend, {choice}));
    // Wayland is tested before DISPLAY, so a session with both set uses the portal.
    if (WaylandSession()) return std::make_unique<TPortalBackend>();
    if (!Environment("DISPLAY").empty()) return std::make_unique<TX11Backend>();
    return std::make_unique<TUnavailableBackend>(capture_msg::NoDisplay);
}

void TScreenReaderBackend::Capture(const TCaptureRequest& request, TCaptureDone done) {
    TCaptureOutcome outcome;
    try {
        outcome.image = CaptureNow(request);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    // done is called once, outside the try, with an image, an error, or neither when CaptureNow
    // gave nothing.
    done(std::move(outcome));
}

std::optional<TCapturedImage> TScreenReaderBackend::CaptureNow(const TCaptureRequest& request) {
    const std::vector<TMonitor> monitors = Monitors();
    TRect rect, screen;
    if (request.target == TCaptureTarget::ActiveWindow) {
        // A window is taken within the primary screen.
        screen = *ChosenScreenArea(monitors, TScreenChoice::Primary, 0, std::nullopt);
        const std::optional<TWindowId> window = ChooseWindow(Windows());
        // No chosen window gives no image and no error.
        if (!window) return std::nullopt;
        const std::optional<TRect> windowRect = WindowRect(*window);
        if (!windowRect) return std::nullopt;  // closed meanwhile
        rect = *windowRect;
    } else {
        // The pointer is asked for only when the screen under it is wanted.
        const std::optional<TPoint> pointer =
            request.screen == TScreenChoice::UnderPointer ? PointerPosition() : std::nullopt;
        const std::optional<TRect> chosen = ChosenScreenArea(monitors, request.screen, request.monitorNumber, pointer);
        if (!chosen)
            throw EOSError(FormatMessage(capture_msg::NoSuchMonitor,
                                         {std::to_string(request.monitorNumber), std::to_string(monitors.size())}));
        rect = screen = *chosen;
    }
    const std::optional<TCaptureArea> area = ClipToScreen(rect, screen);
    // A rectangle with nothing on the screen yields no image.
    if (!area) return std::nullopt;

    TCapturedImage image = NewCapturedImage(area->screen.Width(), area->screen.Height());
    const size_t stride = RowStride(image.width, 32);
    CopyPixels(area->screen, image.bgrx.data(), stride);
    if (request.includePointer) {
        // The capture's top-left is passed so the cursor's screen position becomes a position in
        // the image.
        if (const std::optional<TCursorImage> cursor = CursorImage())
            DrawCursor(*cursor, image.bgrx.data(), image.width, image.height, stride, area->screen.Left,
                       area->screen.Top);
    }
    image.monitors = MonitorsWithin(monitors, area->screen);
    return image;
}

void TUnavailableBackend::Capture(const TCaptureRequest&, TCaptureDone done) {
    // Every capture fails with the reason given at construction and never brings an image.
    done({std::nullopt, std::make_exception_ptr(EOSError(reason_))});
}

bool TUnavailableBackend::IsForeground(TWindowId) { return false; }
