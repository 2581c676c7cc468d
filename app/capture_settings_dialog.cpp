/*
 * Shows a modal dialog filled from the settings passed in, and writes every field back only when
 * the user accepts. On cancel the settings stay untouched and the function returns false. The
 * widgets belong to the dialog through its layouts and go with it on return.
 */
#include "capture_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app_texts.h"

namespace {

// Listed in the order of the combo box's items, so an item's index picks its choice.
constexpr TScreenChoice kScreenChoices[] = {TScreenChoice::Primary, TScreenChoice::All, TScreenChoice::UnderPointer};

// The texts are kept as UTF-8.
QString Q(const char* text) { return QString::fromUtf8(text); }

}  // namespace

bool ExecuteCaptureSettingsDialog(QWidget* owner, TCaptureSettings& settings, bool desktopDecidesPointer) {
    QDialog dialog(owner);
    dialog.setObjectName("captureSettingsDialog");
    dialog.setWindowTitle(Q(app_text::CaptureSettingsTitle));
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    auto* delay = new QSpinBox;
    delay->setObjectName("captureDelay");
    // The same range LoadCaptureSettings accepts.
    delay->setRange(0, TCaptureSettings::kLongestDelaySeconds);
    delay->setValue(settings.delaySeconds);
    form->addRow(Q(app_text::CaptureDelayLabel), delay);

    auto* screen = new QComboBox;
    screen->setObjectName("desktopScreen");
    screen->addItems(
        {Q(app_text::PrimaryScreenChoice), Q(app_text::AllMonitorsChoice), Q(app_text::PointerMonitorChoice)});
    // If no entry matches, the first item stays selected.
    for (int i = 0; i < static_cast<int>(std::size(kScreenChoices)); ++i)
        if (kScreenChoices[i] == settings.desktopScreen) screen->setCurrentIndex(i);
    form->addRow(Q(app_text::DesktopScreenLabel), screen);

    auto* pointer = new QCheckBox(Q(app_text::IncludePointerLabel));
    pointer->setObjectName("includePointer");
    pointer->setChecked(settings.includePointer);
    layout->addWidget(pointer);
    // The note is only added: the check box stays, and its value is still stored.
    if (desktopDecidesPointer) {
        auto* note = new QLabel(Q(app_text::DesktopPointerNote));
        note->setObjectName("desktopPointerNote");
        note->setWordWrap(true);
        layout->addWidget(note);
    }

    auto* copy = new QCheckBox(Q(app_text::CopyAfterCaptureLabel));
    copy->setObjectName("copyAfterCapture");
    copy->setChecked(settings.copyAfterCapture);
    layout->addWidget(copy);

    auto* keepPictures = new QCheckBox(Q(app_text::KeepDesktopPicturesLabel));
    keepPictures->setObjectName("keepDesktopPictures");
    keepPictures->setChecked(settings.keepDesktopPictures);
    layout->addWidget(keepPictures);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(Q(app_text::Ok));
    buttons->button(QDialogButtonBox::Cancel)->setText(Q(app_text::Cancel));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);

    // exec blocks until OK or Cancel. Anything other than acceptance returns before the settings
    // change.
    if (dialog.exec() != QDialog::Accepted) return false;
    settings.delaySeconds = delay->value();
    // currentIndex is −1 only when there is no current item; std::max keeps the index inside the
    // table.
    settings.desktopScreen = kScreenChoices[std::max(0, screen->currentIndex())];
    settings.includePointer = pointer->isChecked();
    settings.copyAfterCapture = copy->isChecked();
    settings.keepDesktopPictures = keepPictures->isChecked();
    return true;
}
