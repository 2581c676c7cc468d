/*
 * Tests the file-name helpers. An extension runs from the last dot to the end, unless a slash,
 * backslash or colon follows that dot. ChangeFileExt appends the new extension when there is none
 * and replaces the old one otherwise.
 */
#include <gtest/gtest.h>

#include "file_names.h"

namespace {

TEST(FileNames, ExtensionRule) {
    struct Case {
        const char* path;
        const char* ext;
    } cases[] = {
        {"scan.txt", ".txt"},
        {"photo.JPEG", ".JPEG"},
        {"my.holiday", ".holiday"},
        {"noext", ""},
        {"a.b/picture", ""},
        {"a.b\\picture", ""},
        {"c:file", ""},
        {"dir.x/y.png", ".png"},
        {"archive.tar.gz", ".gz"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
    EXPECT_EQ(ChangeFileExt("a.b\\picture", ".eps"), "a.b\\picture.eps");
    EXPECT_EQ(ChangeFileExt("picture.bmp", ".eps"), "picture.eps");
    EXPECT_EQ(LowerAscii("PHOTO.JPEG"), "photo.jpeg");
}

}  // namespace
