// The capture backend of X11, over xcb. Windows come from the window
// manager's EWMH properties (falling back to the input focus and the root's
// children without one), the monitors from RandR, the pixels from the
// root window as shown, the cursor from XFixes.
#pragma once

#include <memory>
#include <string>

#include "capture_backend.h"

class TX11Backend : public TScreenReaderBackend {
public:
    // Connects to the display (empty: $DISPLAY). EOSError when there is none
    // or it cannot be reached.
    explicit TX11Backend(std::string displayName = {});
    ~TX11Backend() override;

    TWindowStack Windows() override;
    std::optional<TRect> WindowRect(TWindowId window) override;
    std::vector<TMonitor> Monitors() override;
    std::optional<TPoint> PointerPosition() override;
    void CopyPixels(const TRect& area, uint8_t* rows, size_t stride) override;
    std::optional<TCursorImage> CursorImage() override;
    bool IsForeground(TWindowId window) override;

private:
    struct State;
    State& Connected();
    std::string displayName_;
    std::unique_ptr<State> state_;
};
