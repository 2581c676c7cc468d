// pelkoconv speaks the language of its locale, as command-line tools do:
// English unless a catalogue of the user's language translates it.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace {

// One run's exit status, its standard output and its standard error, caught apart so a test can
// compare each with the text it expects.
struct Said {
    int exitCode;
    std::string out, err;
};

// A Japanese locale made with localedef from Debian's locale sources (the
// package locales) and found through LOCPATH, as an installed ja_JP.UTF-8 is
// found: the tests need no locale of the system.
class PelkoconvLanguage : public testing::Test {
protected:
    // Builds the Japanese locale once for the whole suite into a shared folder that every test's
    // runs reach through LOCPATH; a failure here means no Japanese case can pass.
    static void SetUpTestSuite() {
        locales_ = new TempDir;
        const CommandResult made =
            RunCommand({"localedef", "-i", "ja_JP", "-f", "UTF-8", locales_->File("ja_JP.UTF-8")});
        ASSERT_EQ(made.exitCode, 0) << "localedef cannot make ja_JP.UTF-8";
    }
    static void TearDownTestSuite() {
        // The folder and the locale built in it go away once the suite's last test is done.
        delete locales_;
        locales_ = nullptr;
    }

    // The locale settings of a run, as "NAME=value" words; "LOCPATH" stands
    // for the folder of the locale made above.
    static std::vector<std::string> Settings(std::vector<std::string> settings) {
        // Only the bare word "LOCPATH" is replaced; every other setting is passed unchanged, so
        // {"LOCPATH", "LANG=ja_JP.UTF-8"} becomes {"LOCPATH=<locale folder>", "LANG=ja_JP.UTF-8"}.
        for (std::string& setting : settings)
            if (setting == "LOCPATH") setting = "LOCPATH=" + locales_->Path();
        return settings;
    }

    // pelkoconv run with only the given locale settings, output and errors apart.
    Said Run(const std::vector<std::string>& settings, const std::vector<std::string>& arguments) {
        // The first word after the script becomes the shell's $0 and names the file standard error
        // goes to; the remaining words, from "env" on, are what the shell execs with that
        // redirection in place.
        std::vector<std::string> command{"sh", "-c", "exec \"$@\" 2>\"$0\"", dir.File("stderr.txt"), "env"};
        // Every locale variable inherited from the test process is removed first, so the run sees
        // only the settings given, which env applies after the removals.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG", "LANGUAGE", "LOCPATH"})
            command.insert(command.end(), {"-u", name});
        for (const std::string& setting : Settings(settings))
            command.push_back(setting);
        command.push_back(PELKOCONV_PROGRAM);
        command.insert(command.end(), arguments.begin(), arguments.end());
        const CommandResult result = RunCommand(command);
        // Standard error is read back from its file after the run has ended.
        const std::vector<uint8_t> err = ReadBytes(dir.File("stderr.txt"));
        return {result.exitCode, result.output, std::string(err.begin(), err.end())};
    }

    // Shared by every test of the suite and built once; dir, by contrast, is a fresh folder for
    // each test.
    static TempDir* locales_;
    TempDir dir;
};

TempDir* PelkoconvLanguage::locales_ = nullptr;

// Each entry of locales is one complete set of settings, and every set must make the program speak
// that language.
struct Language {
    const char* name;
    std::vector<std::vector<std::string>> locales;
};

// LC_MESSAGES=C outranks LANG for messages, so the last set speaks English even though the
// Japanese locale is present.
const Language kEnglish{"English",
                        {{"LC_ALL=C"},
                         {"LANG=C.UTF-8"},
                         // The POSIX locale says every text as the program has it.
                         {"LC_ALL=C", "LANGUAGE=ja"},
                         {"LOCPATH", "LANG=ja_JP.UTF-8", "LC_MESSAGES=C"}}};
// LC_ALL outranks LANG, and LC_MESSAGES alone is enough to choose the language of messages, so the
// second and third sets each speak Japanese.
const Language kJapanese{"Japanese",
                         {{"LOCPATH", "LANG=ja_JP.UTF-8"},
                          {"LOCPATH", "LC_ALL=ja_JP.UTF-8", "LANG=C"},
                          {"LOCPATH", "LANG=C", "LC_MESSAGES=ja_JP.UTF-8"},
                          // GNU's list of languages, for any locale but POSIX's.
                          {"LC_ALL=C.UTF-8", "LANGUAGE=ja"}}};

// Printed through SCOPED_TRACE, so that a failure names the locale it happened in.
std::string Describe(const std::vector<std::string>& settings) { return testing::PrintToString(settings); }

// In every locale of both languages: --help begins with the usage line and ends with the
// exit-status line, a bad --to value exits with 2, and --version prints the same text in every
// language.
TEST_F(PelkoconvLanguage, HelpAndUsageErrors) {
    const struct {
        const Language& language;
        const char* usage;
        const char* lastLine;
        const char* badValue;
    } cases[] = {
        {kEnglish, "usage: pelkoconv --to bmp|jpg|png|webp|eps [options] FILE...\n",
         "Exit status: 0 when every file was converted, 1 when any failed, 2 for a usage error.\n",
         "pelkoconv: bad value for --to: 'tiff'\n"},
        {kJapanese, "使い方: pelkoconv --to bmp|jpg|png|webp|eps [オプション] ファイル...\n",
         "終了ステータス: すべて変換できたら 0、失敗があれば 1、使い方の誤りは 2。\n",
         "pelkoconv: --to の値 'tiff' は正しくありません\n"},
    };
    for (const auto& c : cases)
        for (const std::vector<std::string>& locale : c.language.locales) {
            SCOPED_TRACE(Describe(locale));
            const Said help = Run(locale, {"--help"});
            EXPECT_EQ(help.exitCode, 0);
            // rfind from position 0 matches only at the start, so this checks that the help text
            // begins with the usage line.
            EXPECT_EQ(help.out.rfind(c.usage, 0), 0u) << help.out;
            EXPECT_TRUE(help.out.ends_with(c.lastLine)) << help.out;
            const Said bad = Run(locale, {"--to", "tiff", "x.bmp"});
            EXPECT_EQ(bad.exitCode, 2);
            // After a usage error, standard error holds the bad-value line followed by exactly the
            // text that --help wrote, so the help checked above is also what a usage error shows.
            EXPECT_EQ(bad.err, c.badValue + help.out);
            EXPECT_EQ(Run(locale, {"--version"}).out, "pelkoconv (PELKO Version1.9)\n");
        }
}

// Every kind of input failure, reported in the locale's language; with --jobs 1 the reports come
// in argument order, which lets the whole of standard error be compared at once.
TEST_F(PelkoconvLanguage, Failures) {
    // The PNG holds three bytes that are not a PNG signature, the second PNG is empty, the GIF is
    // a format that cannot be read, and missing.bmp is never written.
    WriteBytes(dir.File("broken.png"), {'n', 'o', 't'});
    WriteBytes(dir.File("empty.png"), {});
    WriteBytes(dir.File("scan.gif"), {'G', 'I', 'F'});
    WriteBytes(dir.File("damaged.webp"), {'n', 'o', 't'});
    const std::vector<std::string> arguments{"--jobs",
                                             "1",
                                             "--to",
                                             "bmp",
                                             "--out-dir",
                                             dir.File("out"),
                                             dir.File("missing.bmp"),
                                             dir.File("scan.gif"),
                                             dir.File("broken.png"),
                                             dir.File("empty.png"),
                                             dir.File("damaged.webp")};
    const std::string missing = dir.File("missing.bmp");
    const struct {
        const Language& language;
        std::string expected;
    } cases[] = {
        {kEnglish,
         "pelkoconv: PELKO_MAX_PIXELS is not a pixel count from 1 to 1073741824; the limit stays at 104857600\n" +
             missing + ": cannot open file " + missing + "\n" + dir.File("scan.gif") +
             ": only BMP, JPEG, PNG or WebP files can be opened\n" + dir.File("broken.png") +
             ": PNG LoadStream: Not PNG Format\n" + dir.File("empty.png") + ": no picture\n" +
             dir.File("damaged.webp") + ": invalid WebP image\n"},
        {kJapanese,
         "pelkoconv: PELKO_MAX_PIXELS は 1 から 1073741824 までの画素数ではありません。上限は 104857600 のままです\n" +
             missing + ": ファイル " + missing + " は開けません\n" + dir.File("scan.gif") +
             ": BMP、JPEG、PNG、WebPしか開くことができません。\n" + dir.File("broken.png") +
             ": PNG 形式ではありません\n" + dir.File("empty.png") + ": 画像がありません\n" + dir.File("damaged.webp") +
             ": WebP イメージが不正です\n"},
    };
    for (const auto& c : cases)
        for (std::vector<std::string> locale : c.language.locales) {
            SCOPED_TRACE(Describe(locale));
            // The loop variable is a copy, so the added setting stays out of the shared language
            // table; the value is not a number, so the run begins with the warning line and keeps
            // the default limit.
            locale.push_back("PELKO_MAX_PIXELS=lots");
            const Said run = Run(locale, arguments);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, c.expected);
            // The output folder must exist and hold nothing: no failed input leaves a file in it.
            EXPECT_TRUE(std::filesystem::is_empty(dir.File("out")));
        }
}

// A picture beyond the limit is said to be too large, with its size and the
// limit, in every format whose reader is held to it; an uncompressed BMP file
// that holds its rows is converted whatever its size.
TEST_F(PelkoconvLanguage, PicturesBeyondTheLimitAreTooLarge) {
    // Written by ImageMagick; BMP files in its version 3 format.
    const auto made = [&](const std::string& name, std::vector<std::string> options) {
        // A 10×11 picture has 110 pixels, over the limit of 100 set below; the BMP3: prefix makes
        // ImageMagick write BMP files in its version 3 format.
        options.insert(options.begin(), {"convert", "-size", "10x11", "xc:blue"});
        options.push_back((name.ends_with(".bmp") ? "BMP3:" : "") + dir.File(name));
        EXPECT_EQ(RunCommand(options).exitCode, 0) << name;
        return dir.File(name);
    };
    const std::vector<std::string> refused = {made("rle.bmp", {"-type", "Palette", "-compress", "RLE"}),
                                              made("drawing.png", {}), made("photo.jpg", {}), made("picture.webp", {})};
    // Uncompressed true-colour rows, the BMP that the limit does not hold back: it still converts
    // although its 110 pixels exceed 100.
    const std::string whole = made("whole.bmp", {"-type", "TrueColor"});
    std::vector<std::string> arguments{"--jobs",       "1",   "--to",      "eps",
                                       "--max-pixels", "100", "--out-dir", dir.File("out")};
    arguments.insert(arguments.end(), refused.begin(), refused.end());
    arguments.push_back(whole);
    const struct {
        const Language& language;
        std::string said;
    } cases[] = {
        {kEnglish, ": image too large (10×11 pixels, limit 100 pixels); PELKO_MAX_PIXELS changes the limit\n"},
        {kJapanese, ": 画像が大きすぎます (10×11 画素、上限 100 画素)。PELKO_MAX_PIXELS で上限を変えられます\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language.name);
        // Cleared before each language, so the folder check below sees only what this run wrote.
        std::filesystem::remove_all(dir.File("out"));
        // The first locale of each language is enough here; the other tests cover every setting.
        const Said run = Run(c.language.locales[0], arguments);
        EXPECT_EQ(run.exitCode, 1);
        std::string expected;
        for (const std::string& path : refused)
            expected += path + c.said;
        EXPECT_EQ(run.err, expected);
        EXPECT_EQ(FolderNames(dir.File("out")), std::vector<std::string>{"whole.eps"});
    }
}

// On a terminal: the progress line, and the failures between its updates.
TEST_F(PelkoconvLanguage, ProgressOnATerminal) {
    // The cut JPEG is three bytes long, so it fails while the good photo converts and the progress
    // line has something to count.
    std::filesystem::copy_file(TestData("jpeg/hopper.jpg"), dir.File("good.jpg"));
    WriteBytes(dir.File("cut.jpg"), {0xFF, 0xD8, 0xFF});
    const struct {
        const Language& language;
        const char* failure;
    } cases[] = {{kEnglish, ": JPEG error #"}, {kJapanese, ": JPEG エラー #"}};
    for (const auto& c : cases)
        for (const std::vector<std::string>& locale : c.language.locales) {
            SCOPED_TRACE(Describe(locale));
            // script runs its command through a shell, so the whole command is built as one string
            // with each word single-quoted.
            std::string command = "env -u LC_ALL -u LC_MESSAGES -u LC_CTYPE -u LANG -u LANGUAGE -u LOCPATH";
            for (const std::string& setting : Settings(locale))
                command += " '" + setting + "'";
            command += std::string(" '") + PELKOCONV_PROGRAM + "' --jobs 1 --to png '" + dir.File("good.jpg") + "' '" +
                       dir.File("cut.jpg") + "'";
            // script gives the program a pseudo-terminal, so standard error counts as a terminal;
            // -e returns the program's exit status, -f flushes as it goes, -q keeps script's own
            // messages out, and /dev/null takes the typescript.
            const CommandResult terminal = RunCommand({"script", "-qefc", command, "/dev/null"});
            EXPECT_EQ(terminal.exitCode, 1);
            // A carriage return and an erase-to-end-of-line sequence redraw the line in place;
            // [1/2] shows one file done when cut.jpg's turn comes.
            EXPECT_NE(terminal.output.find("\r\033[K[1/2] " + dir.File("cut.jpg")), std::string::npos)
                << terminal.output;
            // The failure is printed on a line cleared the same way, so it does not run into the
            // progress text.
            EXPECT_NE(terminal.output.find("\r\033[K" + dir.File("cut.jpg") + c.failure), std::string::npos)
                << terminal.output;
            // Removed so that every locale's run starts with the same two inputs and no earlier
            // output.
            std::filesystem::remove(dir.File("good.png"));
        }
}

}  // namespace
