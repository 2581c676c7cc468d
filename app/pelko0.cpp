/*
 * Implements the main window TForm1, which holds a grey scroll area around the image control, a
 * menu bar, two timers and the state shared by its commands: start-up, closing, opening, saving in
 * each format, the EPS converter, the drop options and finding help. Every command body runs
 * inside Guarded, so an exception it lets out becomes a line on standard error and an error dialog
 * instead of escaping the event loop. Opening goes through OpenAs, which fills a separate bitmap
 * before touching the shown one. Each save follows one order: dialog, forced extension, write,
 * then retitle. FormCreate creates CaptureComponent and FormClose releases it.
 */
#include "pelko0.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenuBar>
#include <QScrollArea>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app_texts.h"
#include "bitmap.h"
#include "exceptions.h"
#include "image_control.h"
#include "image_preload.h"
#include "pelko_icon.h"
#include "picture.h"
#include "pixel_limit.h"
#include "user_interface.h"
#include "win_shot.h"

namespace {

// The base of the title: FormCreate reads it back from the window into BaseCaption, and
// SetTitleFromFile appends "=" and a path to it.
constexpr const char* kCaption = "PELKO(Version1.9)";
// Both the converter and its input file name are appended to directories that end in "/".
constexpr const char* kConverterName = "darvi";
constexpr const char* kConverterInput = "darvi.bmp";
constexpr const char* kHelpFile = "pelko.hlp";
// The installed data folder as seen from the program's folder ("../share/pelko").
constexpr const char* kInstalledHelpDir = PELKO_HELP_DIR_FROM_PROGRAM;

// Creating a file needs both write and search permission on the directory; a missing directory
// also gives false.
bool WritableDirectory(const std::string& dir) { return ::access(dir.c_str(), W_OK | X_OK) == 0; }

}  // namespace

// /proc/self/exe links to the running binary; when it cannot be read the current directory is used
// instead. The result always ends in "/", so "/usr/bin/pelko" gives "/usr/bin/".
std::string ExecutableDirectory() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "./";
    return exe.parent_path().string() + "/";
}

// Traced: "Cannot open" ends in 't', above '.', and becomes "Cannot open."; "Done." and "Failed!"
// stay as they are, since neither '.' nor '!' sorts above '.'; an empty message stays empty.
std::string ErrorReportText(const std::string& message) {
    // The last character: the last UTF-8 sequence's first byte decides, and
    // every non-ASCII character sorts above ".".
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

// ui_ is kept as a reference, so the user interface must outlive the window.
TForm1::TForm1(TUserInterface& ui, std::string programDir) : ProgramDir(std::move(programDir)), ui_(ui) {
    setObjectName("Form1");
    setWindowTitle(kCaption);
    setWindowIcon(PelkoIcon());
    QFont font;
    font.setFamilies({"ＭＳ Ｐゴシック", "IPAPGothic", "IPAGothic", "Noto Sans CJK JP"});
    font.setPixelSize(12);
    setFont(font);
    setAcceptDrops(true);

    // The scroll area is the central widget; its grey background shows wherever the image is
    // smaller than the view.
    scroller_ = new QScrollArea(this);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setBackgroundRole(QPalette::Window);
    QPalette grey = scroller_->palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    scroller_->setPalette(grey);
    scroller_->setAutoFillBackground(true);
    gazou = new TImageControl;
    scroller_->setWidget(gazou);
    // Left unresizable, the control keeps its own size, so a larger image brings scroll bars
    // instead of being squeezed into the view.
    scroller_->setWidgetResizable(false);
    setCentralWidget(scroller_);

    // Each format keeps its own dialog state, so the names chosen for BMP, JPEG, PNG and EPS are
    // remembered separately.
    load1.Filter = app_text::OpenFilter;
    save1.Filter = app_text::BmpFilter;
    save2.Filter = app_text::JpegFilter;
    save3.Filter = app_text::PngFilter;
    save4.Filter = app_text::EpsFilter;
    BuildMenu();
    // The timers are parented to the window, which deletes them; they are created and connected
    // here but not started.
    time = new QTimer(this);
    time->setObjectName("time");
    connect(time, &QTimer::timeout, this, [this] { timeTimer(); });
    time2 = new QTimer(this);
    time2->setObjectName("time2");
    connect(time2, &QTimer::timeout, this, [this] { time2Timer(); });
    // Designed size and position; the start-up moves it to the corner.
    resize(308, 246);
    // Designed position only; FormCreate later moves the window to the corner.
    move(207, 114);
}

TForm1::~TForm1() = default;

// ---------------------------------------------------------------- menu

QAction* TForm1::AddItem(QMenu* menu, const char* name, const char* caption, void (TForm1::*handler)()) {
    // With a null handler the item is left unconnected; otherwise the lambda keeps the member
    // pointer, so each item calls its own handler on this window.
    QAction* item = menu->addAction(QString::fromUtf8(caption));
    item->setObjectName(name);
    if (handler) connect(item, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    return item;
}

QMenu* TForm1::AddSubmenu(QMenu* parent, QAction*& item, const char* name, const char* caption) {
    // A null parent puts the menu on the menu bar. The menu is named with "Menu" appended while
    // its action keeps the plain name, e.g. "File1Menu" and "File1".
    QMenu* menu = parent ? parent->addMenu(QString::fromUtf8(caption)) : menuBar()->addMenu(QString::fromUtf8(caption));
    menu->setObjectName(QString(name) + "Menu");
    item = menu->menuAction();
    item->setObjectName(name);
    return menu;
}

void TForm1::AddSeparator(QMenu* menu, QAction*& item, const char* name) {
    item = menu->addSeparator();
    item->setObjectName(name);
}

void TForm1::BuildMenu() {
    // Entries appear in the order these calls make them.
    QMenu* file = AddSubmenu(nullptr, File1, "File1", "ファイル");
    Open1 = AddItem(file, "Open1", "開く", &TForm1::Open1Click);
    Save = AddItem(file, "Save", "BMP保存", &TForm1::SaveClick);
    QMenu* jpeg = AddSubmenu(file, JPEG1, "JPEG1", "JPEG保存");
    N9 = AddItem(jpeg, "N9", "画質優先", &TForm1::N9Click);
    N10 = AddItem(jpeg, "N10", "平均", &TForm1::N10Click);
    N11 = AddItem(jpeg, "N11", "圧縮優先", &TForm1::N11Click);
    QMenu* png = AddSubmenu(file, PNG1, "PNG1", "PNG保存");
    N24 = AddItem(png, "N24", "表示速度優先", &TForm1::N24Click);
    N26 = AddItem(png, "N26", "平均", &TForm1::N26Click);
    N25 = AddItem(png, "N25", "圧縮効率優先", &TForm1::N25Click);
    EPS1 = AddItem(file, "EPS1", "EPS保存（モノクロ）", &TForm1::EPS1Click);

    QMenu* edit = AddSubmenu(nullptr, Edit1, "Edit1", "編集");
    N8 = AddItem(edit, "N8", "デスクトップ", &TForm1::N8Click);
    N1 = AddItem(edit, "N1", "アクティブウインドウ", &TForm1::N1Click);
    AddSeparator(edit, N6, "N6");
    QMenu* scale = AddSubmenu(edit, N4, "N4", "拡大／縮小");
    N2 = AddItem(scale, "N2", "数値", &TForm1::N2Click);
    N5 = AddItem(scale, "N5", "比", &TForm1::N5Click);
    QMenu* colours = AddSubmenu(edit, N3, "N3", "減色");
    N2561 = AddItem(colours, "N2561", "256色", &TForm1::N2561Click);
    N161 = AddItem(colours, "N161", "16色", &TForm1::N161Click);
    N7 = AddItem(colours, "N7", "モノクロ", &TForm1::N7Click);
    QMenu* margins = AddSubmenu(edit, N17, "N17", "余白作成");
    N18 = AddItem(margins, "N18", "上", &TForm1::N18Click);
    N19 = AddItem(margins, "N19", "下", &TForm1::N19Click);
    N20 = AddItem(margins, "N20", "右", &TForm1::N20Click);
    N21 = AddItem(margins, "N21", "左", &TForm1::N21Click);
    AddSeparator(margins, N22, "N22");
    N23 = AddItem(margins, "N23", "周囲", &TForm1::N23Click);
    AddSeparator(edit, N14, "N14");
    N13 = AddItem(edit, "N13", "白黒反転", &TForm1::N13Click);
    N15 = AddItem(edit, "N15", "左右反転", &TForm1::N15Click);
    N16 = AddItem(edit, "N16", "上下反転", &TForm1::N16Click);
    AddSeparator(edit, N12, "N12");
    Copy1 = AddItem(edit, "Copy1", "コピー", &TForm1::Copy1Click);
    Paste1 = AddItem(edit, "Paste1", "貼り付け", &TForm1::Paste1Click);

    QMenu* drop = AddSubmenu(nullptr, DragDrop1, "DragDrop1", "Drag＆Drop");
    BMP1 = AddItem(drop, "BMP1", "開くと同時にBMP保存", &TForm1::BMP1Click);
    JPG1 = AddItem(drop, "JPG1", "開くと同時にJPG保存", &TForm1::JPG1Click);
    PNG2 = AddItem(drop, "PNG2", "開くと同時にPNG保存", &TForm1::PNG2Click);
    N27 = AddItem(drop, "N27", "一括変換をしない", &TForm1::N27Click);
    // The four drop options act as one choice: CheckBatchOption keeps only one checked, starting
    // with N27.
    for (QAction* item : {BMP1, JPG1, PNG2, N27})
        item->setCheckable(true);
    N27->setChecked(true);

    // Help is an action placed straight on the menu bar, not a submenu, so clicking it runs
    // Help1Click at once.
    Help1 = menuBar()->addAction("ヘルプ");
    Help1->setObjectName("Help1");
    connect(Help1, &QAction::triggered, this, [this] { Help1Click(); });
}

// ---------------------------------------------------------------- start and end

void TForm1::FormCreate(const std::vector<std::string>& arguments, TImagePreload* preloaded) {
    // A Wayland compositor places windows itself and ignores this.
    move(0, 0);
    setAcceptDrops(true);
    BaseCaption = windowTitle().toStdString();
    CurrentFileName.clear();
    // An empty directory, passed by the caller, falls back to the executable's own.
    if (ProgramDir.empty()) ProgramDir = ExecutableDirectory();
    // Made here, before any argument is handled, so a failing open still leaves the capture
    // component in place.
    CaptureComponent = std::make_unique<TWinShot>();
    CaptureComponent->SetIncludeMouseCursor(false);
    CaptureComponent->SetActiveWindow(true);
    // Only the first argument is opened; any others are ignored.
    if (arguments.empty()) return;
    const std::string& path = arguments.front();
    const TImageFormat format = FormatOfPath(path);
    // A format the command line may not open gets a plain message, not an error report.
    if (!CanOpen(TOpenPath::CommandLine, format)) {
        ui_.ShowMessage(OpenRefusal(TOpenPath::CommandLine));
        return;
    }
    // Guarded keeps a failed load from stopping start-up; the window is still shown, with an empty
    // image.
    Guarded([&] { OpenAs(path, format, preloaded); });
}

void TForm1::PrepareToShow() {
    // Polishing applies the style, and asking the menu bar for its size hint lays it out and loads
    // its fonts ahead of showing.
    ensurePolished();
    menuBar()->sizeHint();
    // The native window is left to showing: made before FormCreate moves the
    // window, it would be placed by its inner corner instead of its frame.
}

// Releases the capture component; closeEvent calls it and then always accepts the close.
void TForm1::FormClose() { CaptureComponent.reset(); }

void TForm1::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

// The designed size is the outer size, frame included; the frame is known
// only once the window manager has framed the window.
void TForm1::ApplyDesignedOuterSize() {
    // Runs once: sized_ is set only after a frame has been seen.
    if (sized_) return;
    const QSize frame = frameGeometry().size() - geometry().size();
    // A frame of zero in both directions means the window manager has not framed it yet, so the
    // next show or move tries again. With a 2×30 frame the inner size becomes 306×216, making the
    // outer size 308×246.
    if (frame.width() <= 0 && frame.height() <= 0) return;
    sized_ = true;
    resize(QSize(308, 246) - frame);
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    ApplyDesignedOuterSize();
}

void TForm1::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    ApplyDesignedOuterSize();
}

// ---------------------------------------------------------------- shared steps

void TForm1::SetTitleFromFile(const std::string& path) {
    // E.g. "/tmp/a.png" gives the title "PELKO(Version1.9)=/tmp/a.png" once FormCreate has read
    // the base back.
    CurrentFileName = path;
    setWindowTitle(QString::fromStdString(BaseCaption + "=" + CurrentFileName));
}

// A mutable reference into the control's picture, so changing it changes the shown image.
TBitmap& TForm1::CurrentBitmap() { return gazou->Picture().Bitmap(); }

void TForm1::ReportError(const std::string& message) {
    const std::string text = ErrorReportText(message);
    // Also on standard error, for the terminal or the session's log.
    std::fprintf(stderr, "pelko: %s\n", text.c_str());
    ui_.ShowError(text);
}

void TForm1::Guarded(const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& e) {
        // Only std::exception and its subclasses are caught; DescribeError supplies the message.
        ReportError(DescribeError(e).Message);
    }
}

void TForm1::OpenAs(const std::string& path, TImageFormat format, TImagePreload* preloaded) {
    // Load into a bitmap of our own first, so a failure leaves the image.
    TBitmap loaded;
    // The preloaded image is taken only when it holds this very path and format; otherwise the
    // file is read now.
    if (preloaded && preloaded->Holds(path, format))
        preloaded->TakeInto(loaded);
    else
        LoadImageAs(loaded, path, format);
    // Reached only after a successful load, so an exception while loading leaves the shown image,
    // the title and the dialogs unchanged.
    CurrentBitmap().Assign(&loaded);
    SetTitleFromFile(path);
    // JPEG goes to save2, PNG to save3, and every other format to save1, so the next save in that
    // format proposes the opened file.
    TFileDialogState& dialog = format == TImageFormat::Jpeg ? save2 : format == TImageFormat::Png ? save3 : save1;
    dialog.FileName = path;
}

// ---------------------------------------------------------------- file menu

void TForm1::Open1Click() {
    Guarded([&] {
        // A cancel returns quietly; the chosen path is read back from load1.FileName.
        if (!ui_.ExecuteOpenDialog(load1.Filter, load1.FileName)) return;
        const std::string path = load1.FileName;
        const TImageFormat format = FormatOfPath(path);
        if (!CanOpen(TOpenPath::OpenCommand, format)) {
            ui_.ShowMessage(OpenRefusal(TOpenPath::OpenCommand));
            return;
        }
        OpenAs(path, format);
    });
}

void TForm1::SaveClick() {
    Guarded([&] {
        if (!ui_.ExecuteSaveDialog(save1.Filter, save1.FileName)) return;
        // The forced name is stored back, so the next BMP save proposes it.
        save1.FileName = ForceExtension(save1.FileName, TImageFormat::Bmp);
        // A picture nothing has touched yet writes no file at all.
        if (const auto* bitmap = dynamic_cast<const TBitmap*>(gazou->Picture().Graphic()))
            SaveImage(*bitmap, save1.FileName, TImageFormat::Bmp);
        // The title changes even when no file was written.
        SetTitleFromFile(save1.FileName);
    });
}

void TForm1::SaveJpegWithQuality(int quality) {
    Guarded([&] {
        if (!ui_.ExecuteSaveDialog(save2.Filter, save2.FileName)) return;
        save2.FileName = ForceExtension(save2.FileName, TImageFormat::Jpeg);
        // N9, N10 and N11 pass qualities 100, 75 and 50.
        SaveImage(CurrentBitmap(), save2.FileName, TImageFormat::Jpeg, {.jpegQuality = quality});
        SetTitleFromFile(save2.FileName);
    });
}

void TForm1::N9Click() { SaveJpegWithQuality(100); }
void TForm1::N10Click() { SaveJpegWithQuality(75); }
void TForm1::N11Click() { SaveJpegWithQuality(50); }

void TForm1::SavePngWithLevel(int level) {
    Guarded([&] {
        if (!ui_.ExecuteSaveDialog(save3.Filter, save3.FileName)) return;
        save3.FileName = ForceExtension(save3.FileName, TImageFormat::Png);
        // N24, N26 and N25 pass levels 2, 1 and 3, handed to SaveImage as they are.
        SaveImage(CurrentBitmap(), save3.FileName, TImageFormat::Png, {.pngLevel = level});
        SetTitleFromFile(save3.FileName);
    });
}

void TForm1::N24Click() { SavePngWithLevel(2); }
void TForm1::N26Click() { SavePngWithLevel(1); }
void TForm1::N25Click() { SavePngWithLevel(3); }

std::string TForm1::ConverterInputPath() const {
    // Without a writable program folder the file goes under XDG_CACHE_HOME when set and non-empty,
    // else HOME/.cache, else /tmp/.cache; with HOME=/home/u and no XDG_CACHE_HOME that is
    // /home/u/.cache/pelko/darvi.bmp.
    if (WritableDirectory(ProgramDir)) return ProgramDir + kConverterInput;
    // An installed program's folder is not ours to write in.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::string dir = cache && *cache ? std::string(cache) : std::string(home ? home : "/tmp") + "/.cache";
    dir += "/pelko/";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir + kConverterInput;
}

void TForm1::WaitForPreviousConverter() {
    // The converter of the previous EPS command may still be reading the
    // temporary file; give it up to ten seconds before replacing the file.
    if (converterPid_ <= 0) return;
    // Signal 0 only tests whether the process still exists. The loop polls every 10 ms on the
    // calling thread, so the window does not respond while it waits; on exit or at the deadline
    // the pid is forgotten.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::kill(static_cast<pid_t>(converterPid_), 0) == 0 && std::chrono::steady_clock::now() < deadline)
        QThread::msleep(10);
    converterPid_ = 0;
}

namespace {

// The converter reads the temporary file under the readers' pixel limit,
// which it takes from the environment it inherits. An image made beyond the
// limit here (by edits or a capture) raises it for the converter, which would
// otherwise refuse the file.
void HandPixelLimitToConverter(const TBitmap& image) {
    // The product is taken in 64 bits so large sizes cannot overflow int. With a limit of
    // 100,000,000 and a 20000×8000 image, 160,000,000 is handed on; a smaller image leaves the
    // limit as it is.
    const int64_t limit = std::max(MaxReadPixels(), int64_t{image.Width()} * image.Height());
    qputenv(kMaxPixelsVariable, QByteArray::number(static_cast<qlonglong>(limit)));
}

}  // namespace

void TForm1::EPS1Click() {
    Guarded([&] {
        if (!ui_.ExecuteSaveDialog(save4.Filter, save4.FileName)) return;
        save4.FileName = ForceExtension(save4.FileName, TImageFormat::Eps);
        const std::string input = ConverterInputPath();
        // Only a picture that holds a bitmap writes the temporary file and sets the limit.
        if (const auto* bitmap = dynamic_cast<const TBitmap*>(gazou->Picture().Graphic())) {
            WaitForPreviousConverter();
            SaveImage(*bitmap, input, TImageFormat::Bmp);
            HandPixelLimitToConverter(*bitmap);
        }
        // The converter runs on its own; its outcome is not looked at.
        converterPid_ = ui_.StartProgram(ProgramDir + kConverterName, {input, save4.FileName});
    });
}

// ---------------------------------------------------------------- drop options

void TForm1::CheckBatchOption(QAction* item) {
    // Checks the chosen item and unchecks the other three, so exactly one option stays checked.
    for (QAction* option : {BMP1, JPG1, PNG2, N27})
        option->setChecked(option == item);
}

void TForm1::BMP1Click() { CheckBatchOption(BMP1); }
void TForm1::JPG1Click() { CheckBatchOption(JPG1); }
void TForm1::PNG2Click() { CheckBatchOption(PNG2); }
void TForm1::N27Click() { CheckBatchOption(N27); }

// ---------------------------------------------------------------- help

void TForm1::Help1Click() {
    // Next to the program first (a build tree, or a copy kept with the
    // program), then in the installed data folder, found from the program's
    // own place so that any installation prefix works.
    for (const std::string& path : {ProgramDir + kHelpFile, ProgramDir + kInstalledHelpDir + "/" + kHelpFile}) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            ui_.ShowHelp(std::filesystem::path(path).lexically_normal().string());
            return;
        }
    }
    // Neither place holds the file, so the user gets a message instead of help.
    ui_.ShowMessage(app_text::NoHelpFile);
}
