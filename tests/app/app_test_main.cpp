#include <gtest/gtest.h>

#include <QApplication>

#include "formats.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName("PELKO");
    RegisterFileFormats();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
