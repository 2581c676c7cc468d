/*
 * Loads and saves TCaptureSettings in the user's pelko settings file through QSettings, one key
 * per field under the capture group. The desktop screen is kept by the names in kScreenNames, not
 * by number.
 */
#include "capture_settings.h"

#include <QSettings>

namespace {

// Where in the user's settings file they are kept.
constexpr const char* kDelay = "capture/delaySeconds";
constexpr const char* kPointer = "capture/includePointer";
constexpr const char* kScreen = "capture/desktopScreen";
constexpr const char* kCopy = "capture/copyAfterCapture";
constexpr const char* kKeepPictures = "capture/keepDesktopPictures";

// The screen choices by the names kept in the file.
constexpr std::pair<TScreenChoice, const char*> kScreenNames[] = {
    {TScreenChoice::Primary, "primary"},
    {TScreenChoice::All, "all"},
    {TScreenChoice::UnderPointer, "pointer"},
};

// ~/.config/pelko/pelko.conf
constexpr const char* kOrganisation = "pelko";
constexpr const char* kApplication = "pelko";

}  // namespace

TCaptureSettings LoadCaptureSettings() {
    const QSettings kept(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
    TCaptureSettings settings;
    bool number = false;
    // The stored delay counts only if it is a whole number from 0 to kLongestDelaySeconds; a
    // stored 90, or text, leaves the default of 1.
    const int delay = kept.value(kDelay, settings.delaySeconds).toInt(&number);
    if (number && delay >= 0 && delay <= TCaptureSettings::kLongestDelaySeconds) settings.delaySeconds = delay;
    settings.includePointer = kept.value(kPointer, false).toBool();
    const QString screen = kept.value(kScreen).toString();
    // A missing or unknown name matches no entry and leaves the default primary screen.
    for (const auto& [choice, name] : kScreenNames)
        if (screen == name) settings.desktopScreen = choice;
    settings.copyAfterCapture = kept.value(kCopy, false).toBool();
    settings.keepDesktopPictures = kept.value(kKeepPictures, false).toBool();
    return settings;
}

void SaveCaptureSettings(const TCaptureSettings& settings) {
    QSettings kept(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
    kept.setValue(kDelay, settings.delaySeconds);
    kept.setValue(kPointer, settings.includePointer);
    // The screen is written as its name, the form the loop in LoadCaptureSettings reads back.
    for (const auto& [choice, name] : kScreenNames)
        if (settings.desktopScreen == choice) kept.setValue(kScreen, name);
    kept.setValue(kCopy, settings.copyAfterCapture);
    kept.setValue(kKeepPictures, settings.keepDesktopPictures);
}
