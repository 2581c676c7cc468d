// What screen capture needs from the window system. Each platform's grabbing
// lives behind this interface in files of its own, so TWinShot stays the same
// everywhere and tests can stand a fake in for the screen.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graphic.h"
#include "monitors.h"
#include "pixel_buffer.h"
#include "pixel_limit.h"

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

// A capture: 32-bit blue-green-red-unused rows, top-down, width * 4 bytes
// each, ready for TBitmap::AdoptDeviceImage.
struct TCapturedImage {
    int width = 0;
    int height = 0;
    TPixelBuffer bgrx;
    // The monitors the picture shows, in its own pixels (a capture of every
    // monitor shows each where it lies); empty when not known.
    std::vector<TMonitor> monitors{};
};
// A capture of width x height with its rows yet to be filled: EOutOfResources
// beyond kMaxPixels or when memory runs out, as for any image.
TCapturedImage NewCapturedImage(int width, int height);
// The part `area` of a capture (which must lie within it), with the
// monitors it shows. EOutOfResources when it cannot be allocated.
TCapturedImage CropCapture(const TCapturedImage& image, const TRect& area);
// The monitors' parts within `area`, in coordinates relative to its top-left
// corner: where a picture of `area` shows each.
std::vector<TMonitor> MonitorsWithin(const std::vector<TMonitor>& monitors, const TRect& area);

// What a capture takes.
enum class TCaptureTarget {
    Desktop,       // a screen: the primary one, all, or another (`screen`)
    ActiveWindow,  // the foreground window
};

// One capture: what to take, where and how. The caller waits `delay` before
// it asks (so the user can bring the wanted window forward); the backend
// takes the rest.
struct TCaptureRequest {
    TCaptureTarget target = TCaptureTarget::Desktop;
    bool includePointer = false;  // the mouse pointer drawn where it is
    std::chrono::milliseconds delay{0};
    // Which screen a desktop capture takes; `monitorNumber` with Numbered.
    TScreenChoice screen = TScreenChoice::Primary;
    int monitorNumber = 0;
    // Where the window system tells only the program's own toolkit (Wayland):
    // the outputs as the desktop lays them out, and the pointer in the same
    // logical pixels when known. A backend that reads the screen itself asks
    // the window system instead.
    std::vector<TOutput> outputs{};
    std::optional<TPoint> pointer{};
    // What a picture the desktop hands over as a file (the portal's) is read
    // under, as any image file is.
    TReadLimits readLimits{};
    // That file stays where the desktop wrote it (else it goes once read,
    // unless PELKO_KEEP_PORTAL_FILES is set).
    bool keepDesktopPicture = false;
};

// How one capture ended: the picture, in the device layout the window shows
// (none when no window qualifies), or the error that stopped it.
struct TCaptureOutcome {
    std::optional<TCapturedImage> image;
    std::exception_ptr error;
};
using TCaptureDone = std::function<void(TCaptureOutcome)>;

class TCaptureBackend {
public:
    virtual ~TCaptureBackend() = default;

    // Takes one capture and hands how it ended to `done`, exactly once:
    // before returning when the backend reads the screen itself; later, from
    // a thread of the backend, when it waits for the desktop to answer. Errors
    // go to `done`, never out of this call.
    virtual void Capture(const TCaptureRequest& request, TCaptureDone done) = 0;
    // Whether the foreground window is `window`, or the top-level window
    // holding it, or a window inside it.
    virtual bool IsForeground(TWindowId window) = 0;
    // true when the desktop, not this program, decides which window is taken
    // (it lets the user pick one). Nothing then tells the program which
    // window is in front, so it keeps itself out of the picture by hiding.
    virtual bool DesktopChoosesWindow() const { return false; }
};

// A window system whose screen the program reads itself (X11, and the fake
// screen of the tests): a capture is put together from these queries.
class TScreenReaderBackend : public TCaptureBackend {
public:
    virtual TWindowStack Windows() = 0;
    // Outer rectangle of a top-level window or of a window inside one, frame
    // and title bar included, in root coordinates; none once it is gone.
    virtual std::optional<TRect> WindowRect(TWindowId window) = 0;
    // The monitors in root coordinates; never empty (the whole root where
    // the window system names none).
    virtual std::vector<TMonitor> Monitors() = 0;
    // Where the pointer is in root coordinates; none when it is not known.
    virtual std::optional<TPoint> PointerPosition() = 0;
    // Writes the pixels shown in area (which lies within the root)
    // as 32-bit blue-green-red-unused rows, top-down, `stride` bytes apart.
    // Every row is written: what the window system does not give comes out white.
    virtual void CopyPixels(const TRect& area, uint8_t* rows, size_t stride) = 0;
    // None when the window system does not show the cursor's picture.
    virtual std::optional<TCursorImage> CursorImage() = 0;

    // Answers at once.
    void Capture(const TCaptureRequest& request, TCaptureDone done) final;
    // The pixels as shown on the screen; none when no window qualifies or its
    // part on the primary screen is empty. EOSError when the monitor asked
    // for is not there, EOutOfResources when the image cannot be allocated;
    // the backend's own errors pass on.
    std::optional<TCapturedImage> CaptureNow(const TCaptureRequest& request);
};

// Why a capture cannot be made; shown by the application's error report.
namespace capture_msg {
inline constexpr const char* NoDisplay =
    "画面を取り込めません。X ディスプレイがありません (DISPLAY が設定されていません)";
inline constexpr const char* CannotConnect = "画面を取り込めません。X ディスプレイ %s に接続できません";
inline constexpr const char* ConnectionLost = "画面を取り込めません。X ディスプレイとの接続が切れました";
inline constexpr const char* UnsupportedVisual = "画面を取り込めません。この画面の色の形式には対応していません";
inline constexpr const char* Disabled = "画面の取り込みは無効にされています";
inline constexpr const char* UnknownBackend = "画面を取り込めません。PELKO_CAPTURE_BACKEND の値 %s は使えません";
inline constexpr const char* NoSuchMonitor = "画面を取り込めません。モニター %s はありません (モニターは %s 台です)";
// The desktop's screenshot portal (Wayland sessions).
inline constexpr const char* NoPortalLibrary =
    "画面を取り込めません。デスクトップのポータルを使うためのライブラリ (libportal) が見つかりません";
inline constexpr const char* NoSessionBus =
    "画面を取り込めません。デスクトップのセッションバス (D-Bus) に接続できません";
inline constexpr const char* NoPortal =
    "画面を取り込めません。デスクトップのポータル (xdg-desktop-portal) が見つかりません";
inline constexpr const char* PortalLacksScreenshot =
    "画面を取り込めません。デスクトップのポータルが画面の取り込みに対応していません";
inline constexpr const char* PortalError = "画面を取り込めません。デスクトップのポータルのエラーです: %s";
inline constexpr const char* PortalRefused = "画面を取り込めません。デスクトップが画面の取り込みを断りました";
inline constexpr const char* PortalCancelled = "画面の取り込みはキャンセルされました";
// A request that showed no dialog, answered as cancelled.
inline constexpr const char* PortalCouldNotTake =
    "画面を取り込めません。デスクトップが画面の画像を作れませんでした "
    "(KDE Plasma では、ホームフォルダーに「ピクチャ」フォルダー (Pictures) がないとこうなります)";
inline constexpr const char* ScreenshotPermissionOff =
    "画面を取り込めません。デスクトップの設定で、このプログラムによる画面の取り込みが許可されていません";
inline constexpr const char* PermissionStoreError = "デスクトップの許可の設定 (PermissionStore) を変更できません: %s";
inline constexpr const char* PortalTimedOut =
    "画面を取り込めません。デスクトップのポータルが %s 秒たっても応答しません";
inline constexpr const char* PortalPictureUnreadable =
    "画面を取り込めません。ポータルが渡した画像 %s を読み込めません: %s";
}  // namespace capture_msg

// A Wayland session: WAYLAND_DISPLAY is set, or XDG_SESSION_TYPE says so.
// The X root of XWayland holds none of the Wayland windows, so such a
// session is captured through the portal even when DISPLAY is set too.
bool WaylandSession();

// The backend for this session. PELKO_CAPTURE_BACKEND forces one: "x11",
// "portal", "fake" (a fixed scene for tests of the commands) or "none".
// Unset, a Wayland session takes the portal, else X11 when there is an X
// display, else a backend that refuses with the reason. Connecting to X may
// throw EOSError.
std::unique_ptr<TCaptureBackend> CreateCaptureBackend();

// A backend that refuses every capture with one message (no display, or
// capture switched off).
class TUnavailableBackend : public TCaptureBackend {
public:
    explicit TUnavailableBackend(std::string reason) : reason_(std::move(reason)) {}
    void Capture(const TCaptureRequest& request, TCaptureDone done) override;
    // Cannot tell, so false: the capture that follows gives the reason.
    bool IsForeground(TWindowId window) override;

private:
    std::string reason_;
};
