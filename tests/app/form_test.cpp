// The main window's commands on Qt's offscreen platform, with scripted dialogs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bitmap.h"
#include "edit_operations.h"
#include "formats.h"
#include "image_control.h"
#include "image_preload.h"
#include "main_window.h"
#include "pixel_limit.h"
#include "pixel_store.h"
#include "qt_user_interface.h"
#include "scripted_ui.h"
#include "test_support.h"

namespace {

// Files written by WriteBmp have a left pixel of the chosen colour and a right pixel of kBlue, so
// the left pixel tells which file was loaded.
constexpr TColor kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255);

class FormTest : public testing::Test {
protected:
    // The window gets the scripted UI and the temporary folder, with a trailing slash, as its
    // program folder. FormCreate is left to each test, so each can pass its own command-line
    // arguments.
    void SetUp() override { form = std::make_unique<TMainWindow>(ui, dir.Path() + "/"); }

    // Writes a 2×1 24-bit bitmap into the temporary folder and returns its full path, ready to
    // pass as a command-line argument or a dialog answer.
    std::string WriteBmp(const std::string& name, TColor colour = kRed) {
        auto image = MakeBitmap(2, 1, pf24bit, {colour, kBlue});
        image->SaveToFile(dir.File(name));
        return dir.File(name);
    }
    std::string Caption() const { return form->windowTitle().toStdString(); }
    // Null while the view shows nothing, as it does before any image is loaded.
    const TGraphic* Graphic() const { return form->imageView->Picture().Graphic(); }

    TempDir dir;
    TScriptedUI ui;
    std::unique_ptr<TMainWindow> form;
};

// With no arguments the caption is just the base text, the window sits at the screen origin and no
// image is shown. Of the four drop options, only the one that saves nothing is checked.
TEST_F(FormTest, StartsWithPlainCaptionAtTheCornerAndNoImage) {
    form->FormCreate({});
    EXPECT_EQ(Caption(), "PELKO(Version1.9)");
    EXPECT_EQ(form->BaseCaption, "PELKO(Version1.9)");
    EXPECT_EQ(form->pos(), QPoint(0, 0));
    EXPECT_EQ(Graphic(), nullptr);
    EXPECT_TRUE(form->CurrentBitmap().Empty());
    EXPECT_TRUE(form->dropSavesNothingItem->isChecked());
    EXPECT_FALSE(form->dropSavesBmpItem->isChecked() || form->dropSavesJpegItem->isChecked() ||
                 form->dropSavesPngItem->isChecked());
}

TEST_F(FormTest, MenuHasTheDesignedItemsWithoutAccessKeys) {
    // Pairs each action's object name with its exact menu text. The loop below also requires that
    // no text carries an '&' access key and that no action has a shortcut.
    const std::pair<const char*, const char*> items[] = {
        {"fileMenu", "ファイル"},
        {"open", "開く"},
        {"saveBmp", "BMP保存"},
        {"saveJpegMenu", "JPEG保存"},
        {"saveJpegBestQuality", "画質優先"},
        {"saveJpegBalanced", "平均"},
        {"saveJpegSmallest", "圧縮優先"},
        {"savePngMenu", "PNG保存"},
        {"savePngFastest", "表示速度優先"},
        {"savePngBalanced", "平均"},
        {"savePngSmallest", "圧縮効率優先"},
        {"saveWebp", "WebP保存"},
        {"saveEps", "EPS保存（モノクロ）"},
        {"editMenu", "編集"},
        {"captureDesktop", "デスクトップ"},
        {"captureActiveWindow", "アクティブウインドウ"},
        {"captureArea", "範囲指定"},
        {"resizeMenu", "拡大／縮小"},
        {"resizeToSize", "数値"},
        {"resizeByRatio", "比"},
        {"reduceColoursMenu", "減色"},
        {"reduceTo256Colours", "256色"},
        {"reduceTo16Colours", "16色"},
        {"reduceToMonochrome", "モノクロ"},
        {"marginsMenu", "余白作成"},
        {"marginTop", "上"},
        {"marginBottom", "下"},
        {"marginRight", "右"},
        {"marginLeft", "左"},
        {"marginAll", "周囲"},
        {"invertColours", "白黒反転"},
        {"mirrorHorizontally", "左右反転"},
        {"flipVertically", "上下反転"},
        {"copy", "コピー"},
        {"paste", "貼り付け"},
        {"undo", "元に戻す"},
        {"redo", "やり直し"},
        {"crop", "切り抜き"},
        {"rotateMenu", "回転"},
        {"rotateRight", "右に90度"},
        {"rotateLeft", "左に90度"},
        {"rotateHalf", "180度"},
        {"captureSettings", "取り込みの設定"},
        {"dropMenu", "Drag＆Drop"},
        {"dropSavesBmp", "開くと同時にBMP保存"},
        {"dropSavesJpeg", "開くと同時にJPG保存"},
        {"dropSavesPng", "開くと同時にPNG保存"},
        {"dropSavesNothing", "一括変換をしない"},
        {"viewMenu", "表示"},
        {"zoomIn", "拡大"},
        {"zoomOut", "縮小"},
        {"actualSize", "100%"},
        {"fitToWindow", "ウインドウに合わせる"},
        {"growWindowToImage", "開いた画像に合わせてウインドウを広げる"},
        {"help", "ヘルプ"},
    };
    // ASSERT_NE stops at the first missing action, so the text checks never dereference a null
    // pointer.
    for (const auto& [name, caption] : items) {
        const auto* action = form->findChild<QAction*>(name);
        ASSERT_NE(action, nullptr) << name;
        EXPECT_EQ(action->text().toStdString(), caption) << name;
        EXPECT_FALSE(action->text().contains('&')) << name;
        EXPECT_TRUE(action->shortcut().isEmpty()) << name;
    }
    for (const char* separator : {"captureSeparator", "marginsSeparator", "transformSeparator", "clipboardSeparator",
                                  "historySeparator", "rotateSeparator", "captureSettingsSeparator", "viewSeparator"})
        EXPECT_TRUE(form->findChild<QAction*>(separator)->isSeparator()) << separator;
    // New items come after the designed ones, and the 表示 menu before ヘルプ.
    const auto names = [](const QList<QAction*>& actions) {
        std::vector<std::string> out;
        for (const QAction* action : actions)
            out.push_back(action->objectName().toStdString());
        return out;
    };
    EXPECT_EQ(names(form->menuBar()->actions()),
              (std::vector<std::string>{"fileMenu", "editMenu", "dropMenu", "viewMenu", "help"}));
    // Only the last eight entries of the edit menu are pinned, so items earlier in the menu can
    // change without breaking this check.
    const std::vector<std::string> edit = names(form->editMenuItem->menu()->actions());
    EXPECT_EQ(std::vector<std::string>(edit.end() - 8, edit.end()),
              (std::vector<std::string>{"historySeparator", "undo", "redo", "crop", "rotateSeparator", "rotateMenu",
                                        "captureSettingsSeparator", "captureSettings"}));
}

// "A.BMP" is opened although its extension is upper case. The second argument, whose left pixel is
// blue, is ignored: the red left pixel shows that only the first file was read, and the view takes
// the image's 2×1 size.
TEST_F(FormTest, StartupOpensBmpByCaseInsensitiveExtension) {
    const std::string path = WriteBmp("A.BMP");
    form->FormCreate({path, WriteBmp("second.bmp", kBlue)});
    EXPECT_EQ(Caption(), "PELKO(Version1.9)=" + path);
    EXPECT_EQ(form->CurrentFileName, path);
    // Opening a BMP also makes it the name the BMP save dialog proposes.
    EXPECT_EQ(form->saveDialogs[TImageFormat::Bmp].FileName, path);
    EXPECT_EQ(form->CurrentBitmap().Pixels(0, 0), kRed);  // only the first argument
    EXPECT_EQ(form->imageView->size(), QSize(2, 1));
}

TEST_F(FormTest, StartupRefusesOtherExtensionsWithItsMessage) {
    std::filesystem::create_directory(dir.File("folder"));
    // A PNG, a name without an extension and a folder are all turned away at startup with the same
    // message, even though the Open command accepts PNG files. Each path gets a fresh window and
    // UI, so messages do not pile up from one path to the next.
    for (const std::string& path : {dir.File("picture.png"), dir.File("noextension"), dir.File("folder")}) {
        TScriptedUI local;
        TMainWindow window(local, dir.Path() + "/");
        window.FormCreate({path});
        EXPECT_EQ(local.messages, std::vector<std::string>{"BMPかJPEGしか開くことができません。"}) << path;
        EXPECT_EQ(window.windowTitle().toStdString(), "PELKO(Version1.9)");
        EXPECT_EQ(window.imageView->Picture().Graphic(), nullptr);
    }
}

// A missing file is reported as an error, and the window carries on with no file name and no
// image.
TEST_F(FormTest, StartupReportsAMissingFileAndCarriesOn) {
    form->FormCreate({dir.File("missing.bmp")});
    EXPECT_EQ(ui.errors, std::vector<std::string>{"ファイル " + dir.File("missing.bmp") + " は開けません."});
    EXPECT_EQ(Caption(), "PELKO(Version1.9)");
    EXPECT_TRUE(form->CurrentFileName.empty());
    EXPECT_EQ(Graphic(), nullptr);
}

TEST_F(FormTest, StartupReportsAFifoAndCarriesOn) {
    // Opened as a file, a FIFO would wait for a writer for ever.
    const std::string fifo = dir.File("pipe.bmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    form->FormCreate({fifo});
    EXPECT_EQ(ui.errors, std::vector<std::string>{"ファイル " + fifo + " は開けません."});
    EXPECT_EQ(Caption(), "PELKO(Version1.9)");
}

// The working directory is put back straight after FormCreate, before any assertion can end the
// test early. The caption and the dialog then show "./rel.bmp" exactly as typed, not an absolute
// path.
TEST_F(FormTest, StartupKeepsARelativePathAsTyped) {
    WriteBmp("rel.bmp");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    form->FormCreate({"./rel.bmp"});
    std::filesystem::current_path(previous);
    EXPECT_EQ(Caption(), "PELKO(Version1.9)=./rel.bmp");
    EXPECT_EQ(form->saveDialogs[TImageFormat::Bmp].FileName, "./rel.bmp");
}

TEST_F(FormTest, OpenCommand) {
    form->FormCreate({});
    // A nullopt answer stands for a cancelled dialog.
    ui.fileAnswers = {std::nullopt};
    form->OpenFileCommand();  // cancelled: nothing changes
    EXPECT_EQ(Graphic(), nullptr);
    // The first dialog's filter lists every format the Open command reads, in the
    // "description|patterns" pipe form.
    EXPECT_EQ(ui.dialogFilters.at(0),
              "BMP、JPEG、PNG、WebPファイル|*.bmp;*.jpg;*.jpeg;*.png;*.webp|すべてのファイル|*.*");

    const std::string good = WriteBmp("good.bmp");
    WriteBytes(dir.File("fake.bmp"), {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0, 0, 0, 0, 0});
    WriteBytes(dir.File("empty.bmp"), {});
    // The three answers are used by the next three Open commands in order. The first succeeds, the
    // GIF gets an unsupported-format message, and the third makes the BMP reader fail with an
    // error.
    ui.fileAnswers = {good, dir.File("picture.gif"), dir.File("fake.bmp")};
    form->OpenFileCommand();
    EXPECT_EQ(Caption(), "PELKO(Version1.9)=" + good);
    form->OpenFileCommand();
    EXPECT_EQ(ui.messages, std::vector<std::string>{"未対応のフォーマットです。"});
    form->OpenFileCommand();
    EXPECT_EQ(ui.errors, std::vector<std::string>{"ビットマップイメージが不正です."});
    // Neither failure replaces what is loaded: the caption, the red pixel and the BMP dialog's
    // name all still belong to good.bmp.
    EXPECT_EQ(Caption(), "PELKO(Version1.9)=" + good);  // the previous image stays
    EXPECT_EQ(form->CurrentBitmap().Pixels(0, 0), kRed);
    EXPECT_EQ(form->saveDialogs[TImageFormat::Bmp].FileName, good);

    // A zero-byte file is not a failure: it opens as an empty bitmap and takes over the caption.
    ui.fileAnswers = {dir.File("empty.bmp")};
    form->OpenFileCommand();
    EXPECT_TRUE(form->CurrentBitmap().Empty());
    EXPECT_EQ(Caption(), "PELKO(Version1.9)=" + dir.File("empty.bmp"));
    // The proposal for this dialog is fake.bmp, the answer given to the failed open before it, so
    // a name is kept even when its load failed.
    EXPECT_EQ(ui.dialogProposals.back(), dir.File("fake.bmp"));  // the dialog remembers its name
}

TEST_F(FormTest, BmpSaveForcesItsExtensionAndFollowsTheTitleRule) {
    form->FormCreate({WriteBmp("source.bmp")});
    // The ".txt" answer is saved as scan.bmp. The nullopt answer is for the second save, which is
    // cancelled.
    ui.fileAnswers = {dir.File("scan.txt"), std::nullopt};
    form->SaveBmpCommand();
    TBitmap written;
    written.LoadFromFile(dir.File("scan.bmp"));
    EXPECT_EQ(written.Pixels(1, 0), kBlue);
    EXPECT_EQ(form->saveDialogs[TImageFormat::Bmp].FileName, dir.File("scan.bmp"));
    EXPECT_EQ(Caption(), "PELKO(Version1.9)=" + dir.File("scan.bmp"));
    // The second save proposes the name the first save forced, then is cancelled by the nullopt
    // answer.
    form->SaveBmpCommand();  // proposes the forced name; cancelled
    EXPECT_EQ(ui.dialogProposals.back(), dir.File("scan.bmp"));
    EXPECT_EQ(ui.dialogFilters.back(), "BMPファイル|*.bmp|すべてのファイル|*.*");
}

// With nothing opened, a BMP save writes no file, yet the caption still changes to the forced
// name.
TEST_F(FormTest, BmpSaveBeforeAnythingWasOpenedWritesNoFile) {
    form->FormCreate({});
    ui.fileAnswers = {dir.File("nothing")};
    form->SaveBmpCommand();
    EXPECT_FALSE(FileExists(dir.File("nothing.bmp")));
    EXPECT_EQ(Caption(), "PELKO(Version1.9)=" + dir.File("nothing.bmp"));
}

// Saving into a folder that does not exist reports the create error and keeps the old caption. The
// BMP dialog still remembers the path that was tried.
TEST_F(FormTest, SaveFailureKeepsCaptionAndReportsTheCreateError) {
    form->FormCreate({WriteBmp("source.bmp")});
    ui.fileAnswers = {dir.File("no-folder/out.bmp")};
    form->SaveBmpCommand();
    EXPECT_EQ(ui.errors, std::vector<std::string>{"ファイル " + dir.File("no-folder/out.bmp") + " を作成できません."});
    EXPECT_EQ(Caption(), "PELKO(Version1.9)=" + dir.File("source.bmp"));
    EXPECT_EQ(form->saveDialogs[TImageFormat::Bmp].FileName, dir.File("no-folder/out.bmp"));
}

// A target that cannot be opened for writing (here a FIFO that nobody reads)
// is the usual create error, and stays what it was.
TEST_F(FormTest, SaveOverATargetThatCannotBeWrittenReportsTheCreateError) {
    // A FIFO with no reader stands in the target's place, and the PNG save must fail on it rather
    // than wait.
    form->FormCreate({WriteBmp("source.bmp")});
    const std::string target = dir.File("pipe.png");
    ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
    ui.fileAnswers = {target};
    form->SavePngSmallestCommand();
    EXPECT_EQ(ui.errors, std::vector<std::string>{"ファイル " + target + " を作成できません."});
    // The target is still a FIFO afterwards, so the failed save did not replace it with a regular
    // file.
    EXPECT_TRUE(std::filesystem::is_fifo(target));
    EXPECT_EQ(Caption(), "PELKO(Version1.9)=" + dir.File("source.bmp"));
}

// An EPS save writes the current image to a temporary bitmap in the program folder and starts the
// converter from that folder. The target's extension is replaced by ".eps", and the path is passed
// as one argument, with its quotes and spaces intact. Unlike the other saves, it leaves the
// caption alone.
TEST_F(FormTest, EpsSaveHandsPathsWholeToTheConverterAndKeepsTheCaption) {
    form->FormCreate({WriteBmp("source.bmp")});
    const std::string target = dir.File("my \"odd\" name.picture");
    ui.fileAnswers = {target};
    form->SaveEpsCommand();
    ASSERT_EQ(ui.started.size(), 1u);
    EXPECT_EQ(ui.started[0].program, dir.Path() + "/darvi");
    EXPECT_EQ(ui.started[0].arguments, (std::vector<std::string>{"--max-pixels=104857600", dir.Path() + "/darvi.bmp",
                                                                 dir.File("my \"odd\" name.eps")}));
    EXPECT_EQ(form->saveDialogs[TImageFormat::Eps].FileName, dir.File("my \"odd\" name.eps"));
    EXPECT_EQ(Caption(), "PELKO(Version1.9)=" + dir.File("source.bmp"));
    TBitmap temporary;
    temporary.LoadFromFile(dir.Path() + "/darvi.bmp");
    EXPECT_EQ(temporary.Pixels(0, 0), kRed);
    EXPECT_EQ(ui.dialogFilters.back(), "EPSファイル|*.eps");
}

// With no image, the converter is still started, but no temporary bitmap is written for it.
TEST_F(FormTest, EpsSaveBeforeAnythingWasOpenedStillStartsTheConverter) {
    form->FormCreate({});
    ui.fileAnswers = {dir.File("x.eps")};
    form->SaveEpsCommand();
    EXPECT_EQ(ui.started.size(), 1u);
    EXPECT_FALSE(FileExists(dir.Path() + "/darvi.bmp"));
}

// The window reads files under its own limits, however it opens them, and
// says so of a picture beyond them.
TEST_F(FormTest, OpensUnderTheWindowsLimits) {
    // The command-line tool writes the 2×1 JPEG, which is then opened under different pixel
    // limits.
    const std::string path = dir.File("two.jpg");  // 2 x 1, as ImageMagick writes it
    ASSERT_EQ(RunCommand({"convert", "-size", "2x1", "xc:red", path}).exitCode, 0);
    // A one-pixel limit rejects the 2-pixel image at startup with an error that names the size and
    // the limit, and leaves the bitmap empty.
    form->ReadLimits = {1};
    form->FormCreate({path});
    EXPECT_EQ(ui.errors, std::vector<std::string>{
                             "画像が大きすぎます (2×1 画素、上限 1 画素)。PELKO_MAX_PIXELS で上限を変えられます."});
    EXPECT_TRUE(form->CurrentBitmap().Empty());
    // A two-pixel limit lets the Open command read the same file.
    form->ReadLimits = {2};
    ui.fileAnswers = {path};
    form->OpenFileCommand();
    EXPECT_EQ(form->CurrentBitmap().Width(), 2);
    // An uncompressed BMP file that holds its rows opens beyond the limit.
    form->ReadLimits = {1};
    ui.fileAnswers = {WriteBmp("two.bmp", kBlue)};
    form->OpenFileCommand();
    EXPECT_EQ(form->CurrentBitmap().Pixels(0, 0), kBlue);
    EXPECT_EQ(ui.errors.size(), 1u);
}

// The converter is told the window's pixel limit, or the image's size when
// the image was made larger by edits.
TEST_F(FormTest, EpsSaveTellsTheConverterThePixelLimit) {
    // The option expected in each case is the larger of the window's limit and width×height.
    // max(100, 2) gives 100, max(100, 20·20 = 400) gives 400, and the kMaxPixels case gives the
    // option written out for kMaxPixels.
    const struct {
        int64_t windowLimit;
        int width, height;
        const char* option;
    } cases[] = {
        {100, 2, 1, "--max-pixels=100"},
        {100, 20, 20, "--max-pixels=400"},
        {kMaxPixels, 2, 1, "--max-pixels=1073741824"},
    };
    // Each case gets its own window and UI, so each starts exactly one program and that program's
    // first argument can be checked.
    for (const auto& c : cases) {
        TScriptedUI local;
        TMainWindow window(local, dir.Path() + "/");
        window.ReadLimits = {c.windowLimit};
        window.FormCreate({WriteBmp("source.bmp")});
        TBitmap edited;
        edited.Assign(&window.CurrentBitmap());
        ResizeNumeric(edited, c.width, c.height);
        window.SetImage(edited);
        local.fileAnswers = {dir.File("out.eps")};
        window.SaveEpsCommand();
        ASSERT_EQ(local.started.size(), 1u);
        EXPECT_EQ(local.started[0].arguments.at(0), c.option);
    }
}

// The real converter, started as a separate program by the real launcher;
// also for an image edited beyond the pixel limit pelko was started with,
// which the converter is told, as pelko leaves the environment it was
// started with as it is.
TEST_F(FormTest, EpsSaveWithTheRealConverter) {
    // The built converter is copied into the program folder, because the window starts the
    // converter from that folder.
    std::filesystem::copy_file(std::string(BUILD_BIN_DIR) + "/darvi", dir.File("darvi"));
    TQtUserInterface real;
    // Scripted for dialogs and messages, but StartProgram goes to the Qt interface's launcher, so
    // a real process runs.
    struct Mixed : TScriptedUI {
        TQtUserInterface* launcher;
        long long StartProgram(const std::string& program, const std::vector<std::string>& arguments) override {
            return launcher->StartProgram(program, arguments);
        }
    } mixed;
    mixed.launcher = &real;
    // The first pass runs with the variable unset and the limit untouched. The second sets the
    // variable to 100, limits the window to 100 pixels and grows the image to 20×20 = 400 pixels,
    // past that limit. The blank in the first name checks that the path reaches the process whole.
    for (const bool beyondTheLimit : {false, true}) {
        SCOPED_TRACE(beyondTheLimit ? "edited beyond the limit" : "as opened");
        // As pelko started with PELKO_MAX_PIXELS=100 is set up.
        const ScopedEnvironment environment(kMaxPixelsVariable, beyondTheLimit ? "100" : nullptr);
        TMainWindow window(mixed, dir.Path() + "/");
        if (beyondTheLimit) window.ReadLimits = {100};
        window.FormCreate({WriteBmp("source.bmp")});
        if (beyondTheLimit) {
            TBitmap edited;
            edited.Assign(&window.CurrentBitmap());
            ResizeNumeric(edited, 20, 20);
            window.SetImage(edited);
        }
        const std::string path = dir.File(beyondTheLimit ? "edited.eps" : "with blank.eps");
        mixed.fileAnswers = {path};
        window.SaveEpsCommand();
        // The converter runs as a separate process, so its output is polled every 20 ms for up to
        // 20 seconds instead of being expected at once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!FileExists(path) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // After the save the variable is exactly as it was set for this pass, so the window did
        // not change its own environment.
        EXPECT_EQ(std::getenv(kMaxPixelsVariable) ? std::string(std::getenv(kMaxPixelsVariable)) : "unset",
                  beyondTheLimit ? "100" : "unset");
        ASSERT_TRUE(FileExists(path));
        const std::vector<uint8_t> eps = ReadBytes(path);
        // The first 23 bytes must be the EPS header line, which shows the converter ran to
        // completion rather than leaving a stray file.
        EXPECT_EQ(std::string(eps.begin(), eps.begin() + 23), "%!PS-Adobe-2.0 EPSF-2.0");
    }
}

// The four drop options act as one group: triggering one checks it and unchecks the rest, and
// triggering the checked one again leaves it checked. The command for saving nothing moves the
// check back to its own item.
TEST_F(FormTest, BatchOptionsBehaveAsOneGroup) {
    form->FormCreate({});
    form->dropSavesJpegItem->trigger();
    form->dropSavesPngItem->trigger();
    EXPECT_TRUE(form->dropSavesPngItem->isChecked());
    EXPECT_FALSE(form->dropSavesJpegItem->isChecked() || form->dropSavesBmpItem->isChecked() ||
                 form->dropSavesNothingItem->isChecked());
    form->dropSavesPngItem->trigger();  // clicking the checked item keeps it checked
    EXPECT_TRUE(form->dropSavesPngItem->isChecked());
    form->DropSavesNothingCommand();
    EXPECT_TRUE(form->dropSavesNothingItem->isChecked());
    EXPECT_FALSE(form->dropSavesPngItem->isChecked());
}

// An installed tree keeps the help in its data folder; a build tree, or a
// copy kept with the program, has it next to the program, which comes first.
TEST(Help, NextToTheProgramFirstThenTheInstalledDataFolder) {
    TempDir dir;
    const std::string bin = dir.File("bin/");
    // The installed location is the program folder joined with the configured relative help
    // folder, normalised so it can be compared with what the UI was handed.
    const std::filesystem::path installed =
        (std::filesystem::path(bin) / PELKO_HELP_DIR_FROM_PROGRAM / "pelko.hlp").lexically_normal();
    std::filesystem::create_directories(installed.parent_path());
    // A folder with the help file's name next to the program is passed over, so the first request
    // finds no help and shows the message.
    std::filesystem::create_directories(bin + "pelko.hlp");  // a folder is no help file
    TScriptedUI ui;
    TMainWindow form(ui, bin);
    form.FormCreate({});
    form.ShowHelpCommand();
    EXPECT_EQ(ui.messages, std::vector<std::string>{"ヘルプファイルがありません。"});
    WriteBytes(installed.string(), {'<', 'p', '>'});
    // Once the installed file exists, the help is shown from there.
    form.ShowHelpCommand();
    // With a real file next to the program as well, that file wins over the installed one, and no
    // further message is shown.
    std::filesystem::remove(bin + "pelko.hlp");
    WriteBytes(bin + "pelko.hlp", {'<', 'p', '>'});
    form.ShowHelpCommand();
    EXPECT_EQ(ui.helpShown, (std::vector<std::string>{installed.string(), bin + "pelko.hlp"}));
    EXPECT_EQ(ui.messages.size(), 1u);
}

// A period is added after a digit or a Japanese character. A text already ending in "." or "," is
// left as it is, and an empty text stays empty.
TEST(ErrorReport, AppendsAPeriodAfterCharactersAboveIt) {
    EXPECT_EQ(ErrorReportText("JPEG エラー #42"), "JPEG エラー #42.");
    EXPECT_EQ(ErrorReportText("ends with period."), "ends with period.");
    EXPECT_EQ(ErrorReportText("ends with comma,"), "ends with comma,");
    EXPECT_EQ(ErrorReportText("未対応のクリップボード データです"), "未対応のクリップボード データです.");
    EXPECT_EQ(ErrorReportText(""), "");
}

// Each "description|patterns" pair becomes "description (patterns)", with pairs joined by ";;".
// Each extension pattern appears in lower and upper case, and "*.*" becomes "*".
TEST(Dialogs, FiltersBecomeQtFiltersInBothCases) {
    EXPECT_EQ(QtFilterFromPipeFilter("BMPファイル|*.bmp|すべてのファイル|*.*").toStdString(),
              "BMPファイル (*.bmp *.BMP);;すべてのファイル (*)");
    EXPECT_EQ(QtFilterFromPipeFilter("JPEGファイル|*.jpg;*.jpeg").toStdString(),
              "JPEGファイル (*.jpg *.JPG *.jpeg *.JPEG)");
}

// The texts Qt itself puts in the open and save dialogs, as the user meets
// them: read from the dialog while it is open, then the dialog is cancelled.
std::vector<std::string> QtDialogTexts(bool save) {
    std::vector<std::string> texts;
    // A zero-delay timer fires once the dialog's own event loop is running, so the modal dialog
    // exists when it is inspected.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        // If no modal dialog is active, nothing is recorded, and the caller's comparison with the
        // expected texts fails.
        if (!dialog) return;
        texts.push_back(dialog->windowTitle().toStdString());
        for (const QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->isVisible()) texts.push_back(button->text().toStdString());
        for (const QLabel* label : dialog->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty()) texts.push_back(label->text().toStdString());
        // Closing the dialog is a cancel, so the Execute call returns false, as checked below.
        dialog->close();
    });
    TQtUserInterface ui;
    std::string name;
    const bool accepted =
        save ? ui.ExecuteSaveDialog("BMPファイル|*.bmp", name) : ui.ExecuteOpenDialog("BMPファイル|*.bmp", name);
    EXPECT_FALSE(accepted);
    // Sorted so that the comparison does not depend on the order in which Qt creates its child
    // widgets.
    std::sort(texts.begin(), texts.end());
    return texts;
}

TEST(Dialogs, QtsOwnTextsAreJapanese) {
    // The Japanese of Qt's own translations, however the test is started.
    EXPECT_EQ(QtDialogTexts(false), (std::vector<std::string>{"アドレス:", "キャンセル", "ファイルの種類:",
                                                              "ファイル名(&N):", "開く", "開く(&O)"}));
    EXPECT_EQ(QtDialogTexts(true), (std::vector<std::string>{"アドレス:", "キャンセル", "ファイルの種類:",
                                                             "ファイル名(&N):", "保存(&S)", "名前を付けて保存"}));
}

}  // namespace

namespace {

TEST_F(FormTest, StartupReportsAMissingJpegAndOpensAJpeg) {
    // A missing JPEG at startup is reported with the same error as a missing BMP, and the caption
    // stays at its base text.
    form->FormCreate({dir.File("missing.jpeg")});
    EXPECT_EQ(ui.errors, std::vector<std::string>{"ファイル " + dir.File("missing.jpeg") + " は開けません."});
    EXPECT_EQ(Caption(), "PELKO(Version1.9)");
    TScriptedUI local;
    TMainWindow window(local, dir.Path() + "/");
    // A real JPEG opens with no errors as a 24-bit image 128 pixels wide, and its name goes to the
    // JPEG save dialog.
    const std::string photo = TestData("jpeg/hopper.jpg");
    window.FormCreate({photo});
    EXPECT_TRUE(local.errors.empty());
    EXPECT_EQ(window.windowTitle().toStdString(), "PELKO(Version1.9)=" + photo);
    EXPECT_EQ(window.saveDialogs[TImageFormat::Jpeg].FileName, photo);
    EXPECT_EQ(window.CurrentBitmap().PixelFormat(), pf24bit);
    EXPECT_EQ(window.CurrentBitmap().Width(), 128);
}

// A progressive JPEG has a SOF2 marker; entropy-coded data never holds FF C2.
bool IsProgressiveJpeg(const std::vector<uint8_t>& bytes) {
    // Stops one byte before the end, so reading bytes[i + 1] stays in range; an empty or one-byte
    // file is reported as not progressive.
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC2) return true;  // SOF2
    return false;
}

TEST_F(FormTest, JpegSavesKeepTheirExtensionsAndWriteThreeQualities) {
    form->FormCreate({TestData("jpeg/hopper.jpg")});
    // "photo.JPEG" keeps its upper-case extension, "q75.png" becomes q75.jpg and "q50" gains
    // ".jpg". The answers go, in order, to the best-quality, balanced and smallest saves.
    ui.fileAnswers = {dir.File("photo.JPEG"), dir.File("q75.png"), dir.File("q50")};
    form->SaveJpegBestQualityCommand();
    form->SaveJpegBalancedCommand();
    form->SaveJpegSmallestCommand();
    EXPECT_TRUE(ui.errors.empty());
    const std::vector<uint8_t> q100 = ReadBytes(dir.File("photo.JPEG"));
    const std::vector<uint8_t> q75 = ReadBytes(dir.File("q75.jpg"));
    const std::vector<uint8_t> q50 = ReadBytes(dir.File("q50.jpg"));
    // The three qualities must give strictly shrinking files, and every one of them must be
    // progressive.
    EXPECT_GT(q100.size(), q75.size());
    EXPECT_GT(q75.size(), q50.size());
    for (const auto* file : {&q100, &q75, &q50})
        EXPECT_TRUE(IsProgressiveJpeg(*file));
    // The last save decides both the name the JPEG dialog remembers and the caption.
    EXPECT_EQ(form->saveDialogs[TImageFormat::Jpeg].FileName, dir.File("q50.jpg"));
    EXPECT_EQ(Caption(), "PELKO(Version1.9)=" + dir.File("q50.jpg"));
    EXPECT_EQ(ui.dialogFilters.back(), "JPEGファイル|*.jpg;*.jpeg|すべてのファイル|*.*");
}

// Unlike the BMP save, a JPEG save with nothing opened writes a zero-byte file, and the caption
// still takes its name.
TEST_F(FormTest, JpegSaveBeforeAnythingWasOpenedWritesAnEmptyFile) {
    form->FormCreate({});
    ui.fileAnswers = {dir.File("empty.jpg")};
    form->SaveJpegBalancedCommand();
    EXPECT_TRUE(FileExists(dir.File("empty.jpg")));
    EXPECT_TRUE(ReadBytes(dir.File("empty.jpg")).empty());
    EXPECT_EQ(Caption(), "PELKO(Version1.9)=" + dir.File("empty.jpg"));
}

TEST_F(FormTest, OpeningAJpegNamedPngOrAPngNamedJpegFails) {
    form->FormCreate({});
    // Five text bytes under a .jpg name make the JPEG reader fail. rfind with position 0 is a
    // prefix test, so the error must begin with the JPEG error text and its number.
    WriteBytes(dir.File("text.jpg"), {'h', 'e', 'l', 'l', 'o'});
    ui.fileAnswers = {dir.File("text.jpg")};
    form->OpenFileCommand();
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0].rfind("JPEG エラー #", 0), 0u) << ui.errors[0];
    EXPECT_EQ(Caption(), "PELKO(Version1.9)");
}

}  // namespace

namespace {

TEST_F(FormTest, OpenPngAndSaveItAtThreeLevelsWithIdenticalPixels) {
    form->FormCreate({});
    const std::string png = TestData("pngsuite/basn2c08.png");
    // The first answer goes to the Open command. The next three go to the fastest, balanced and
    // smallest PNG saves: "fast.PNG" keeps its case, "default.txt" becomes default.png and "best"
    // becomes best.png.
    ui.fileAnswers = {png, dir.File("fast.PNG"), dir.File("default.txt"), dir.File("best")};
    form->OpenFileCommand();
    EXPECT_EQ(Caption(), "PELKO(Version1.9)=" + png);
    EXPECT_EQ(form->saveDialogs[TImageFormat::Png].FileName, png);
    // Opening a PNG updates only the PNG dialog; the BMP dialog keeps its empty name.
    EXPECT_EQ(form->saveDialogs[TImageFormat::Bmp].FileName, "");  // the other dialogs keep what they had
    form->SavePngFastestCommand();
    form->SavePngBalancedCommand();
    form->SavePngSmallestCommand();
    ASSERT_TRUE(ui.errors.empty()) << ui.errors.front();
    // Entry 0 is the Open dialog, so entry 1 is the first PNG save, which proposes the file just
    // opened.
    EXPECT_EQ(ui.dialogProposals[1], png);
    EXPECT_EQ(ui.dialogFilters.back(), "PNGファイル|*.png|すべてのファイル|*.*");
    const std::vector<TColor> original = PixelColours(form->CurrentBitmap());
    // Each compression level is read back under default limits and must match the loaded image
    // pixel for pixel.
    for (const char* name : {"fast.PNG", "default.png", "best.png"}) {
        TBitmap back;
        LoadImageAs(back, dir.File(name), TImageFormat::Png, TReadLimits{});
        EXPECT_EQ(PixelColours(back), original) << name;
    }
    EXPECT_EQ(Caption(), "PELKO(Version1.9)=" + dir.File("best.png"));
}

// A WebP file cwebp made opens from the Open command; the WebP save keeps
// every pixel, as dwebp reads the file back.
TEST_F(FormTest, OpenWebPAndSaveItLossless) {
    form->FormCreate({});
    const std::string made = dir.File("made.webp");
    // cwebp makes a lossy file at quality 80 from a PNG fixture, so the Open command is tested on
    // a file this program did not write.
    ASSERT_EQ(RunCommand({"cwebp", "-quiet", "-q", "80", TestData("pngsuite/basn2c08.png"), "-o", made}).exitCode, 0);
    ui.fileAnswers = {made, dir.File("again.png")};
    form->OpenFileCommand();
    ASSERT_TRUE(ui.errors.empty()) << ui.errors.front();
    EXPECT_EQ(Caption(), "PELKO(Version1.9)=" + made);
    EXPECT_EQ(form->saveDialogs[TImageFormat::Webp].FileName, made);
    form->SaveWebpCommand();
    ASSERT_TRUE(ui.errors.empty()) << ui.errors.front();
    EXPECT_EQ(ui.dialogProposals.back(), made);
    EXPECT_EQ(ui.dialogFilters.back(), "WebPファイル|*.webp|すべてのファイル|*.*");
    EXPECT_EQ(Caption(), "PELKO(Version1.9)=" + dir.File("again.webp"));
    const std::vector<uint8_t> saved = ReadBytes(dir.File("again.webp"));
    ASSERT_GT(saved.size(), 16u);
    // Bytes 12 to 15 hold the first chunk tag, and "VP8L" marks the lossless WebP encoding.
    EXPECT_EQ(std::string(saved.begin() + 12, saved.begin() + 16), "VP8L");
    // dwebp decodes the saved file to a PPM on standard output, which must match the window's
    // image exactly, so the save lost nothing.
    const CommandResult dwebp = RunCommand({"dwebp", "-quiet", dir.File("again.webp"), "-ppm", "-o", "-"});
    ASSERT_EQ(dwebp.exitCode, 0);
    EXPECT_EQ(PnmColours(ParsePnm(dwebp.output)), PixelColours(form->CurrentBitmap()));
}

}  // namespace

namespace {

// The command-line image decoded ahead by a preload gives the window the same
// start as a load at that step: the same messages in the same order, the same
// title and image, and the image in place before the window is first shown.
TEST_F(FormTest, StartupFromAPreloadMatchesALoadAtThatStep) {
    // The paths cover a good BMP, a JPEG, missing files of both kinds, a BMP whose bytes are not a
    // bitmap and a FIFO, so success and each failure go through both routes.
    const std::string fifo = dir.File("pipe.bmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        std::ofstream broken(dir.File("broken.bmp"), std::ios::binary);
        broken << "BM this is no bitmap";
    }
    const std::string paths[] = {WriteBmp("good.bmp", kBlue), TestData("jpeg/hopper.jpg"), dir.File("missing.bmp"),
                                 dir.File("missing.jpg"),     dir.File("broken.bmp"),      fifo};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        TScriptedUI direct, preloadedUi;
        // For each path, one window loads it the usual way and the other takes it from a preload,
        // and every result of the two is compared.
        TMainWindow loaded(direct, dir.Path() + "/"), preloaded(preloadedUi, dir.Path() + "/");
        loaded.FormCreate({path});
        // Built as a real command line would be, with argc of 2 and a null-terminated argv.
        const char* argv[] = {"pelko", path.c_str(), nullptr};
        TImagePreload preload = PreloadCommandLineImage(2, argv, TReadLimits{});
        // The preload holds an entry for the path even when loading it will fail, as the missing,
        // broken and FIFO paths show.
        ASSERT_TRUE(preload.Holds(path, FormatOfPath(path)));
        preloaded.FormCreate({path}, &preload);
        // Once FormCreate returns, the preload no longer holds the path, so the window took it
        // over rather than reading the file again.
        EXPECT_FALSE(preload.Holds(path, FormatOfPath(path))) << "the window did not take the preload";

        EXPECT_EQ(preloadedUi.errors, direct.errors);
        EXPECT_EQ(preloadedUi.messages, direct.messages);
        EXPECT_EQ(preloaded.windowTitle(), loaded.windowTitle());
        EXPECT_EQ(preloaded.CurrentFileName, loaded.CurrentFileName);
        const TBitmap &shown = preloaded.CurrentBitmap(), &expected = loaded.CurrentBitmap();
        ASSERT_EQ(shown.Width(), expected.Width());
        ASSERT_EQ(shown.Height(), expected.Height());
        EXPECT_EQ(preloaded.imageView->size(), loaded.imageView->size());
        // Pixels are compared only when an image was loaded. Each row compares width·3 bytes, the
        // size of a 24-bit row without its padding.
        if (!expected.Empty()) {
            EXPECT_EQ(shown.PixelFormat(), expected.PixelFormat());
            for (int y = 0; y < expected.Height(); ++y)
                ASSERT_EQ(0, std::memcmp(shown.ConstScanLine(y), expected.ConstScanLine(y),
                                         static_cast<size_t>(expected.Width()) * 3))
                    << "row " << y;
        }
    }
}

}  // namespace
