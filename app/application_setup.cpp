#include "application_setup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

#include "capture_backend.h"

std::unique_ptr<QApplication> StartApplication(int& argc, char** argv) {
    const bool chooseWayland = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && WaylandSession();
    if (chooseWayland) qputenv("QT_QPA_PLATFORM", "wayland;xcb");
    auto application = std::make_unique<QApplication>(argc, argv);
    if (chooseWayland) qunsetenv("QT_QPA_PLATFORM");
    return application;
}

bool SetUpApplication(QApplication& application) {
    QApplication::setApplicationName("PELKO");
    QGuiApplication::setDesktopFileName("pelko");
    // Every text of ours is Japanese, so Qt's are too, in any locale.
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load("qtbase_ja", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return false;
    translator->setParent(&application);  // lives as long as the application
    return QCoreApplication::installTranslator(translator.release());
}
