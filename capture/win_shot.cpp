#include "win_shot.h"

#include <new>

#include "bitmap.h"
#include "capture_geometry.h"
#include "exceptions.h"
#include "picture.h"
#include "pixel_store.h"

TWinShot::TWinShot() = default;
TWinShot::TWinShot(std::unique_ptr<TCaptureBackend> backend) : backend_(std::move(backend)) {}
TWinShot::~TWinShot() = default;

TCaptureBackend& TWinShot::Backend() {
    // Kept only once made, so a display that appears later is found.
    if (!backend_) backend_ = CreateCaptureBackend();
    return *backend_;
}

std::optional<TCapturedImage> TWinShot::Capture() {
    TCaptureBackend& backend = Backend();
    TRect rect;
    const TRect screen = backend.PrimaryScreen();
    if (activeWindow_) {
        const std::optional<TWindowId> window = ChooseWindow(backend.Windows());
        if (!window) return std::nullopt;
        const std::optional<TRect> windowRect = backend.WindowRect(*window);
        if (!windowRect) return std::nullopt;  // closed meanwhile
        rect = *windowRect;
    } else {
        rect = screen;
    }
    const std::optional<TCaptureArea> area = ClipToScreen(rect, screen);
    if (!area) return std::nullopt;

    TCapturedImage image;
    image.width = area->screen.Width();
    image.height = area->screen.Height();
    const size_t stride = RowStride(image.width, 32);
    if (int64_t{image.width} * image.height > kMaxPixels) throw EOutOfResources(msg::OutOfResources);
    try {
        image.bgrx = TPixelBuffer(stride * static_cast<size_t>(image.height));
    } catch (const std::bad_alloc&) {
        throw EOutOfResources(msg::OutOfResources);
    }
    backend.CopyPixels(area->screen, image.bgrx.data(), stride);
    if (includeMouseCursor_) {
        if (const std::optional<TCursorImage> cursor = backend.CursorImage())
            DrawCursor(*cursor, image.bgrx.data(), image.width, image.height, stride, area->screen.Left,
                       area->screen.Top);
    }
    return image;
}

bool TWinShot::IsForeground(TWindowId window) {
    try {
        return Backend().IsForeground(window);
    } catch (const Exception&) {
        return false;
    }
}

std::unique_ptr<TBitmap> CaptureBitmap(TWinShot& shot) {
    auto bitmap = std::make_unique<TBitmap>();
    if (std::optional<TCapturedImage> image = shot.Capture())
        bitmap->AdoptDeviceImage(image->width, image->height, std::move(image->bgrx));
    return bitmap;
}

void CaptureIntoPicture(TWinShot& shot, TPicture& picture) {
    const std::unique_ptr<TBitmap> bitmap = CaptureBitmap(shot);
    picture.SetBitmap(bitmap.get());
}

void CaptureDesktopIntoPicture(TWinShot& shot, TPicture& picture) {
    struct RestoreActiveWindow {
        TWinShot& shot;
        ~RestoreActiveWindow() { shot.SetActiveWindow(true); }
    } restore{shot};
    shot.SetActiveWindow(false);
    CaptureIntoPicture(shot, picture);
}
