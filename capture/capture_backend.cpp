#include "capture_backend.h"

#include <cstdlib>
#include <string_view>

#include "capture_geometry.h"
#include "exceptions.h"
#include "fake_backend.h"
#include "pixel_store.h"
#include "portal_backend.h"
#include "x11_backend.h"

namespace {

std::string_view Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

TCapturedImage NewCapturedImage(int width, int height) {
    TPixelStore rows(FormatLayout(pfDevice, width, height));
    return {width, height, std::move(rows.bits)};
}

bool WaylandSession() {
    return !Environment("WAYLAND_DISPLAY").empty() || Environment("XDG_SESSION_TYPE") == "wayland";
}

std::unique_ptr<TCaptureBackend> CreateCaptureBackend() {
    const std::string_view choice = Environment("PELKO_CAPTURE_BACKEND");
    if (choice == "x11") return std::make_unique<TX11Backend>();
    if (choice == "portal") return std::make_unique<TPortalBackend>();
    if (choice == "fake") return TFakeCaptureBackend::DefaultScene();
    if (choice == "none") return std::make_unique<TUnavailableBackend>(capture_msg::Disabled);
    if (!choice.empty())
        return std::make_unique<TUnavailableBackend>(FormatMessage(capture_msg::UnknownBackend, {choice}));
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
    done(std::move(outcome));
}

std::optional<TCapturedImage> TScreenReaderBackend::CaptureNow(const TCaptureRequest& request) {
    TRect rect;
    const TRect screen = PrimaryScreen();
    if (request.target == TCaptureTarget::ActiveWindow) {
        const std::optional<TWindowId> window = ChooseWindow(Windows());
        if (!window) return std::nullopt;
        const std::optional<TRect> windowRect = WindowRect(*window);
        if (!windowRect) return std::nullopt;  // closed meanwhile
        rect = *windowRect;
    } else {
        rect = screen;
    }
    const std::optional<TCaptureArea> area = ClipToScreen(rect, screen);
    if (!area) return std::nullopt;

    TCapturedImage image = NewCapturedImage(area->screen.Width(), area->screen.Height());
    const size_t stride = RowStride(image.width, 32);
    CopyPixels(area->screen, image.bgrx.data(), stride);
    if (request.includePointer) {
        if (const std::optional<TCursorImage> cursor = CursorImage())
            DrawCursor(*cursor, image.bgrx.data(), image.width, image.height, stride, area->screen.Left,
                       area->screen.Top);
    }
    return image;
}

void TUnavailableBackend::Capture(const TCaptureRequest&, TCaptureDone done) {
    done({std::nullopt, std::make_exception_ptr(EOSError(reason_))});
}

bool TUnavailableBackend::IsForeground(TWindowId) { return false; }
