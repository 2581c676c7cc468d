#include <QApplication>
#include <QtGlobal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "application_setup.h"
#include "atomic_file_stream.h"
#include "capture_backend.h"
#include "command_line.h"
#include "command_line_capture.h"
#include "formats.h"
#include "image_control.h"
#include "image_preload.h"
#include "main_window.h"
#include "pixel_limit.h"
#include "pixel_store.h"
#include "qt_user_interface.h"

namespace {

// The limits PELKO_MAX_PIXELS sets; a bad setting is said, and the defaults hold.
TReadLimits ReadLimitsOrDefaults() {
    if (const std::optional<TReadLimits> limits = ReadLimitsFromEnvironment()) return *limits;
    std::cerr << "pelko: " << kMaxPixelsVariable << " is not a pixel count from 1 to " << kMaxPixels
              << "; the limit stays at " << kDefaultMaxReadPixels << "\n";
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    PrepareSignalsForSaving();
    RegisterFileFormats();
    // Images beyond the readers' pixel limit open once it is raised; darvi,
    // started for EPS saves, is told the same limit.
    const TReadLimits limits = ReadLimitsOrDefaults();
    const TCommandLine commandLine = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (commandLine.kind) {
        case TCommandLineKind::Help:
            std::cout << kCommandLineUsage;
            return 0;
        case TCommandLineKind::UsageError:
            std::cerr << "pelko: " << commandLine.error << "\n(pelko --help tells the options)\n";
            return 2;
        case TCommandLineKind::Capture:
            return RunCommandLineCapture(commandLine, limits, argc, argv);
        case TCommandLineKind::OpenWindow:
            break;
    }
    // After "--" every argument is the window's, none Qt's.
    int qtArgc = commandLine.afterDoubleDash ? 1 : argc;
    // The image on the command line decodes while Qt starts.
    // (After "--" the image is the second argument.)
    TImagePreload preload = commandLine.afterDoubleDash ? PreloadCommandLineImage(argc - 1, argv + 1, limits)
                                                        : PreloadCommandLineImage(argc, argv, limits);
    const std::unique_ptr<QApplication> started = StartApplication(qtArgc, argv);
    QApplication& application = *started;
    SetUpApplication(application);
    TQtUserInterface ui;
    TMainWindow form(ui);
    form.ReadLimits = limits;
    ui.SetOwner(&form);
    form.PrepareToShow();  // while the command-line image decodes
    // Qt has taken its own options out of argv; the rest are ours.
    form.FormCreate(
        commandLine.afterDoubleDash ? commandLine.windowArguments : std::vector<std::string>(argv + 1, argv + qtArgc),
        &preload);
    form.show();
    // Test hook for the start-up benchmark, which cannot see the first paint
    // from outside: with PELKO_EXIT_AFTER_FIRST_PAINT set, the program ends
    // once the first frame showing an image is painted. Unset, nothing changes.
    if (qEnvironmentVariableIsSet("PELKO_EXIT_AFTER_FIRST_PAINT"))
        QObject::connect(form.imageView, &TImageControl::ImagePainted, &application, &QCoreApplication::quit,
                         Qt::QueuedConnection);
    return application.exec();
}
