// Capture of the foreground window and of the desktop, each a second after
// the command, so the user can bring the wanted window forward.
#include <QTimer>

#include "exceptions.h"
#include "image_control.h"
#include "pelko0.h"
#include "user_interface.h"
#include "win_shot.h"

void TForm1::N1Click() {
    // Choosing the command again while it waits changes nothing.
    if (!time->isActive()) time->start(1000);
}

void TForm1::timeTimer() {
    // Wait while pelko itself is the foreground window.
    if (CaptureComponent->IsForeground(static_cast<TWindowId>(winId()))) return;
    time->stop();
    Guarded([&] { CaptureIntoPicture(*CaptureComponent, gazou->Picture()); });
}

void TForm1::N8Click() {
    hide();
    time2->start(1000);
}

void TForm1::time2Timer() {
    time2->stop();
    // The window comes back before an error is shown.
    Guarded([&] {
        struct ShowAgain {
            TForm1& form;
            ~ShowAgain() { form.show(); }
        } showAgain{*this};
        CaptureDesktopIntoPicture(*CaptureComponent, gazou->Picture());
    });
}
