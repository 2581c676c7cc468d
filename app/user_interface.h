// Everything the main window shows or starts outside itself goes through
// this interface, so tests can answer the dialogs without a screen.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture_backend.h"
#include "capture_settings.h"

class TUserInterface {
public:
    virtual ~TUserInterface() = default;

    // A modal file dialog with the given filter ("description|patterns|..."),
    // proposing fileName; false when cancelled, else fileName is the choice.
    virtual bool ExecuteOpenDialog(const std::string& filter, std::string& fileName) = 0;
    virtual bool ExecuteSaveDialog(const std::string& filter, std::string& fileName) = 0;

    // The number prompt: caption, prompt text, an edit box of at most 255
    // characters holding value, "OK" and "キャンセル". False on cancel, and
    // value is left as it was.
    virtual bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) = 0;

    // A question with a button for each choice, in order: the index of the
    // one chosen, or -1 when the box was closed without a choice.
    virtual int AskChoice(const std::string& text, const std::vector<std::string>& choices) = 0;

    // A plain message box: title "PELKO", the text, one OK button.
    virtual void ShowMessage(const std::string& text) = 0;
    // The default error report: title "PELKO", error icon, the text as given.
    virtual void ShowError(const std::string& text) = 0;

    // Starts a program with an argument list (no shell) and does not wait;
    // returns its process id, or 0 when it could not be started.
    virtual long long StartProgram(const std::string& program, const std::vector<std::string>& arguments) = 0;

    // Shows the help file's contents in a window of its own; does not wait.
    virtual void ShowHelp(const std::string& path) = 0;

    // Progress of a long batch: a window that appears only when the batch
    // runs longer than about a second, showing files done, the total and the
    // current name, with a cancel button. Update returns false once the user
    // cancelled.
    virtual void BeginProgress(int total) = 0;
    virtual bool UpdateProgress(int done, const std::string& currentName) = 0;
    virtual void EndProgress() = 0;

    // The capture settings for editing; false when cancelled, and settings
    // are left as they were. desktopDecidesPointer: the desktop, not pelko,
    // decides whether the pointer is drawn.
    virtual bool EditCaptureSettings(TCaptureSettings& /*settings*/, bool /*desktopDecidesPointer*/) { return false; }
    // The rectangle the user drags over a frozen capture shown on every
    // screen, in the capture's pixels; none when cancelled.
    virtual std::optional<TRect> SelectArea(const TCapturedImage& /*frozen*/) { return std::nullopt; }
};
