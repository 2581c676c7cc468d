/*
 * Exercises the option parser, the usage text, output naming and the in-process run without
 * starting the program. ParseOptions takes the words and an error string and returns a value that
 * tests false on a usage error, with the message left in that string; the options it gives are the
 * settings and an ordered list of edits. OutputPath turns an input path and those options into the
 * file to write. RunPelkoconv is handed its output and error streams and a flag saying whether
 * errors go to a terminal, which decides whether the progress line is drawn.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

#include "batch.h"
#include "options.h"

namespace {

// Options that set values fill fields, while each edit option appends one step, so the edits come
// out in command-line order whatever other options lie between them.
TEST(PelkoconvOptions, EditsKeepTheirOrderAndValues) {
    std::string error;
    const auto options =
        ParseOptions({"--to",    "png",          "--level",  "1",          "--resize", "320x240", "--mirror-h",
                      "--scale", "0.5",          "--margin", "left:-3",    "--colors", "16",      "--jobs",
                      "3",       "--max-pixels", "1000",     "--in-place", "a.bmp",    "b.jpg"},
                     error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->target, TImageFormat::Png);
    EXPECT_EQ(options->level, 1);
    EXPECT_EQ(options->jobs, 3);
    EXPECT_TRUE(options->inPlace);
    EXPECT_EQ(options->maxPixels, 1000);
    ASSERT_EQ(options->edits.size(), 5u);
    EXPECT_EQ(options->edits[0].kind, TEditStep::Kind::Resize);
    EXPECT_EQ(options->edits[0].width, 320);
    EXPECT_EQ(options->edits[0].height, 240);
    EXPECT_EQ(options->edits[1].kind, TEditStep::Kind::MirrorH);
    // The third step is the scale, kept as the factor it was given.
    EXPECT_EQ(options->edits[2].factor, 0.5);
    EXPECT_EQ(options->edits[3].side, TMarginSide::Left);
    // A margin is written side:amount, and the amount may be negative.
    EXPECT_EQ(options->edits[3].margin, -3);
    EXPECT_EQ(options->edits[4].kind, TEditStep::Kind::Colors16);
    EXPECT_EQ(options->files, (std::vector<std::string>{"a.bmp", "b.jpg"}));
}

TEST(PelkoconvOptions, RotateTakesClockwiseQuarterTurnsAmongTheOtherEdits) {
    std::string error;
    const auto options = ParseOptions(
        {"--to", "bmp", "--rotate", "270", "--mirror-v", "--rotate", "90", "--rotate", "180", "a.bmp"}, error);
    ASSERT_TRUE(options) << error;
    ASSERT_EQ(options->edits.size(), 4u);
    EXPECT_EQ(options->edits[0].kind, TEditStep::Kind::Rotate);
    EXPECT_EQ(options->edits[0].degrees, 270);
    EXPECT_EQ(options->edits[1].kind, TEditStep::Kind::MirrorV);
    EXPECT_EQ(options->edits[2].degrees, 90);
    EXPECT_EQ(options->edits[3].degrees, 180);
    // Only 90, 180 and 270 are accepted: zero, other angles, negative values, a full turn, a
    // trailing suffix, an empty value and words are all refused with the same message.
    for (const char* bad : {"0", "45", "-90", "360", "90x", "", "right"}) {
        EXPECT_FALSE(ParseOptions({"--to", "bmp", "--rotate", bad, "a.bmp"}, error)) << bad;
        EXPECT_EQ(error, std::string("bad value for --rotate: '") + bad + "'");
    }
    // An option with no word after it gets its own message, distinct from the bad-value one.
    EXPECT_FALSE(ParseOptions({"--to", "bmp", "a.bmp", "--rotate"}, error));
    EXPECT_EQ(error, "--rotate needs a value");
}

TEST(PelkoconvOptions, AListStandsInForFileArguments) {
    std::string error;
    // A list named by --files-from, here "-", takes the place of file arguments, so no FILE has to
    // be given.
    const auto options = ParseOptions({"--to", "png", "-0", "--files-from", "-"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->filesFrom, "-");
    EXPECT_TRUE(options->nullSeparated);
    EXPECT_TRUE(options->files.empty());
}

// entropy and adaptive both store filter 0 and differ only in entropyScore; a fixed filter stores
// its PNG row type plus one, so none is 1 and paeth is 5.
TEST(PelkoconvOptions, FilterAndStrategyNamesGiveTheirValues) {
    const struct {
        const char* name;
        int type;
        bool entropy;
    } filters[] = {{"entropy", 0, true}, {"adaptive", 0, false}, {"none", 1, false}, {"sub", 2, false},
                   {"up", 3, false},     {"average", 4, false},  {"paeth", 5, false}};
    for (const auto& f : filters) {
        std::string error;
        const auto options = ParseOptions({"--to", "png", "--filter", f.name, "a.bmp"}, error);
        ASSERT_TRUE(options) << error;
        EXPECT_EQ(options->filter, f.type) << f.name;
        EXPECT_EQ(options->entropyScore, f.entropy) << f.name;
    }
    const std::pair<const char*, uint8_t> strategies[] = {{"default", kStrategyDefault},
                                                          {"filtered", kStrategyFiltered},
                                                          {"huffman", kStrategyHuffmanOnly},
                                                          {"rle", kStrategyRle},
                                                          {"auto", kStrategyByContent}};
    for (const auto& [name, value] : strategies) {
        std::string error;
        const auto options = ParseOptions({"--to", "png", "--strategy", name, "a.bmp"}, error);
        ASSERT_TRUE(options) << error;
        EXPECT_EQ(options->strategy, value) << name;
    }
    // Unless told, the entropy choice and the strategy by content.
    std::string error;
    // Given nothing, the settings are level 1, filter 0 with the entropy choice, and the strategy
    // chosen by content.
    const auto defaults = ParseOptions({"--to", "png", "a.bmp"}, error);
    ASSERT_TRUE(defaults) << error;
    EXPECT_EQ(std::make_tuple(defaults->level, defaults->filter, defaults->entropyScore, defaults->strategy),
              std::make_tuple(1, 0, true, int{kStrategyByContent}));
}

// Each of these argument lists must fail with a message that is not empty.
TEST(PelkoconvOptions, UsageErrors) {
    const std::vector<std::vector<std::string>> bad = {
        {"a.bmp"},                 // no --to
        {"--to", "gif", "a.bmp"},  // unknown target
        {"--to", "png"},           // no files
        {"--to", "jpg", "--quality", "0", "a.bmp"},
        {"--to", "png", "--level", "4", "a.bmp"},
        {"--to", "png", "--filter", "median", "a.bmp"},
        {"--to", "png", "--filter", "5", "a.bmp"},
        {"--to", "png", "--strategy", "fast", "a.bmp"},
        {"--to", "png", "--strategy", "2", "a.bmp"},
        {"--to", "png", "--strategy", "", "a.bmp"},
        {"--to", "png", "a.bmp", "--strategy"},
        {"--to", "png", "--resize", "10", "a.bmp"},
        {"--to", "png", "--margin", "middle:3", "a.bmp"},
        {"--to", "png", "--colors", "8", "a.bmp"},
        {"--to", "png", "--jobs", "0", "a.bmp"},
        {"--to", "png", "--jobs", "1025", "a.bmp"},
        {"--to", "png", "--max-pixels", "1073741825", "a.bmp"},
        {"--to", "png", "--max-pixels", "8192x8192", "a.bmp"},
        {"--to", "png", "--bogus", "a.bmp"},
        {"--to", "png", "a.bmp", "--scale"},
        {"--to", "png", "-0", "a.bmp"},  // -0 only describes a list
        {"--to", "png", "--files-from", "a", "--files-from", "b"},
        {"--to", "png", "--files-from", ""},
        {"--to", "png", "--files-from"},
    };
    for (const auto& arguments : bad) {
        std::string error;
        // The last argument is printed with a failure, which is enough to tell the cases apart.
        EXPECT_FALSE(ParseOptions(arguments, error)) << arguments.back();
        EXPECT_FALSE(error.empty());
    }
}

// --to takes each writable format by its extensions, and the usage names
// the formats.
TEST(PelkoconvOptions, TargetsAreTheWritableFormats) {
    // jpg and jpeg both name JPEG.
    const std::pair<const char*, TImageFormat> targets[] = {{"bmp", TImageFormat::Bmp},
                                                            {"jpg", TImageFormat::Jpeg},
                                                            {"jpeg", TImageFormat::Jpeg},
                                                            {"png", TImageFormat::Png},
                                                            {"eps", TImageFormat::Eps}};
    for (const auto& [name, format] : targets) {
        std::string error;
        const auto options = ParseOptions({"--to", name, "a.bmp"}, error);
        ASSERT_TRUE(options) << name << ": " << error;
        EXPECT_EQ(options->target, format) << name;
    }
    // The usage begins with two lines: one for file arguments and one for a list with optional
    // further files.
    const std::string usage = UsageText();
    EXPECT_EQ(usage.rfind("usage: pelkoconv --to bmp|jpg|png|webp|eps [options] FILE...\n"
                          "       pelkoconv --to bmp|jpg|png|webp|eps [options] --files-from LIST [FILE...]\n",
                          0),
              0u)
        << usage;
    EXPECT_NE(usage.find("Converts each FILE (BMP, JPEG, PNG or WebP) "), std::string::npos) << usage;
}

// The input's extension is replaced by the target's, and .jpeg becomes .jpg; a dot in a folder
// name does not count as an extension, so /p.d/noext becomes /p.d/noext.jpg; an output folder
// replaces the input's folder.
TEST(PelkoconvOptions, OutputNamesFollowTheSideFileRule) {
    TConvertOptions options;
    options.target = TImageFormat::Jpeg;
    EXPECT_EQ(OutputPath("/p/a.jpeg", options), "/p/a.jpg");
    EXPECT_EQ(OutputPath("/p/a.jpg", options), "/p/a.jpg");
    EXPECT_EQ(OutputPath("/p.d/noext", options), "/p.d/noext.jpg");
    options.target = TImageFormat::Eps;
    options.outDir = "/out";
    EXPECT_EQ(OutputPath("/p/shot.png", options), "/out/shot.eps");
}

TEST(PelkoconvRun, ProgressLineOnlyOnATerminal) {
    std::ostringstream out, terminal, pipe;
    const std::vector<std::string> args{"--to", "bmp", "/nonexistent/a.bmp"};
    // On a terminal, [0/1] shows the file about to be read before it has been counted as done, and
    // a carriage return lets the next update overwrite the line.
    EXPECT_EQ(RunPelkoconv(args, out, terminal, true), 1);
    EXPECT_NE(terminal.str().find("[0/1] /nonexistent/a.bmp"), std::string::npos) << terminal.str();
    EXPECT_NE(terminal.str().find("\r"), std::string::npos);
    // Without a terminal, only the failure itself is written, with no bracketed count.
    EXPECT_EQ(RunPelkoconv(args, out, pipe, false), 1);
    EXPECT_EQ(pipe.str().find("["), std::string::npos) << pipe.str();
    EXPECT_NE(pipe.str().find("/nonexistent/a.bmp: cannot open file /nonexistent/a.bmp"), std::string::npos);
}

TEST(PelkoconvRun, ProgressLineShowsNamesEscaped) {
    std::ostringstream out, terminal;
    // The escape byte and the bell byte in the name are shown as \x1B and \x07, and no raw bell
    // byte reaches the stream.
    EXPECT_EQ(RunPelkoconv({"--to", "bmp", "/nonexistent/\x1B]0;title\a.bmp"}, out, terminal, true), 1);
    EXPECT_NE(terminal.str().find("[0/1] /nonexistent/\\x1B]0;title\\x07.bmp"), std::string::npos) << terminal.str();
    EXPECT_EQ(terminal.str().find('\a'), std::string::npos);
}

}  // namespace
