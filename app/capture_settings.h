// How the window's captures are taken: the delay, the pointer, which screen
// "デスクトップ" takes, whether a capture is copied at once and whether the
// desktop's own picture file stays. Kept between
// runs in the user's settings (QSettings); the defaults are the window's
// behaviour as designed.
#pragma once

#include <chrono>

#include "monitors.h"

struct TCaptureSettings {
    static constexpr int kLongestDelaySeconds = 60;

    int delaySeconds = 1;  // 0 to kLongestDelaySeconds
    bool includePointer = false;
    // The primary screen, all monitors, or the one under the pointer.
    TScreenChoice desktopScreen = TScreenChoice::Primary;
    bool copyAfterCapture = false;
    // The picture file a desktop writes for a capture (Wayland) stays.
    bool keepDesktopPictures = false;

    std::chrono::milliseconds Delay() const { return std::chrono::seconds(delaySeconds); }
    friend bool operator==(const TCaptureSettings&, const TCaptureSettings&) = default;
};

// The settings as last kept; values out of range, or none kept, give the
// defaults.
TCaptureSettings LoadCaptureSettings();
void SaveCaptureSettings(const TCaptureSettings& settings);
