#include "screen_layout.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

void AddScreenLayout(TCaptureRequest& request) {
    QList<QScreen*> screens = QGuiApplication::screens();
    if (QScreen* primary = QGuiApplication::primaryScreen(); primary && screens.removeOne(primary))
        screens.prepend(primary);
    request.outputs.clear();
    for (const QScreen* screen : screens) {
        const QRect g = screen->geometry();
        request.outputs.push_back({screen->name().toStdString(),
                                   {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()},
                                   screen->devicePixelRatio()});
    }
    const QPoint pointer = QCursor::pos();
    request.pointer = TPoint{pointer.x(), pointer.y()};
}
