// The main window `Form1`: its menu, its state and every command's handler.
#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capture_backend.h"
#include "capture_settings.h"
#include "edit_commands.h"
#include "edit_operations.h"
#include "formats.h"
#include "image_history.h"

class QAction;
class QLabel;
class QMenu;
class QScrollArea;
class QTimer;
class TBitmap;
class TImageControl;
class TImagePreload;
class TUserInterface;
class TWinShot;

// A file dialog's remembered settings.
struct TFileDialogState {
    std::string Filter;
    std::string FileName;
};

// Directory of the running executable, ending in "/".
std::string ExecutableDirectory();

// The error report's text: the message, with "." appended when its last
// character sorts above ".".
std::string ErrorReportText(const std::string& message);

class TMainWindow : public QMainWindow {
    Q_OBJECT
public:
    // programDir: the executable's directory, where darvi lives and the help
    // file is looked for first.
    explicit TMainWindow(TUserInterface& ui, std::string programDir = ExecutableDirectory());
    ~TMainWindow() override;

    // Start-up, run before the window is first shown; arguments without the
    // program name. The file named first is taken from preloaded when that
    // holds it, and loaded here otherwise.
    void FormCreate(const std::vector<std::string>& arguments, TImagePreload* preloaded = nullptr);
    void FormClose();

    // Does the work of showing the window that does not depend on its image
    // (styling every widget, loading the menu's fonts), so that work can
    // overlap the decoding of a preloaded image.
    // Showing does the same work when this was not called.
    void PrepareToShow();

    // The title rule.
    void SetTitleFromFile(const std::string& path);

    // The current image (a TBitmap, made empty on first use). It changes
    // only through SetImage.
    const TBitmap& CurrentBitmap();

    // Every new image of the window comes through here: open, drop, both
    // pastes, both captures and every edit. The image becomes the shown one
    // (its pixels shared, not copied); the control takes its size and
    // repaints; the image it replaces is the step Undo returns to. An opened
    // file starts the history afresh: only the open itself can be undone.
    enum class TImageChange { Edited, Opened };
    void SetImage(const TBitmap& image, TImageChange change = TImageChange::Edited);
    // Whether the image shown differs from the one last opened or saved.
    bool HasUnsavedChanges() const { return imageNumber_ != savedNumber_; }
    TImageHistory& History() { return history_; }

    // File menu.
    void OpenFileCommand();
    void SaveBmpCommand();
    void SaveJpegBestQualityCommand();
    void SaveJpegBalancedCommand();
    void SaveJpegSmallestCommand();
    void SavePngFastestCommand();
    void SavePngBalancedCommand();
    void SavePngSmallestCommand();
    // Lossless.
    void SaveWebpCommand();
    void SaveEpsCommand();
    // Drag＆Drop menu: the batch option, one of four.
    void DropSavesBmpCommand();
    void DropSavesJpegCommand();
    void DropSavesPngCommand();
    void DropSavesNothingCommand();
    void ShowHelpCommand();

    // Edit menu: capture after the delay of the settings (a second unless
    // changed), and the capture settings.
    void CaptureActiveWindowCommand();
    void WindowCaptureTimerFired();
    void CaptureDesktopCommand();
    void DesktopCaptureTimerFired();
    void CaptureAreaCommand();
    void AreaCaptureTimerFired();
    void CaptureSettingsCommand();

    // Edit menu: resize, colour reduction, margins, invert and mirror.
    void ResizeToSizeCommand();
    void ResizeByRatioCommand();
    void ReduceTo256ColoursCommand();
    void ReduceTo16ColoursCommand();
    void ReduceToMonochromeCommand();
    void AddMarginTopCommand();
    void AddMarginBottomCommand();
    void AddMarginRightCommand();
    void AddMarginLeftCommand();
    void AddMarginAllCommand();
    void InvertColoursCommand();
    void MirrorHorizontallyCommand();
    void FlipVerticallyCommand();

    // Files dropped on the window, opened in turn; side files by the batch option.
    void OpenDroppedFiles(const std::vector<std::string>& paths);
    // Edit menu: the clipboard.
    void CopyImageCommand();
    void PasteImageCommand();
    void UndoCommand();
    void RedoCommand();
    // Edit menu: quarter and half turns.
    void RotateRightCommand();
    void RotateLeftCommand();
    void RotateHalfCommand();
    // Edit menu: the image cut down to the selection.
    void CropCommand();
    // 表示 menu: the zoom of the view, and the option that grows the window
    // to each newly opened image (remembered between runs).
    void ZoomInCommand();
    void ZoomOutCommand();
    void ActualSizeCommand();
    void FitToWindowCommand();
    // The save command used last (BMP until one is used), with its dialog.
    void SaveAgainCommand();

    // State shared by the commands.
    std::string BaseCaption;
    std::string CurrentFileName;
    std::string ProgramDir;
    // What every image read is held to (files, pastes, the desktop portal's
    // capture), and the EPS converter with it; set before FormCreate.
    TReadLimits ReadLimits;
    TFileDialogState openDialog;
    // The save dialog of each format that can be written.
    std::map<TImageFormat, TFileDialogState> saveDialogs;
    TImageControl* imageView = nullptr;
    std::unique_ptr<TWinShot> CaptureComponent;
    QTimer* windowCaptureTimer = nullptr;
    QTimer* desktopCaptureTimer = nullptr;
    QTimer* areaCaptureTimer = nullptr;
    // Read at start-up, written when the settings dialog is confirmed.
    TCaptureSettings captureSettings;

    // Menu items by their designed names.
    QAction *fileMenuItem, *openItem, *saveBmpItem, *saveJpegMenuItem, *saveJpegBestItem, *saveJpegBalancedItem,
        *saveJpegSmallestItem, *savePngMenuItem, *savePngFastestItem, *savePngBalancedItem, *savePngSmallestItem,
        *saveWebpItem, *saveEpsItem;
    QAction *editMenuItem, *captureDesktopItem, *captureWindowItem, *captureAreaItem, *captureSeparator,
        *resizeMenuItem, *resizeToSizeItem, *resizeByRatioItem, *reduceColoursMenuItem, *reduceTo256Item,
        *reduceTo16Item, *reduceToMonochromeItem, *marginsMenuItem, *marginTopItem, *marginBottomItem, *marginRightItem,
        *marginLeftItem, *marginsSeparator, *marginAllItem, *transformSeparator, *invertItem, *mirrorItem, *flipItem,
        *clipboardSeparator, *copyItem, *pasteItem;
    QAction *dropMenuItem, *dropSavesBmpItem, *dropSavesJpegItem, *dropSavesPngItem, *dropSavesNothingItem;
    QAction *historySeparator, *undoItem, *redoItem, *cropItem;
    QAction *rotateSeparator, *rotateMenuItem, *rotateRightItem, *rotateLeftItem, *rotateHalfItem;
    QAction *captureSettingsSeparator, *captureSettingsItem;
    QAction *viewMenuItem, *zoomInItem, *zoomOutItem, *actualSizeItem, *fitToWindowItem, *viewSeparator,
        *growWindowItem;
    QAction* helpItem;

    // Where the EPS command writes its temporary BMP file.
    std::string ConverterInputPath() const;
    // The converter's first argument: the pixel limit to read the image under,
    // the window's or the image's own size when that is larger.
    std::string ConverterPixelLimitOption(const TBitmap* image) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildMenu();
    // The capture commands: pelko hides for a capture that must not show it,
    // and a capture's outcome, from whichever thread it comes, becomes the
    // image on this one.
    void HideForCapture();
    TCaptureRequest WindowCaptureRequest() const;
    TCaptureRequest DesktopCaptureRequest() const;
    TCaptureRequest AreaCaptureRequest() const;
    // The wait before a capture pelko hides for: the delay, and time for
    // the desktop to redraw what pelko covered.
    std::chrono::milliseconds HiddenCaptureDelay() const;
    // With chooseArea the user then picks the area of the capture.
    TCaptureDone CaptureDelivery(bool hidden, bool chooseArea = false);
    void CaptureFinished(TCaptureOutcome outcome, bool hidden, bool chooseArea);
    void OfferToAskForScreenshotPermission(const std::string& refusal);
    // A new image made by `make` from nothing (a load, a paste) or by `edit`
    // from a copy of the current one, shown through SetImage only when it is
    // complete: one that fails leaves the current image as it was.
    void ReplaceImage(const std::function<void(TBitmap& image)>& make, TImageChange change = TImageChange::Edited);
    void EditImage(const std::function<void(TBitmap& image)>& edit);
    QAction* AddItem(QMenu* menu, const char* name, const char* caption, void (TMainWindow::*handler)());
    QMenu* AddSubmenu(QMenu* parent, QAction*& item, const char* name, const char* caption);
    void AddSeparator(QMenu* menu, QAction*& item, const char* name);
    // Runs a command; an exception it lets out goes to the error report.
    void Guarded(const std::function<void()>& command);
    void ReportError(const std::string& message);

    // Opens path in the given format (from preloaded when that holds it),
    // then the title rule and the dialog's name.
    void OpenAs(const std::string& path, TImageFormat format, TImagePreload* preloaded = nullptr);
    // Asks where, forcing the format's extension, and saves the current image.
    void SaveCurrentImage(TImageFormat format, const TSaveSettings& settings);
    void SaveJpegWithQuality(int quality);
    void SavePngWithLevel(int level);
    void CheckBatchOption(QAction* item);
    void WaitForPreviousConverter();
    void ApplyDesignedOuterSize();
    // Opens one dropped file and writes its side files; false when it was
    // not a supported file.
    bool DropOne(const std::string& path);
    void PasteBitmapData(const QByteArray& data, TImageFormat format);
    void PasteVectorPicture(const QByteArray& data);
    // Shows the number prompt; false on cancel.
    bool AskNumber(const TNumberPrompt& prompt, std::string& answer);
    void AskMargin(TMarginSide side);

    // Shows the image without recording a step.
    void ShowImage(const TBitmap& image);
    void UpdateHistoryItems();
    // After a save that wrote the image: it has no unsaved changes.
    void MarkSaved();
    // Asks what to do with unsaved changes; false when the window must stay.
    bool MayClose();
    void AddShortcuts();

    void BuildViewMenu();
    // Zooms keeping the image under `anchor` (a point of the view) in place;
    // the anchor of the keys and the menu is the pointer, when it is over
    // the view, else the view's middle.
    void ZoomAround(double zoom, QPoint anchor);
    QPoint ZoomAnchor() const;
    void UpdateZoomItems();
    // Grows the window, when the option is on, so the view shows the whole
    // image, within the screen's available area; it never shrinks.
    void GrowToFitImage();
    // The selection's size in the status bar, shown only while there is one.
    void ShowSelection(const QRect& area);
    // Cuts image down to the selection, when there is one.
    void CropToSelection(TBitmap& image);

    TUserInterface& ui_;
    TImageHistory history_;
    uint64_t imageNumber_ = 0;  // the image shown; 0 the empty start
    uint64_t lastNumber_ = 0;   // the last number given
    uint64_t savedNumber_ = 0;  // the image last opened or saved
    void (TMainWindow::*lastSave_)() = &TMainWindow::SaveBmpCommand;
    QScrollArea* scroller_ = nullptr;
    QLabel* selectionStatus_ = nullptr;
    long long converterPid_ = 0;
    bool sized_ = false;
    int hiddenForCaptures_ = 0;  // captures under way that pelko hid for
    bool hiddenForWindowCapture_ = false;
};
