/*
 * Sets the clipboard at once, except under Wayland while the window lacks the focus. There a
 * TPendingOffer, a child of the window, holds the data until that window gets the focus or a
 * one-second timer fires, whichever comes first, and then deletes itself. Each call first deletes
 * any offer still waiting.
 */
#include "clipboard_offer.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

// Marks waiting offers so that the next call can find and delete them.
constexpr const char* kPendingName = "pendingClipboardOffer";
constexpr int kLongestWaitMs = 1000;

void SetClipboard(std::unique_ptr<QMimeData> data) { QGuiApplication::clipboard()->setMimeData(data.release()); }

// Data waiting for its window to have the keyboard focus; goes once offered.
class TPendingOffer : public QObject {
public:
    TPendingOffer(QWidget& window, std::unique_ptr<QMimeData> data) : QObject(&window), data_(std::move(data)) {
        setObjectName(kPendingName);
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this, &window](QWindow* focused) {
            if (focused && focused == window.windowHandle()) Offer();
        });
        QTimer::singleShot(kLongestWaitMs, this, [this] { Offer(); });
    }

private:
    void Offer() {
        // The focus signal and the timer can both fire; after the first offer data_ is empty, so
        // the second call does nothing.
        if (!data_) return;
        SetClipboard(std::move(data_));
        deleteLater();
    }
    std::unique_ptr<QMimeData> data_;
};

}  // namespace

void OfferToClipboard(QWidget& window, std::unique_ptr<QMimeData> data) {
    for (QObject* pending : window.findChildren<QObject*>(kPendingName, Qt::FindDirectChildrenOnly))
        delete pending;
    // X11 and the other platforms take a selection whatever has the focus.
    const QWindow* focused = QGuiApplication::focusWindow();
    if (QGuiApplication::platformName() != "wayland" || (focused && focused == window.windowHandle()))
        return SetClipboard(std::move(data));
    new TPendingOffer(window, std::move(data));
}
