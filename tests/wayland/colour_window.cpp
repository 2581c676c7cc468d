// A native Wayland window of known colours for the capture tests: four
// quarters of the colours in known_colours.h, in a window of 240x160 or of
// the size given.
//
//   QT_QPA_PLATFORM=wayland colour_window [WIDTH HEIGHT]
#include <QApplication>
#include <QPainter>
#include <QWidget>
#include <cstdlib>

#include "known_colours.h"

namespace {

class TColourWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const int w = width() / 2, h = height() / 2;
        for (int i = 0; i < 4; ++i)
            painter.fillRect(i % 2 * w, i / 2 * h, i % 2 ? width() - w : w, i / 2 ? height() - h : h,
                             QColor::fromRgb(kQuarterColours[i]));
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    TColourWindow window;
    window.setWindowTitle("known colours");
    window.resize(argc == 3 ? std::atoi(argv[1]) : 240, argc == 3 ? std::atoi(argv[2]) : 160);
    window.show();
    return application.exec();
}
