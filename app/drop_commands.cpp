// Files dropped on the main window, with the batch conversion to side files.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "bitmap.h"
#include "format_texts.h"
#include "main_window.h"
#include "user_interface.h"

namespace {

// Local files among the dropped URLs, whole paths in the drop's order.
std::vector<std::string> LocalPaths(const QMimeData* data) {
    std::vector<std::string> paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

}  // namespace

void TMainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!LocalPaths(event->mimeData()).empty()) event->acceptProposedAction();
}

void TMainWindow::dropEvent(QDropEvent* event) {
    const std::vector<std::string> paths = LocalPaths(event->mimeData());
    if (paths.empty()) return;
    event->acceptProposedAction();
    // Let the drag source finish before the files are worked through.
    QTimer::singleShot(0, this, [this, paths] { OpenDroppedFiles(paths); });
}

bool TMainWindow::DropOne(const std::string& path) {
    const TImageFormat format = FormatOfPath(path);
    if (!CanOpen(TOpenPath::Drop, format)) {
        ui_.ShowMessage(OpenRefusal(TOpenPath::Drop));
        return false;
    }
    OpenAs(path, format);
    // Each option is tested on its own, in this order.
    const TBitmap& image = CurrentBitmap();
    if (dropSavesBmpItem->isChecked()) WriteSideFile(image, path, TImageFormat::Bmp);
    if (dropSavesJpegItem->isChecked()) WriteSideFile(image, path, TImageFormat::Jpeg);
    if (dropSavesPngItem->isChecked()) WriteSideFile(image, path, TImageFormat::Png);
    return true;
}

void TMainWindow::OpenDroppedFiles(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    ui_.BeginProgress(static_cast<int>(paths.size()));
    // The first failure ends the drop; files done keep their side files.
    Guarded([&] {
        for (size_t i = 0; i < paths.size(); ++i) {
            if (!ui_.UpdateProgress(static_cast<int>(i), paths[i])) break;
            DropOne(paths[i]);
        }
    });
    ui_.EndProgress();
}
