#include "capture_backend.h"

#include <cstdlib>
#include <string_view>

#include "exceptions.h"
#include "fake_backend.h"
#include "x11_backend.h"

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

std::unique_ptr<TCaptureBackend> CreateCaptureBackend() {
    const char* forced = std::getenv("PELKO_CAPTURE_BACKEND");
    const std::string_view choice = forced ? forced : "";
    if (choice == "x11") return std::make_unique<TX11Backend>();
    if (choice == "fake") return TFakeCaptureBackend::DefaultScene();
    if (choice == "none") return std::make_unique<TUnavailableBackend>(capture_msg::Disabled);
    if (!choice.empty())
        return std::make_unique<TUnavailableBackend>(FormatMessage(capture_msg::UnknownBackend, {choice}));
    // X11 is the one window system we capture; a Wayland session is served
    // through XWayland, which sets DISPLAY.
    if (IsSet("DISPLAY")) return std::make_unique<TX11Backend>();
    return std::make_unique<TUnavailableBackend>(IsSet("WAYLAND_DISPLAY") ? capture_msg::WaylandOnly
                                                                          : capture_msg::NoDisplay);
}

void TUnavailableBackend::Refuse() const { throw EOSError(reason_); }
TWindowStack TUnavailableBackend::Windows() { Refuse(); }
std::optional<TRect> TUnavailableBackend::WindowRect(TWindowId) { Refuse(); }
TRect TUnavailableBackend::PrimaryScreen() { Refuse(); }
void TUnavailableBackend::CopyPixels(const TRect&, uint8_t*, size_t) { Refuse(); }
std::optional<TCursorImage> TUnavailableBackend::CursorImage() { Refuse(); }
bool TUnavailableBackend::IsForeground(TWindowId) { return false; }
