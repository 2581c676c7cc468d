/*
 * Implements the capture arithmetic that needs no window system: choosing the window to take from
 * a stacking snapshot, cutting a window's rectangle down to one screen, and blending the cursor's
 * picture into captured rows. The three functions share no state and work only on their arguments.
 */
#include "capture_geometry.h"

#include <algorithm>

namespace {

// Id 0 never qualifies, so an entry without a window is never chosen.
bool Qualifies(const TWindowCandidate& window) { return window.id != 0 && window.visible && !window.minimised; }

// Premultiplied source over destination, one 8-bit channel.
uint8_t Over(uint32_t source, uint32_t destination, uint32_t alpha) {
    // Premultiplied blending: the result is source + destination × (255 − alpha) / 255, rounded by
    // the +127. The cap at 255 keeps a source channel larger than its alpha from overflowing the
    // byte. Example: source 100, destination 200, alpha 128 gives 100 + 25527 / 255 = 100 + 100 =
    // 200.
    return static_cast<uint8_t>(std::min<uint32_t>(255, source + (destination * (255 - alpha) + 127) / 255));
}

}  // namespace

std::optional<TWindowId> ChooseWindow(const TWindowStack& stack) {
    // Without a foreground window nothing is taken, even when other windows are shown.
    if (stack.foreground.id == 0) return std::nullopt;
    if (Qualifies(stack.foreground)) return stack.foreground.id;
    const auto& windows = stack.bottomToTop;
    // Reverse iterators search from the top, so when an id is listed twice the topmost entry is
    // the one found.
    auto it = std::find_if(windows.rbegin(), windows.rend(),
                           [&](const TWindowCandidate& w) { return w.id == stack.foreground.id; });
    // A foreground window that is missing from the stack gives none rather than a guess.
    if (it == windows.rend()) return std::nullopt;
    // The ++it steps past the foreground window itself, and the loop then walks downward. Example:
    // bottom to top [A shown, B minimised, C foreground but hidden] skips B and gives A.
    for (++it; it != windows.rend(); ++it)
        if (Qualifies(*it)) return it->id;
    return std::nullopt;
}

std::optional<TCaptureArea> ClipToScreen(const TRect& window, const TRect& screen) {
    // Screen-relative, so that the primary screen starts at (0, 0) wherever
    // it lies in the root window.
    const int64_t left = int64_t{window.Left} - screen.Left, top = int64_t{window.Top} - screen.Top;
    const int64_t right = int64_t{window.Right} - screen.Left, bottom = int64_t{window.Bottom} - screen.Top;
    const int64_t screenWidth = screen.Width(), screenHeight = screen.Height();
    // sx and sy are the pixels of the window cut off by the screen's left and top edges.
    const int64_t sx = left < 0 ? -left : 0, sy = top < 0 ? -top : 0;
    // Example: a screen {100,0,900,600} and a window {50,20,300,200} give left −50, sx 50 and
    // width min(200, 800) + 50 − 50 = 200. The height is 180, the area is {100,20,300,200} and
    // windowX is 50.
    const int64_t width = std::min(right, screenWidth) - left - sx;
    const int64_t height = std::min(bottom, screenHeight) - top - sy;
    // This also catches windows lying wholly beyond any edge, whose width or height comes out zero
    // or negative.
    if (width <= 0 || height <= 0) return std::nullopt;
    TCaptureArea area;
    area.screen.Left = static_cast<int>(screen.Left + left + sx);
    area.screen.Top = static_cast<int>(screen.Top + top + sy);
    area.screen.Right = static_cast<int>(area.screen.Left + width);
    area.screen.Bottom = static_cast<int>(area.screen.Top + height);
    area.windowX = static_cast<int>(sx);
    area.windowY = static_cast<int>(sy);
    return area;
}

void DrawCursor(const TCursorImage& cursor, uint8_t* rows, int width, int height, size_t stride, int originX,
                int originY) {
    // A pixel vector whose size does not match width × height draws nothing, so the reads below
    // stay within it.
    if (cursor.width <= 0 || cursor.height <= 0 ||
        cursor.argb.size() != static_cast<size_t>(cursor.width) * static_cast<size_t>(cursor.height))
        return;
    // Top-left of the cursor's picture within the rows.
    const int64_t left = int64_t{cursor.x} - cursor.hotX - originX;
    const int64_t top = int64_t{cursor.y} - cursor.hotY - originY;
    // x0..x1 and y0..y1 are the cursor's columns and rows that fall within the picture. When the
    // cursor lies wholly outside, the range is empty.
    const int64_t x0 = std::max<int64_t>(0, -left), x1 = std::min<int64_t>(cursor.width, width - left);
    const int64_t y0 = std::max<int64_t>(0, -top), y1 = std::min<int64_t>(cursor.height, height - top);
    for (int64_t cy = y0; cy < y1; ++cy) {
        const uint32_t* source = cursor.argb.data() + cy * cursor.width;
        uint8_t* target = rows + static_cast<size_t>(top + cy) * stride;
        for (int64_t cx = x0; cx < x1; ++cx) {
            const uint32_t argb = source[cx];
            const uint32_t alpha = argb >> 24;
            // Only fully transparent black is skipped. A pixel with alpha 0 but some colour is
            // still added onto what is below it.
            if (alpha == 0 && (argb & 0xFFFFFF) == 0) continue;
            uint8_t* pixel = target + (left + cx) * 4;
            // The cursor's low byte is blue, matching byte 0 of a blue-green-red-unused pixel. The
            // fourth byte is left as it was.
            pixel[0] = Over(argb & 0xFF, pixel[0], alpha);
            pixel[1] = Over((argb >> 8) & 0xFF, pixel[1], alpha);
            pixel[2] = Over((argb >> 16) & 0xFF, pixel[2], alpha);
        }
    }
}
