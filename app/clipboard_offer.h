// Putting data on the clipboard at a moment the desktop takes it.
#pragma once

#include <QMimeData>
#include <memory>

class QWidget;

// Makes `data` the clipboard's, for the top-level `window`. A Wayland
// compositor takes a selection only from the client that has the keyboard
// focus: KWin cancels one set while no surface has it, as after a menu
// chosen from the keyboard, whose closing popup takes the focus along
// until the compositor gives it back to the window. There the data waits
// for the window to have the focus again, a second at most, and is then
// offered however things stand. An offer still waiting is replaced.
void OfferToClipboard(QWidget& window, std::unique_ptr<QMimeData> data);
