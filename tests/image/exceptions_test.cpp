/*
 * Checks that DescribeError turns each kind of failure into a class name and message. A library
 * read error keeps its own class and message. std::bad_alloc is reported as EOutOfResources with a
 * fixed message. Any other std::exception is reported as Exception with its own what() text.
 */
#include "exceptions.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

TEST(DescribeError, NamesTheClassAndMessageOfEachKindOfFailure) {
    const EReadError ownError(msg::ReadError);
    const std::bad_alloc outOfMemory;
    const std::runtime_error other("disk on fire");
    const struct {
        const std::exception& error;
        const char* className;
        const char* message;
    } cases[] = {
        {ownError, "EReadError", "ストリームからの読み込みエラー"},
        {outOfMemory, "EOutOfResources", "システム リソースが足りません"},
        {other, "Exception", "disk on fire"},
    };
    for (const auto& c : cases) {
        const TErrorDescription description = DescribeError(c.error);
        EXPECT_EQ(description.ClassName, c.className);
        EXPECT_EQ(description.Message, c.message);
    }
}
