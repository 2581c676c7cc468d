// The start-up benchmark's floor: the least a Qt Widgets program does before
// its first frame. One window of pelko's size, filled grey, that ends the
// program once it has been painted, as pelko does under
// PELKO_EXIT_AFTER_FIRST_PAINT.
//
// With --menu the window also has a menu bar of four Japanese titles in a
// Japanese font: the least a window like pelko's does, which draws text and
// asks the desktop about its menu bar. It shows how much of pelko's start is
// owed to that rather than to pelko itself.
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QWidget>
#include <cstring>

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
    const bool withMenu = argc > 1 && std::strcmp(argv[1], "--menu") == 0;
    if (!withMenu) {
        TFirstPaintWindow window;
        window.resize(308, 246);
        window.show();
        return application.exec();
    }
    QMainWindow window;
    QFont font;
    font.setFamilies({"ＭＳ Ｐゴシック", "IPAPGothic", "IPAGothic", "Noto Sans CJK JP"});
    font.setPixelSize(12);
    window.setFont(font);
    for (const char* title : {"ファイル", "編集", "Drag＆Drop", "ヘルプ"})
        window.menuBar()->addMenu(QString::fromUtf8(title))->addAction(QString::fromUtf8(title));
    window.setCentralWidget(new TFirstPaintWindow);
    window.resize(308, 246);
    window.show();
    return application.exec();
}
