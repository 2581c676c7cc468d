/*
 * Implements the in-memory screen of the tests. The windows are held bottom to top, the primary
 * monitor comes first and is followed by the others, and every pixel is computed from its root
 * coordinates. CopyPixels also appends each area it is asked for to copies, so a test can check
 * which parts were read.
 */
#include "fake_backend.h"

std::unique_ptr<TFakeCaptureBackend> TFakeCaptureBackend::DefaultScene() {
    auto scene = std::make_unique<TFakeCaptureBackend>();
    // Rectangles are left, top, right, bottom, so window 2 spans 320x240 and lies above window 1.
    scene->windows = {{1, {40, 30, 440, 330}}, {2, {100, 80, 420, 320}}};
    scene->foreground = 2;
    return scene;
}

TColor TFakeCaptureBackend::ScreenColour(int x, int y) {
    // Red is x mod 256, green is y mod 256, and blue mixes x >> 8 with y >> 4. Example: (300,20)
    // gives red 44, green 20 and blue 1.
    const uint32_t r = static_cast<uint32_t>(x) & 0xFF, g = static_cast<uint32_t>(y) & 0xFF;
    const uint32_t b = (static_cast<uint32_t>(x) >> 8 | static_cast<uint32_t>(y) >> 4) & 0xFF;
    return static_cast<TColor>(r | g << 8 | b << 16);
}

TWindowStack TFakeCaptureBackend::Windows() {
    TWindowStack stack;
    for (const TFakeWindow& w : windows) {
        const TWindowCandidate candidate{w.id, w.visible, w.minimised};
        stack.bottomToTop.push_back(candidate);
        // Without a match the stack's foreground keeps id 0. With duplicate ids the later, upper
        // entry wins.
        if (w.id == foreground) stack.foreground = candidate;
    }
    return stack;
}

std::vector<TMonitor> TFakeCaptureBackend::Monitors() {
    std::vector<TMonitor> monitors = {{"PRIMARY", primary, true}};
    monitors.insert(monitors.end(), others.begin(), others.end());
    return monitors;
}

std::optional<TRect> TFakeCaptureBackend::WindowRect(TWindowId window) {
    for (const TFakeWindow& w : windows)
        if (w.id == window) return w.rect;
    return std::nullopt;
}

void TFakeCaptureBackend::CopyPixels(const TRect& area, uint8_t* rows, size_t stride) {
    copies.push_back(area);
    for (int y = 0; y < area.Height(); ++y) {
        uint8_t* row = rows + static_cast<size_t>(y) * stride;
        for (int x = 0; x < area.Width(); ++x) {
            const TColor colour = ScreenColour(area.Left + x, area.Top + y);
            // TColor holds red in its low byte, so blue is shifted down to byte 0 here.
            row[4 * x] = static_cast<uint8_t>(colour >> 16);
            row[4 * x + 1] = static_cast<uint8_t>(colour >> 8);
            row[4 * x + 2] = static_cast<uint8_t>(colour);
            row[4 * x + 3] = 0;
        }
    }
}
