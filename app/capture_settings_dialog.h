// The dialog that changes the capture settings.
#pragma once

#include "capture_settings.h"

class QWidget;

// Shows the settings for editing; false when cancelled, and settings are
// left as they were. Where the desktop decides whether the pointer is drawn
// (the portal), the dialog says so beside the choice.
bool ExecuteCaptureSettingsDialog(QWidget* owner, TCaptureSettings& settings, bool desktopDecidesPointer);
