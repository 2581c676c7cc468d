#include <QApplication>
#include <string>
#include <vector>

#include "formats.h"
#include "pelko0.h"
#include "qt_user_interface.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("PELKO");
    RegisterFileFormats();
    TQtUserInterface ui;
    TForm1 form(ui);
    ui.SetOwner(&form);
    // Qt has taken its own options out of argv; the rest are ours.
    form.FormCreate(std::vector<std::string>(argv + 1, argv + argc));
    form.show();
    return application.exec();
}
