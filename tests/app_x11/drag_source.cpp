// A drag source for the drop tests: a window that, when pressed, drags the
// URLs of the files named on its command line. Its title tells the test how
// far the drag got: "drag source: ready", "dragging", "accepted" (the target
// under the pointer takes the drop), then "dropped" or "refused".
//
//   drag_source FILE...
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

namespace {

class TDragSource : public QWidget {
public:
    explicit TDragSource(QList<QUrl> urls) : urls_(std::move(urls)) { Say("ready"); }

protected:
    void mousePressEvent(QMouseEvent*) override {
        Say("dragging");
        auto* data = new QMimeData;
        data->setUrls(urls_);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        connect(drag, &QDrag::actionChanged, this,
                [this](Qt::DropAction action) { Say(action == Qt::CopyAction ? "accepted" : "dragging"); });
        Say(drag->exec(Qt::CopyAction) == Qt::CopyAction ? "dropped" : "refused");
    }

private:
    void Say(const char* state) { setWindowTitle(QString("drag source: ") + state); }
    QList<QUrl> urls_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i)
        urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
    TDragSource window(urls);
    window.resize(160, 120);
    window.show();
    return application.exec();
}
