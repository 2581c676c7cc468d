// What pelko sets on its application object before the first window.
#pragma once

#include <memory>

class QApplication;

// The application, as a Wayland client in a Wayland session (also where
// XWayland offers X11 too), X11 staying the fallback; the choice is not
// passed on to the programs pelko starts.
std::unique_ptr<QApplication> StartApplication(int& argc, char** argv);

// The application title "PELKO" (every message box's caption), the desktop
// entry the session matches the window with (its icon and name on Wayland),
// and Qt's own Japanese texts, so the file dialogs and standard buttons speak
// the same language as the rest of the program whatever the locale. Returns
// false when Qt's translations are not installed; the dialogs then stay in
// English and nothing else changes.
bool SetUpApplication(QApplication& application);
