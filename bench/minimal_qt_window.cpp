// The start-up benchmark's floor: the least a Qt Widgets program does before
// its first frame. One window of pelko's size, filled grey, that ends the
// program once it has been painted, as pelko does under
// PELKO_EXIT_AFTER_FIRST_PAINT.
#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace {

class TFirstPaintWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), QColor(128, 128, 128));
        if (!painted_) {
            painted_ = true;
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
    }

private:
    bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    TFirstPaintWindow window;
    window.resize(308, 246);
    window.show();
    return application.exec();
}
