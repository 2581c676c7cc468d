// The main window `Form1`: its menu, its state and every command's handler.
#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture_backend.h"
#include "edit_commands.h"
#include "edit_operations.h"
#include "formats.h"

class QAction;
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

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // programDir: the executable's directory, where darvi lives and the help
    // file is looked for first.
    explicit TForm1(TUserInterface& ui, std::string programDir = ExecutableDirectory());
    ~TForm1() override;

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

    // The current image (a TBitmap, made empty on first use).
    TBitmap& CurrentBitmap();

    // File menu.
    void Open1Click();
    void SaveClick();
    void N9Click();
    void N10Click();
    void N11Click();
    void N24Click();
    void N26Click();
    void N25Click();
    void EPS1Click();
    // Drag＆Drop menu: the batch option, one of four.
    void BMP1Click();
    void JPG1Click();
    void PNG2Click();
    void N27Click();
    void Help1Click();

    // Edit menu: capture a second after the command.
    void N1Click();
    void timeTimer();
    void N8Click();
    void time2Timer();

    // Edit menu: resize, colour reduction, margins, invert and mirror.
    void N2Click();
    void N5Click();
    void N2561Click();
    void N161Click();
    void N7Click();
    void N18Click();
    void N19Click();
    void N20Click();
    void N21Click();
    void N23Click();
    void N13Click();
    void N15Click();
    void N16Click();

    // Files dropped on the window, opened in turn; side files by the batch option.
    void WM_DropFiles(const std::vector<std::string>& paths);
    // Edit menu: the clipboard.
    void Copy1Click();
    void Paste1Click();

    // State shared by the commands.
    std::string BaseCaption;
    std::string CurrentFileName;
    std::string ProgramDir;
    TFileDialogState load1, save1, save2, save3, save4;
    TImageControl* gazou = nullptr;
    std::unique_ptr<TWinShot> CaptureComponent;
    QTimer* time = nullptr;
    QTimer* time2 = nullptr;

    // Menu items by their designed names.
    QAction *File1, *Open1, *Save, *JPEG1, *N9, *N10, *N11, *PNG1, *N24, *N26, *N25, *EPS1;
    QAction *Edit1, *N8, *N1, *N6, *N4, *N2, *N5, *N3, *N2561, *N161, *N7, *N17, *N18, *N19, *N20, *N21, *N22, *N23,
        *N14, *N13, *N15, *N16, *N12, *Copy1, *Paste1;
    QAction *DragDrop1, *BMP1, *JPG1, *PNG2, *N27;
    QAction* Help1;

    // Where the EPS command writes its temporary BMP file.
    std::string ConverterInputPath() const;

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
    TCaptureDone CaptureDelivery(bool hidden);
    void CaptureFinished(TCaptureOutcome outcome, bool hidden);
    QAction* AddItem(QMenu* menu, const char* name, const char* caption, void (TForm1::*handler)());
    QMenu* AddSubmenu(QMenu* parent, QAction*& item, const char* name, const char* caption);
    void AddSeparator(QMenu* menu, QAction*& item, const char* name);
    // Runs a command; an exception it lets out goes to the error report.
    void Guarded(const std::function<void()>& command);
    void ReportError(const std::string& message);

    // Opens path in the given format (from preloaded when that holds it),
    // then the title rule and the dialog's name.
    void OpenAs(const std::string& path, TImageFormat format, TImagePreload* preloaded = nullptr);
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

    TUserInterface& ui_;
    QScrollArea* scroller_ = nullptr;
    long long converterPid_ = 0;
    bool sized_ = false;
    int hiddenForCaptures_ = 0;  // captures under way that pelko hid for
    bool hiddenForWindowCapture_ = false;
};
