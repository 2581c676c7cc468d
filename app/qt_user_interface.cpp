#include "qt_user_interface.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "app_texts.h"
#include "area_overlay.h"
#include "capture_settings_dialog.h"
#include "edit_commands.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

void CentreOnScreen(QWidget& widget) {
    widget.adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        widget.move(area.center() - widget.rect().center());
    }
}

}  // namespace

QString QtFilterFromPipeFilter(const std::string& filter) {
    const QStringList parts = Q(filter).split('|');
    QStringList entries;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
            if (pattern == "*.*") {
                patterns << "*";
                continue;
            }
            patterns << pattern;
            if (pattern.toUpper() != pattern) patterns << pattern.toUpper();
        }
        entries << parts[i] + " (" + patterns.join(' ') + ")";
    }
    return entries.join(";;");
}

bool TQtUserInterface::ExecuteFileDialog(bool save, const std::string& filter, std::string& fileName) {
    QFileDialog dialog(owner_);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(QtFilterFromPipeFilter(filter).split(";;"));
    if (!fileName.empty()) {
        const QFileInfo proposed(Q(fileName));
        dialog.setDirectory(proposed.absolutePath());
        dialog.selectFile(proposed.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    fileName = dialog.selectedFiles().first().toStdString();
    return true;
}

bool TQtUserInterface::ExecuteOpenDialog(const std::string& filter, std::string& fileName) {
    return ExecuteFileDialog(false, filter, fileName);
}

bool TQtUserInterface::ExecuteSaveDialog(const std::string& filter, std::string& fileName) {
    return ExecuteFileDialog(true, filter, fileName);
}

bool TQtUserInterface::InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    QDialog dialog(owner_);
    dialog.setWindowTitle(Q(caption));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(Q(prompt), &dialog));
    auto* edit = new QLineEdit(Q(value), &dialog);
    edit->setMaxLength(kPromptMaxLength);
    edit->selectAll();
    layout->addWidget(edit);
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* ok = buttons->addButton(app_text::Ok, QDialogButtonBox::AcceptRole);
    buttons->addButton(app_text::Cancel, QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    CentreOnScreen(dialog);
    if (dialog.exec() != QDialog::Accepted) return false;
    value = edit->text().toStdString();
    return true;
}

int TQtUserInterface::AskChoice(const std::string& text, const std::vector<std::string>& choices) {
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(), Q(text), QMessageBox::NoButton, owner_);
    std::vector<QAbstractButton*> buttons;
    for (const std::string& choice : choices)
        buttons.push_back(box.addButton(Q(choice), QMessageBox::ActionRole));
    // Escape or the window's close button answers the last choice (cancel).
    if (!buttons.empty()) box.setEscapeButton(buttons.back());
    CentreOnScreen(box);
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    return -1;
}

void TQtUserInterface::ShowMessage(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), Q(text), QMessageBox::Ok);
    CentreOnScreen(box);
    box.exec();
}

void TQtUserInterface::ShowError(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), Q(text), QMessageBox::Ok);
    CentreOnScreen(box);
    box.exec();
}

long long TQtUserInterface::StartProgram(const std::string& program, const std::vector<std::string>& arguments) {
    QStringList list;
    for (const std::string& a : arguments)
        list << Q(a);
    qint64 pid = 0;
    if (!QProcess::startDetached(Q(program), list, QString(), &pid)) return 0;
    return pid;
}

void TQtUserInterface::ShowHelp(const std::string& path) {
    if (!help_) {
        help_ = new QTextBrowser(owner_);
        help_->setWindowFlag(Qt::Window);
        help_->setAttribute(Qt::WA_DeleteOnClose);
        help_->setWindowTitle(QApplication::applicationName() + app_text::HelpTitleSuffix);
        help_->resize(560, 600);
    }
    QFile file(Q(path));
    if (file.open(QIODevice::ReadOnly)) help_->setHtml(QString::fromUtf8(file.readAll()));
    help_->show();
    help_->raise();
    help_->activateWindow();
}

void TQtUserInterface::BeginProgress(int total) {
    progress_ = std::make_unique<QProgressDialog>("", app_text::Cancel, 0, total, owner_);
    progress_->setWindowTitle(QApplication::applicationName());
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setMinimumDuration(1000);  // short batches show nothing
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setValue(0);
}

bool TQtUserInterface::UpdateProgress(int done, const std::string& currentName) {
    if (!progress_) return true;
    progress_->setLabelText(QString("%1 / %2\n%3").arg(done).arg(progress_->maximum()).arg(Q(currentName)));
    progress_->setValue(done);  // also lets the window repaint and take the cancel click
    return !progress_->wasCanceled();
}

void TQtUserInterface::EndProgress() { progress_.reset(); }

bool TQtUserInterface::EditCaptureSettings(TCaptureSettings& settings, bool desktopDecidesPointer) {
    return ExecuteCaptureSettingsDialog(owner_, settings, desktopDecidesPointer);
}

std::optional<TRect> TQtUserInterface::SelectArea(const TCapturedImage& frozen) { return SelectAreaOnScreens(frozen); }
