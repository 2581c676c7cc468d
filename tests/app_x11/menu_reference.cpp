// The window's menu bar captions drawn by a plain menu bar in a font known
// to hold every glyph of them, for comparison with what pelko shows. The
// window is titled "menu reference" once that font is in use and covers
// every character; otherwise "menu reference: " and what is wrong.
//
//   menu_reference WIDTH HEIGHT
#include <QApplication>
#include <QFontInfo>
#include <QMainWindow>
#include <QMenuBar>
#include <QRawFont>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) return 2;
    const QString family = "IPAPGothic";
    const QStringList captions = {"ファイル", "編集", "Drag＆Drop", "表示", "ヘルプ"};

    QMainWindow window;
    QFont font(family);
    font.setPixelSize(12);
    window.setFont(font);
    for (const QString& caption : captions)
        window.menuBar()->addMenu(caption);
    auto* area = new QWidget;
    area->setAutoFillBackground(true);
    QPalette grey = area->palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    area->setPalette(grey);
    window.setCentralWidget(area);
    window.resize(QString(argv[1]).toInt(), QString(argv[2]).toInt());

    QString problem;
    const QFont used = window.menuBar()->font();
    if (QFontInfo(used).family() != family) problem = "font is " + QFontInfo(used).family();
    const QRawFont raw = QRawFont::fromFont(used);
    for (const QString& caption : captions)
        for (const char32_t c : caption.toUcs4())
            if (!raw.supportsCharacter(c)) problem += " no glyph for " + QString::fromUcs4(&c, 1);
    window.setWindowTitle(problem.isEmpty() ? "menu reference" : "menu reference: " + problem);
    window.show();
    return application.exec();
}
