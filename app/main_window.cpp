/*
 * Runs the program's main window: it builds the menus, binds each item and a few extra key actions
 * to a member command, and shows the image in a view inside a grey scroll area. Every image change
 * passes through SetImage, which records the outgoing bitmap in the history and gives the new
 * image a fresh number; MarkSaved makes that number the saved one. Commands run inside Guarded,
 * which reports any std::exception. FormCreate opens the command-line image, taking a matching
 * preload when it is given one.
 */
#include "main_window.h"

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
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app_texts.h"
#include "bitmap.h"
#include "darvi_main.h"
#include "exceptions.h"
#include "format_texts.h"
#include "image_control.h"
#include "image_preload.h"
#include "pelko_icon.h"
#include "pelko_version.h"
#include "picture.h"
#include "pixel_limit.h"
#include "user_interface.h"
#include "win_shot.h"

namespace {

// The version macro is joined to the text at compile time; FormCreate copies the resulting title
// into BaseCaption, to which file names are appended.
constexpr const char* kCaption = "PELKO(Version" PELKO_VERSION ")";
constexpr const char* kConverterName = "darvi";
constexpr const char* kConverterInput = "darvi.bmp";
constexpr const char* kHelpFile = "pelko.hlp";
// The installed data folder as seen from the program's folder ("../share/pelko").
constexpr const char* kInstalledHelpDir = PELKO_HELP_DIR_FROM_PROGRAM;

// Both write and search permission are needed to create a file inside a directory. Any failure,
// including a missing directory, gives false.
bool WritableDirectory(const std::string& dir) { return ::access(dir.c_str(), W_OK | X_OK) == 0; }

}  // namespace

// /proc/self/exe is the running program's own path on Linux; when it cannot be read, the current
// directory stands in. The result always ends in a slash, so callers append file names directly.
std::string ExecutableDirectory() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "./";
    return exe.parent_path().string() + "/";
}

// For example "Cannot read" becomes "Cannot read.", while "Cannot read." and "Cannot read!" stay
// as they are, since '.' and '!' do not sort above '.'. An empty message stays empty.
std::string ErrorReportText(const std::string& message) {
    // The last character: the last UTF-8 sequence's first byte decides, and
    // every non-ASCII character sorts above ".".
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

TMainWindow::TMainWindow(TUserInterface& ui, std::string programDir) : ProgramDir(std::move(programDir)), ui_(ui) {
    setObjectName("mainWindow");
    setWindowTitle(kCaption);
    setWindowIcon(PelkoIcon());
    QFont font;
    font.setFamilies({"ＭＳ Ｐゴシック", "IPAPGothic", "IPAGothic", "Noto Sans CJK JP"});
    font.setPixelSize(12);
    setFont(font);
    setAcceptDrops(true);

    // With widget resizing off, the view keeps its own size, so an image larger than the window
    // scrolls and a smaller one sits on the grey background.
    scroller_ = new QScrollArea(this);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setBackgroundRole(QPalette::Window);
    QPalette grey = scroller_->palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    scroller_->setPalette(grey);
    scroller_->setAutoFillBackground(true);
    imageView = new TImageControl;
    scroller_->setWidget(imageView);
    scroller_->setWidgetResizable(false);
    setCentralWidget(scroller_);

    // Each writable format has its own dialog state, so each remembers its own filter and last
    // file name.
    openDialog.Filter = OpenDialogFilter();
    for (const TImageFormat format : WritableFormats())
        saveDialogs[format].Filter = SaveDialogFilter(format);
    BuildMenu();
    windowCaptureTimer = new QTimer(this);
    windowCaptureTimer->setObjectName("windowCaptureTimer");
    connect(windowCaptureTimer, &QTimer::timeout, this, [this] { WindowCaptureTimerFired(); });
    desktopCaptureTimer = new QTimer(this);
    desktopCaptureTimer->setObjectName("desktopCaptureTimer");
    connect(desktopCaptureTimer, &QTimer::timeout, this, [this] { DesktopCaptureTimerFired(); });
    areaCaptureTimer = new QTimer(this);
    areaCaptureTimer->setObjectName("areaCaptureTimer");
    connect(areaCaptureTimer, &QTimer::timeout, this, [this] { AreaCaptureTimerFired(); });
    // Designed size and position; the start-up moves it to the corner.
    resize(308, 246);
    move(207, 114);
}

TMainWindow::~TMainWindow() = default;

// ---------------------------------------------------------------- menu

QAction* TMainWindow::AddItem(QMenu* menu, const char* name, const char* caption, void (TMainWindow::*handler)()) {
    // A null handler leaves the item unconnected.
    QAction* item = menu->addAction(QString::fromUtf8(caption));
    item->setObjectName(name);
    if (handler) connect(item, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    return item;
}

QMenu* TMainWindow::AddSubmenu(QMenu* parent, QAction*& item, const char* name, const char* caption) {
    // A null parent puts the menu on the menu bar. For the name "fileMenu", the menu is named
    // "fileMenuMenu" and its action "fileMenu".
    QMenu* menu = parent ? parent->addMenu(QString::fromUtf8(caption)) : menuBar()->addMenu(QString::fromUtf8(caption));
    menu->setObjectName(QString(name) + "Menu");
    item = menu->menuAction();
    item->setObjectName(name);
    return menu;
}

void TMainWindow::AddSeparator(QMenu* menu, QAction*& item, const char* name) {
    item = menu->addSeparator();
    item->setObjectName(name);
}

// Order matters: the undo and redo items must exist before UpdateHistoryItems reads them, and
// BuildViewMenu must create the zoom items before AddShortcuts refers to them.
void TMainWindow::BuildMenu() {
    QMenu* file = AddSubmenu(nullptr, fileMenuItem, "fileMenu", "ファイル");
    openItem = AddItem(file, "open", "開く", &TMainWindow::OpenFileCommand);
    saveBmpItem = AddItem(file, "saveBmp", "BMP保存", &TMainWindow::SaveBmpCommand);
    QMenu* jpeg = AddSubmenu(file, saveJpegMenuItem, "saveJpegMenu", "JPEG保存");
    saveJpegBestItem = AddItem(jpeg, "saveJpegBestQuality", "画質優先", &TMainWindow::SaveJpegBestQualityCommand);
    saveJpegBalancedItem = AddItem(jpeg, "saveJpegBalanced", "平均", &TMainWindow::SaveJpegBalancedCommand);
    saveJpegSmallestItem = AddItem(jpeg, "saveJpegSmallest", "圧縮優先", &TMainWindow::SaveJpegSmallestCommand);
    QMenu* png = AddSubmenu(file, savePngMenuItem, "savePngMenu", "PNG保存");
    savePngFastestItem = AddItem(png, "savePngFastest", "表示速度優先", &TMainWindow::SavePngFastestCommand);
    savePngBalancedItem = AddItem(png, "savePngBalanced", "平均", &TMainWindow::SavePngBalancedCommand);
    savePngSmallestItem = AddItem(png, "savePngSmallest", "圧縮効率優先", &TMainWindow::SavePngSmallestCommand);
    saveWebpItem = AddItem(file, "saveWebp", "WebP保存", &TMainWindow::SaveWebpCommand);
    saveEpsItem = AddItem(file, "saveEps", "EPS保存（モノクロ）", &TMainWindow::SaveEpsCommand);

    QMenu* edit = AddSubmenu(nullptr, editMenuItem, "editMenu", "編集");
    captureDesktopItem = AddItem(edit, "captureDesktop", "デスクトップ", &TMainWindow::CaptureDesktopCommand);
    captureWindowItem =
        AddItem(edit, "captureActiveWindow", "アクティブウインドウ", &TMainWindow::CaptureActiveWindowCommand);
    captureAreaItem = AddItem(edit, "captureArea", "範囲指定", &TMainWindow::CaptureAreaCommand);
    AddSeparator(edit, captureSeparator, "captureSeparator");
    QMenu* scale = AddSubmenu(edit, resizeMenuItem, "resizeMenu", "拡大／縮小");
    resizeToSizeItem = AddItem(scale, "resizeToSize", "数値", &TMainWindow::ResizeToSizeCommand);
    resizeByRatioItem = AddItem(scale, "resizeByRatio", "比", &TMainWindow::ResizeByRatioCommand);
    QMenu* colours = AddSubmenu(edit, reduceColoursMenuItem, "reduceColoursMenu", "減色");
    reduceTo256Item = AddItem(colours, "reduceTo256Colours", "256色", &TMainWindow::ReduceTo256ColoursCommand);
    reduceTo16Item = AddItem(colours, "reduceTo16Colours", "16色", &TMainWindow::ReduceTo16ColoursCommand);
    reduceToMonochromeItem =
        AddItem(colours, "reduceToMonochrome", "モノクロ", &TMainWindow::ReduceToMonochromeCommand);
    QMenu* margins = AddSubmenu(edit, marginsMenuItem, "marginsMenu", "余白作成");
    marginTopItem = AddItem(margins, "marginTop", "上", &TMainWindow::AddMarginTopCommand);
    marginBottomItem = AddItem(margins, "marginBottom", "下", &TMainWindow::AddMarginBottomCommand);
    marginRightItem = AddItem(margins, "marginRight", "右", &TMainWindow::AddMarginRightCommand);
    marginLeftItem = AddItem(margins, "marginLeft", "左", &TMainWindow::AddMarginLeftCommand);
    AddSeparator(margins, marginsSeparator, "marginsSeparator");
    marginAllItem = AddItem(margins, "marginAll", "周囲", &TMainWindow::AddMarginAllCommand);
    AddSeparator(edit, transformSeparator, "transformSeparator");
    invertItem = AddItem(edit, "invertColours", "白黒反転", &TMainWindow::InvertColoursCommand);
    mirrorItem = AddItem(edit, "mirrorHorizontally", "左右反転", &TMainWindow::MirrorHorizontallyCommand);
    flipItem = AddItem(edit, "flipVertically", "上下反転", &TMainWindow::FlipVerticallyCommand);
    AddSeparator(edit, clipboardSeparator, "clipboardSeparator");
    copyItem = AddItem(edit, "copy", "コピー", &TMainWindow::CopyImageCommand);
    pasteItem = AddItem(edit, "paste", "貼り付け", &TMainWindow::PasteImageCommand);
    AddSeparator(edit, historySeparator, "historySeparator");
    undoItem = AddItem(edit, "undo", "元に戻す", &TMainWindow::UndoCommand);
    redoItem = AddItem(edit, "redo", "やり直し", &TMainWindow::RedoCommand);
    cropItem = AddItem(edit, "crop", "切り抜き", &TMainWindow::CropCommand);
    AddSeparator(edit, rotateSeparator, "rotateSeparator");
    QMenu* rotate = AddSubmenu(edit, rotateMenuItem, "rotateMenu", "回転");
    rotateRightItem = AddItem(rotate, "rotateRight", "右に90度", &TMainWindow::RotateRightCommand);
    rotateLeftItem = AddItem(rotate, "rotateLeft", "左に90度", &TMainWindow::RotateLeftCommand);
    rotateHalfItem = AddItem(rotate, "rotateHalf", "180度", &TMainWindow::RotateHalfCommand);
    AddSeparator(edit, captureSettingsSeparator, "captureSettingsSeparator");
    captureSettingsItem = AddItem(edit, "captureSettings", "取り込みの設定", &TMainWindow::CaptureSettingsCommand);
    UpdateHistoryItems();

    QMenu* drop = AddSubmenu(nullptr, dropMenuItem, "dropMenu", "Drag＆Drop");
    dropSavesBmpItem = AddItem(drop, "dropSavesBmp", "開くと同時にBMP保存", &TMainWindow::DropSavesBmpCommand);
    dropSavesJpegItem = AddItem(drop, "dropSavesJpeg", "開くと同時にJPG保存", &TMainWindow::DropSavesJpegCommand);
    dropSavesPngItem = AddItem(drop, "dropSavesPng", "開くと同時にPNG保存", &TMainWindow::DropSavesPngCommand);
    dropSavesNothingItem = AddItem(drop, "dropSavesNothing", "一括変換をしない", &TMainWindow::DropSavesNothingCommand);
    // The four drop options act as one choice through CheckBatchOption, with saving nothing as the
    // starting choice.
    for (QAction* item : {dropSavesBmpItem, dropSavesJpegItem, dropSavesPngItem, dropSavesNothingItem})
        item->setCheckable(true);
    dropSavesNothingItem->setChecked(true);

    // The save used last is what SaveAgainCommand repeats.
    const std::pair<QAction*, void (TMainWindow::*)()> saves[] = {
        {saveBmpItem, &TMainWindow::SaveBmpCommand},
        {saveJpegBestItem, &TMainWindow::SaveJpegBestQualityCommand},
        {saveJpegBalancedItem, &TMainWindow::SaveJpegBalancedCommand},
        {saveJpegSmallestItem, &TMainWindow::SaveJpegSmallestCommand},
        {savePngFastestItem, &TMainWindow::SavePngFastestCommand},
        {savePngBalancedItem, &TMainWindow::SavePngBalancedCommand},
        {savePngSmallestItem, &TMainWindow::SavePngSmallestCommand},
        {saveWebpItem, &TMainWindow::SaveWebpCommand},
        {saveEpsItem, &TMainWindow::SaveEpsCommand}};
    // Qt calls a signal's slots in the order they were connected, so the save itself runs first
    // and lastSave_ changes afterwards, even when the dialog is cancelled. SaveAgainCommand calls
    // the member directly and so does not pass through here.
    for (const auto& save : saves)
        connect(save.first, &QAction::triggered, this, [this, command = save.second] { lastSave_ = command; });

    BuildViewMenu();

    helpItem = menuBar()->addAction("ヘルプ");
    helpItem->setObjectName("help");
    connect(helpItem, &QAction::triggered, this, [this] { ShowHelpCommand(); });
    AddShortcuts();
}

// The desktop's standard keys for the commands that have one. The menu's
// items carry no shortcut, as designed; the keys belong to the window.
void TMainWindow::AddShortcuts() {
    // Each key set gets a hidden action of its own, added to the window so that its shortcut works
    // anywhere inside it.
    const auto addKeys = [this](const char* name, const QList<QKeySequence>& keys, std::function<void()> command) {
        auto* action = new QAction(this);
        action->setObjectName(name);
        action->setShortcuts(keys);
        connect(action, &QAction::triggered, this, std::move(command));
        addAction(action);
    };
    // Keys trigger the menu item rather than its command, so everything connected to the item runs
    // as it would for a click.
    const auto item = [](QAction* menuItem) { return [menuItem] { menuItem->trigger(); }; };
    addKeys("openKey", {QKeySequence::Open}, item(openItem));
    addKeys("copyKey", {QKeySequence::Copy}, item(copyItem));
    addKeys("pasteKey", {QKeySequence::Paste}, item(pasteItem));
    addKeys("undoKey", {QKeySequence::Undo}, item(undoItem));
    addKeys("redoKey", {QKeySequence::Redo, QKeySequence(Qt::CTRL | Qt::Key_Y)}, item(redoItem));
    // Plain X11 binds no key to Save As; Ctrl+Shift+S is what the desktops
    // that bind one use.
    QList<QKeySequence> saveAsKeys = QKeySequence::keyBindings(QKeySequence::SaveAs);
    if (saveAsKeys.isEmpty()) saveAsKeys = {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)};
    addKeys("saveAgainKey", saveAsKeys, [this] { SaveAgainCommand(); });
    addKeys("quitKey", {QKeySequence::Quit}, [this] { close(); });
    addKeys("cropKey", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X)}, item(cropItem));
    addKeys("clearSelectionKey", {QKeySequence(Qt::Key_Escape)}, [this] { imageView->ClearSelection(); });
    addKeys("zoomInKey", {QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)}, item(zoomInItem));
    addKeys("zoomOutKey", {QKeySequence::ZoomOut}, item(zoomOutItem));
    addKeys("actualSizeKey", {QKeySequence(Qt::CTRL | Qt::Key_0)}, item(actualSizeItem));
    addKeys("fitToWindowKey", {QKeySequence(Qt::Key_F)}, item(fitToWindowItem));
}

// ---------------------------------------------------------------- start and end

void TMainWindow::FormCreate(const std::vector<std::string>& arguments, TImagePreload* preloaded) {
    // A Wayland compositor places windows itself and ignores this.
    move(0, 0);
    setAcceptDrops(true);
    BaseCaption = windowTitle().toStdString();
    CurrentFileName.clear();
    // ProgramDir must be settled here, before the help and EPS commands build paths from it; a
    // directory given to the constructor is kept.
    if (ProgramDir.empty()) ProgramDir = ExecutableDirectory();
    CaptureComponent = std::make_unique<TWinShot>();
    captureSettings = LoadCaptureSettings();
    if (arguments.empty()) return;
    // Only the first argument is opened. A format the command line may not open gets a message,
    // not an error.
    const std::string& path = arguments.front();
    const TImageFormat format = FormatOfPath(path);
    if (!CanOpen(TOpenPath::CommandLine, format)) {
        ui_.ShowMessage(OpenRefusal(TOpenPath::CommandLine));
        return;
    }
    // Guarded reports a failed load and the window still opens; the preload is used only if it
    // matches this path and format.
    Guarded([&] { OpenAs(path, format, preloaded); });
}

// Polishing the style and measuring the menu bar ahead of FormCreate lets that work overlap the
// preload's decoding.
void TMainWindow::PrepareToShow() {
    ensurePolished();
    menuBar()->sizeHint();
    // The native window is left to showing: made before FormCreate moves the
    // window, it would be placed by its inner corner instead of its frame.
}

void TMainWindow::FormClose() { CaptureComponent.reset(); }

void TMainWindow::closeEvent(QCloseEvent* event) {
    // MayClose can refuse, for example when the user cancels or a save fails, and the ignored
    // event keeps the window open.
    if (!MayClose()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

// The designed size is the outer size, frame included; the frame is known
// only once the window manager has framed the window.
void TMainWindow::ApplyDesignedOuterSize() {
    // sized_ lets this run to its end only once. A frame of zero on both axes means the window is
    // not framed yet, and a later show or move event tries again. A frame of 2 by 24 gives an
    // inner size of 306 by 222.
    if (sized_) return;
    const QSize frame = frameGeometry().size() - geometry().size();
    if (frame.width() <= 0 && frame.height() <= 0) return;
    sized_ = true;
    resize(QSize(308, 246) - frame);
    GrowToFitImage();
}

void TMainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    ApplyDesignedOuterSize();
}

void TMainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    ApplyDesignedOuterSize();
}

// ---------------------------------------------------------------- shared steps

void TMainWindow::SetTitleFromFile(const std::string& path) {
    CurrentFileName = path;
    setWindowTitle(QString::fromStdString(BaseCaption + "=" + CurrentFileName));
}

const TBitmap& TMainWindow::CurrentBitmap() { return imageView->Picture().Bitmap(); }

// Opening clears the history first, so undo never leads back into a previous file. The outgoing
// bitmap is recorded under its own number before the new image takes a fresh one from lastNumber_,
// which only grows here.
void TMainWindow::SetImage(const TBitmap& image, TImageChange change) {
    if (change == TImageChange::Opened) history_.Clear();
    history_.Record(CurrentBitmap(), imageNumber_);
    imageNumber_ = ++lastNumber_;
    if (change == TImageChange::Opened) savedNumber_ = imageNumber_;
    ShowImage(image);
    if (change == TImageChange::Opened) GrowToFitImage();
}

// Showing alone touches neither history nor numbers, which is why undo and redo use it.
void TMainWindow::ShowImage(const TBitmap& image) {
    imageView->Picture().SetBitmap(&image);
    UpdateHistoryItems();
}

void TMainWindow::ReplaceImage(const std::function<void(TBitmap& image)>& make, TImageChange change) {
    // The image is built in a local bitmap; if make throws, SetImage is never reached and the
    // shown image and history stay as they were.
    TBitmap image;
    make(image);
    SetImage(image, change);
}

// Each attempt edits a fresh copy of the current bitmap. When an attempt runs out of resources and
// there is history, the history is cleared and the edit tried once more. A second failure, or a
// first with nothing to clear, is rethrown, and any other exception passes straight out.
void TMainWindow::EditImage(const std::function<void(TBitmap& image)>& edit) {
    // The history never makes an edit fail: short of memory, it goes first.
    for (bool retried = false;; retried = true) {
        TBitmap image;
        image.Assign(&CurrentBitmap());
        try {
            edit(image);
        } catch (const EOutOfResources&) {
            if (retried || (!history_.CanUndo() && !history_.CanRedo())) throw;
            history_.Clear();
            continue;
        }
        SetImage(image);
        return;
    }
}

void TMainWindow::UndoCommand() {
    // The history gets the current bitmap and number and hands back the earlier image; when there
    // is nothing to undo, the view stays as it is.
    TBitmap image;
    if (history_.Undo(CurrentBitmap(), imageNumber_, image)) ShowImage(image);
}

void TMainWindow::RedoCommand() {
    TBitmap image;
    if (history_.Redo(CurrentBitmap(), imageNumber_, image)) ShowImage(image);
}

void TMainWindow::UpdateHistoryItems() {
    undoItem->setEnabled(history_.CanUndo());
    redoItem->setEnabled(history_.CanRedo());
}

void TMainWindow::MarkSaved() { savedNumber_ = imageNumber_; }

// Calls the remembered save member directly, so its dialog opens again with that format's last
// file name.
void TMainWindow::SaveAgainCommand() { (this->*lastSave_)(); }

// Answers come back as indexes in the listed order: 0 to 2 save in a format, 3 discards, and 4 or
// any other index cancels.
bool TMainWindow::MayClose() {
    if (!HasUnsavedChanges()) return true;
    const std::vector<std::string> choices{app_text::SaveBmpChoice, app_text::SaveJpegChoice, app_text::SavePngChoice,
                                           app_text::DiscardChoice, app_text::CancelChoice};
    switch (ui_.AskChoice(app_text::UnsavedChangesQuestion, choices)) {
        case 0:
            SaveBmpCommand();
            break;
        case 1:
            SaveJpegBestQualityCommand();
            break;
        case 2:
            SavePngBalancedCommand();
            break;
        case 3:
            return true;
        default:
            return false;
    }
    // Closed only once the save has written the image.
    return !HasUnsavedChanges();
}

// Every reported error goes through ErrorReportText, and the same text goes to the terminal and to
// the dialog.
void TMainWindow::ReportError(const std::string& message) {
    const std::string text = ErrorReportText(message);
    // Also on standard error, for the terminal or the session's log.
    std::fprintf(stderr, "pelko: %s\n", text.c_str());
    ui_.ShowError(text);
}

// Only std::exception and its subclasses are caught; DescribeError turns one into the message
// shown.
void TMainWindow::Guarded(const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& e) {
        ReportError(DescribeError(e).Message);
    }
}

// The preload is taken only when it holds exactly this path and format; otherwise the file is read
// now under the window's limits. A failed load leaves ReplaceImage before SetImage, so the title
// and save name change only after a successful open.
void TMainWindow::OpenAs(const std::string& path, TImageFormat format, TImagePreload* preloaded) {
    ReplaceImage(
        [&](TBitmap& loaded) {
            if (preloaded && preloaded->Holds(path, format))
                preloaded->TakeInto(loaded);
            else
                LoadImageAs(loaded, path, format, ReadLimits);
        },
        TImageChange::Opened);
    SetTitleFromFile(path);
    saveDialogs[format].FileName = path;
}

// ---------------------------------------------------------------- file menu

void TMainWindow::OpenFileCommand() {
    // openDialog.FileName keeps the last choice, so the next open dialog starts from it; a
    // cancelled dialog does nothing.
    Guarded([&] {
        if (!ui_.ExecuteOpenDialog(openDialog.Filter, openDialog.FileName)) return;
        const std::string path = openDialog.FileName;
        const TImageFormat format = FormatOfPath(path);
        if (!CanOpen(TOpenPath::OpenCommand, format)) {
            ui_.ShowMessage(OpenRefusal(TOpenPath::OpenCommand));
            return;
        }
        OpenAs(path, format);
    });
}

// The dialog's file name is replaced by ForceExtension's result, so the next BMP dialog proposes
// that name.
void TMainWindow::SaveBmpCommand() {
    Guarded([&] {
        TFileDialogState& dialog = saveDialogs[TImageFormat::Bmp];
        if (!ui_.ExecuteSaveDialog(dialog.Filter, dialog.FileName)) return;
        dialog.FileName = ForceExtension(dialog.FileName, TImageFormat::Bmp);
        // A picture nothing has touched yet writes no file at all.
        if (const auto* bitmap = dynamic_cast<const TBitmap*>(imageView->Picture().Graphic()))
            SaveImage(*bitmap, dialog.FileName, TImageFormat::Bmp);
        SetTitleFromFile(dialog.FileName);
        MarkSaved();
    });
}

// JPEG, PNG and WebP saves share this path. Each passes settings with only its own field set and
// the rest left at their defaults, and a cancelled dialog changes neither the title nor the saved
// state.
void TMainWindow::SaveCurrentImage(TImageFormat format, const TSaveSettings& settings) {
    Guarded([&] {
        TFileDialogState& dialog = saveDialogs[format];
        if (!ui_.ExecuteSaveDialog(dialog.Filter, dialog.FileName)) return;
        dialog.FileName = ForceExtension(dialog.FileName, format);
        SaveImage(CurrentBitmap(), dialog.FileName, format, settings);
        SetTitleFromFile(dialog.FileName);
        MarkSaved();
    });
}

void TMainWindow::SaveJpegWithQuality(int quality) { SaveCurrentImage(TImageFormat::Jpeg, {.jpegQuality = quality}); }

void TMainWindow::SaveJpegBestQualityCommand() { SaveJpegWithQuality(100); }
void TMainWindow::SaveJpegBalancedCommand() { SaveJpegWithQuality(75); }
void TMainWindow::SaveJpegSmallestCommand() { SaveJpegWithQuality(50); }

void TMainWindow::SavePngWithLevel(int level) { SaveCurrentImage(TImageFormat::Png, {.pngLevel = level}); }

void TMainWindow::SavePngFastestCommand() { SavePngWithLevel(2); }
void TMainWindow::SavePngBalancedCommand() { SavePngWithLevel(1); }
void TMainWindow::SavePngSmallestCommand() { SavePngWithLevel(3); }

// Lossless (quality 100): a screen keeps its sharp edges and flat colours,
// in a smaller file than PNG makes.
void TMainWindow::SaveWebpCommand() { SaveCurrentImage(TImageFormat::Webp, {.webpQuality = 100}); }

// The program's folder is used when it is writable; otherwise $XDG_CACHE_HOME when set and
// non-empty, else $HOME/.cache, else /tmp/.cache, each followed by /pelko/. A failure to create
// that folder is not reported here.
std::string TMainWindow::ConverterInputPath() const {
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

void TMainWindow::WaitForPreviousConverter() {
    // The converter of the previous EPS command may still be reading the
    // temporary file; give it up to ten seconds before replacing the file.
    if (converterPid_ <= 0) return;
    // kill with signal 0 sends nothing and only asks whether the process still exists, polled
    // every 10 ms. Clearing converterPid_ makes a later call return at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::kill(static_cast<pid_t>(converterPid_), 0) == 0 && std::chrono::steady_clock::now() < deadline)
        QThread::msleep(10);
    converterPid_ = 0;
}

// The pixel count is held in 64 bits, since 50000 by 50000 exceeds a 32-bit int. A null image
// counts as 0, leaving the window's limit; an image of 200 million pixels under a limit of 100
// million passes 200000000.
std::string TMainWindow::ConverterPixelLimitOption(const TBitmap* image) const {
    // An image made beyond the limit here (by edits or a capture) raises it
    // for the converter, which would otherwise refuse the file.
    const int64_t pixels = image ? int64_t{image->Width()} * image->Height() : 0;
    return std::string(kMaxPixelsOption) + std::to_string(std::max(ReadLimits.maxPixels, pixels));
}

void TMainWindow::SaveEpsCommand() {
    Guarded([&] {
        TFileDialogState& dialog = saveDialogs[TImageFormat::Eps];
        if (!ui_.ExecuteSaveDialog(dialog.Filter, dialog.FileName)) return;
        dialog.FileName = ForceExtension(dialog.FileName, TImageFormat::Eps);
        const std::string input = ConverterInputPath();
        const auto* bitmap = dynamic_cast<const TBitmap*>(imageView->Picture().Graphic());
        // The BMP input is written only when the picture holds a bitmap, and only after any
        // previous converter has had time to finish reading. The new process id is kept for that
        // wait on the next EPS save.
        if (bitmap) {
            WaitForPreviousConverter();
            SaveImage(*bitmap, input, TImageFormat::Bmp);
        }
        // The converter runs on its own, reading the file under the window's
        // limit; its outcome is not looked at.
        converterPid_ =
            ui_.StartProgram(ProgramDir + kConverterName, {ConverterPixelLimitOption(bitmap), input, dialog.FileName});
        // The converter's outcome is not known here; asked to save, the user has saved.
        MarkSaved();
    });
}

// ---------------------------------------------------------------- drop options

void TMainWindow::CheckBatchOption(QAction* item) {
    // Qt toggles a checkable action before its triggered signal, so clicking the checked option
    // would uncheck it. Setting all four here leaves exactly the chosen one checked.
    for (QAction* option : {dropSavesBmpItem, dropSavesJpegItem, dropSavesPngItem, dropSavesNothingItem})
        option->setChecked(option == item);
}

void TMainWindow::DropSavesBmpCommand() { CheckBatchOption(dropSavesBmpItem); }
void TMainWindow::DropSavesJpegCommand() { CheckBatchOption(dropSavesJpegItem); }
void TMainWindow::DropSavesPngCommand() { CheckBatchOption(dropSavesPngItem); }
void TMainWindow::DropSavesNothingCommand() { CheckBatchOption(dropSavesNothingItem); }

// ---------------------------------------------------------------- help

void TMainWindow::ShowHelpCommand() {
    // Next to the program first (a build tree, or a copy kept with the
    // program), then in the installed data folder, found from the program's
    // own place so that any installation prefix works.
    for (const std::string& path : {ProgramDir + kHelpFile, ProgramDir + kInstalledHelpDir + "/" + kHelpFile}) {
        struct stat info {};
        // stat with S_ISREG skips a missing path and also a directory of that name.
        // lexically_normal tidies the path shown, turning for example bin/../share/pelko/pelko.hlp
        // into share/pelko/pelko.hlp.
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            ui_.ShowHelp(std::filesystem::path(path).lexically_normal().string());
            return;
        }
    }
    ui_.ShowMessage(app_text::NoHelpFile);
}
