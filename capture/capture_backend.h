// What screen capture needs from the window system. Each platform's grabbing
// lives behind this interface in files of its own, so TWinShot stays the same
// everywhere and tests can stand a fake in for the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graphic.h"

// A window of the window system (an X window id on X11); 0 is none.
using TWindowId = uint32_t;

// A top-level window as the choice of the window to capture sees it.
struct TWindowCandidate {
    TWindowId id = 0;
    bool visible = false;    // shown on screen (mapped, and all its parents too)
    bool minimised = false;  // iconified by the window manager
    friend bool operator==(const TWindowCandidate&, const TWindowCandidate&) = default;
};

// The foreground window and the stacking order of the top-level windows.
struct TWindowStack {
    TWindowCandidate foreground;  // id 0 when no window has the activation
    std::vector<TWindowCandidate> bottomToTop;
};

// The cursor as it is shown: its picture in premultiplied ARGB, and where its
// hot spot is on the screen.
struct TCursorImage {
    int x = 0, y = 0;  // hot spot in root coordinates
    int hotX = 0, hotY = 0;
    int width = 0, height = 0;
    std::vector<uint32_t> argb;  // width * height, rows top-down
};

class TCaptureBackend {
public:
    virtual ~TCaptureBackend() = default;

    virtual TWindowStack Windows() = 0;
    // Outer rectangle of a top-level window or of a window inside one, frame
    // and title bar included, in root coordinates; none once it is gone.
    virtual std::optional<TRect> WindowRect(TWindowId window) = 0;
    // The primary screen in root coordinates.
    virtual TRect PrimaryScreen() = 0;
    // Writes the pixels shown in area (which lies within the primary screen)
    // as 32-bit blue-green-red-unused rows, top-down, `stride` bytes apart.
    // Every row is written: what the window system does not give comes out white.
    virtual void CopyPixels(const TRect& area, uint8_t* rows, size_t stride) = 0;
    // None when the window system does not show the cursor's picture.
    virtual std::optional<TCursorImage> CursorImage() = 0;
    // Whether the foreground window is `window`, or the top-level window
    // holding it, or a window inside it.
    virtual bool IsForeground(TWindowId window) = 0;
};

// Why a capture cannot be made; shown by the application's error report.
namespace capture_msg {
inline constexpr const char* NoDisplay =
    "画面を取り込めません。X ディスプレイがありません (DISPLAY が設定されていません)";
inline constexpr const char* WaylandOnly =
    "画面を取り込めません。Wayland のセッションでは XWayland が必要です (DISPLAY が設定されていません)";
inline constexpr const char* CannotConnect = "画面を取り込めません。X ディスプレイ %s に接続できません";
inline constexpr const char* ConnectionLost = "画面を取り込めません。X ディスプレイとの接続が切れました";
inline constexpr const char* UnsupportedVisual = "画面を取り込めません。この画面の色の形式には対応していません";
inline constexpr const char* Disabled = "画面の取り込みは無効にされています";
inline constexpr const char* UnknownBackend = "画面を取り込めません。PELKO_CAPTURE_BACKEND の値 %s は使えません";
}  // namespace capture_msg

// The backend for this session. PELKO_CAPTURE_BACKEND forces one: "x11",
// "fake" (a fixed scene for tests of the commands) or "none". Unset, X11 is
// taken when there is an X display, else a backend that refuses with the
// reason. Connecting may throw EOSError.
std::unique_ptr<TCaptureBackend> CreateCaptureBackend();

// A backend that refuses every capture with one message (no display, or
// capture switched off).
class TUnavailableBackend : public TCaptureBackend {
public:
    explicit TUnavailableBackend(std::string reason) : reason_(std::move(reason)) {}
    TWindowStack Windows() override;
    std::optional<TRect> WindowRect(TWindowId window) override;
    TRect PrimaryScreen() override;
    void CopyPixels(const TRect& area, uint8_t* rows, size_t stride) override;
    std::optional<TCursorImage> CursorImage() override;
    // Cannot tell, so false: the capture that follows gives the reason.
    bool IsForeground(TWindowId window) override;

private:
    [[noreturn]] void Refuse() const;
    std::string reason_;
};
