// pelko's command line: what opens the window, what captures, what is a
// usage error.
#include "command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLine, OpensTheWindowAsEverUnlessTheFirstArgumentIsAnOption) {
    EXPECT_EQ(ParseCommandLine({}).kind, TCommandLineKind::OpenWindow);
    const TCommandLine image = ParseCommandLine({"a.bmp", "--capture", "whatever"});
    EXPECT_EQ(image.kind, TCommandLineKind::OpenWindow);
    EXPECT_EQ(image.windowArguments, (std::vector<std::string>{"a.bmp", "--capture", "whatever"}));
    EXPECT_FALSE(image.afterDoubleDash);
    const TCommandLine dashed = ParseCommandLine({"--", "--capture.bmp"});
    EXPECT_EQ(dashed.kind, TCommandLineKind::OpenWindow);
    EXPECT_EQ(dashed.windowArguments, std::vector<std::string>{"--capture.bmp"});
    EXPECT_TRUE(dashed.afterDoubleDash);
    EXPECT_EQ(ParseCommandLine({"--help"}).kind, TCommandLineKind::Help);
}

TEST(CommandLine, CaptureOptions) {
    const struct {
        std::vector<std::string> arguments;
        TCaptureTarget target;
        TScreenChoice screen;
        int number;
        long long delayMs;
        bool pointer;
        TCaptureOutput output;
        std::string file;
    } cases[] = {
        {{"--capture", "desktop"},
         TCaptureTarget::Desktop,
         TScreenChoice::Primary,
         0,
         0,
         false,
         TCaptureOutput::Window,
         ""},
        {{"--capture", "window", "--delay", "2.5", "--pointer", "-o", "w.jpg"},
         TCaptureTarget::ActiveWindow,
         TScreenChoice::Primary,
         0,
         2500,
         true,
         TCaptureOutput::File,
         "w.jpg"},
        {{"--capture", "all", "-o", "-"},
         TCaptureTarget::Desktop,
         TScreenChoice::All,
         0,
         0,
         false,
         TCaptureOutput::StandardOutput,
         ""},
        {{"--delay", "60", "--capture", "monitor", "--clipboard"},
         TCaptureTarget::Desktop,
         TScreenChoice::UnderPointer,
         0,
         60000,
         false,
         TCaptureOutput::Clipboard,
         ""},
        {{"--capture", "monitor=2", "-o", "M.PNG"},
         TCaptureTarget::Desktop,
         TScreenChoice::Numbered,
         2,
         0,
         false,
         TCaptureOutput::File,
         "M.PNG"},
        {{"--capture", "area", "-o", "a.bmp"},
         TCaptureTarget::Desktop,
         TScreenChoice::All,
         0,
         0,
         false,
         TCaptureOutput::File,
         "a.bmp"},
    };
    for (const auto& c : cases) {
        const TCommandLine line = ParseCommandLine(c.arguments);
        ASSERT_EQ(line.kind, TCommandLineKind::Capture) << c.arguments[1] << line.error;
        const TCaptureRequest request = CaptureRequestFor(line);
        EXPECT_EQ(request.target, c.target) << c.arguments[1];
        EXPECT_EQ(request.screen, c.screen) << c.arguments[1];
        EXPECT_EQ(request.monitorNumber, c.number) << c.arguments[1];
        EXPECT_EQ(request.delay.count(), c.delayMs) << c.arguments[1];
        EXPECT_EQ(request.includePointer, c.pointer) << c.arguments[1];
        EXPECT_EQ(line.output, c.output) << c.arguments[1];
        EXPECT_EQ(line.file, c.file) << c.arguments[1];
    }
}

TEST(CommandLine, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--capture"},
        {"--capture", "screen"},
        {"--capture", "monitor=0"},
        {"--capture", "monitor=x"},
        {"--capture", "desktop", "--capture", "all"},
        {"--capture", "desktop", "--delay", "61"},
        {"--capture", "desktop", "--delay", "-1"},
        {"--capture", "desktop", "--delay", "soon"},
        {"--capture", "desktop", "-o"},
        {"--capture", "desktop", "-o", "shot.gif"},
        {"--capture", "desktop", "-o", "shot"},
        {"--capture", "desktop", "-o", "shot.eps"},
        {"--capture", "desktop", "-o", "a.png", "--clipboard"},
        {"--capture", "desktop", "extra.bmp"},
        {"--pointer"},
        {"--bogus"},
    };
    for (const auto& arguments : cases) {
        const TCommandLine line = ParseCommandLine(arguments);
        EXPECT_EQ(line.kind, TCommandLineKind::UsageError) << arguments.back();
        EXPECT_FALSE(line.error.empty()) << arguments.back();
    }
    // The refusal of a name lists what a name may end in.
    EXPECT_EQ(ParseCommandLine({"--capture", "desktop", "-o", "shot.gif"}).error,
              "shot.gif: the name must end in .bmp, .jpg, .jpeg, .png or .webp");
}

}  // namespace
