// The real dialogs, message boxes, process start and help window, on Qt.
#pragma once

#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <memory>

#include "user_interface.h"

class QProgressDialog;
class QTextBrowser;
class QWidget;

// "description|patterns|description|patterns" as a Qt filter list; each
// pattern is offered in lower and upper case, because Linux file names are
// case-sensitive and "*.*" means every file.
QString QtFilterFromPipeFilter(const std::string& filter);

class TQtUserInterface : public TUserInterface {
public:
    explicit TQtUserInterface(QWidget* owner = nullptr) : owner_(owner) {}
    void SetOwner(QWidget* owner) { owner_ = owner; }

    bool ExecuteOpenDialog(const std::string& filter, std::string& fileName) override;
    bool ExecuteSaveDialog(const std::string& filter, std::string& fileName) override;
    bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override;
    int AskChoice(const std::string& text, const std::vector<std::string>& choices) override;
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;
    long long StartProgram(const std::string& program, const std::vector<std::string>& arguments) override;
    void ShowHelp(const std::string& path) override;
    void BeginProgress(int total) override;
    bool UpdateProgress(int done, const std::string& currentName) override;
    void EndProgress() override;
    bool EditCaptureSettings(TCaptureSettings& settings, bool desktopDecidesPointer) override;
    std::optional<TRect> SelectArea(const TCapturedImage& frozen) override;

private:
    bool ExecuteFileDialog(bool save, const std::string& filter, std::string& fileName);
    QWidget* owner_;
    QPointer<QTextBrowser> help_;
    std::unique_ptr<QProgressDialog> progress_;
};
