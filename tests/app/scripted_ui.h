// Answers the window's dialogs from a script and records what it showed.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "user_interface.h"

class TScriptedUI : public TUserInterface {
public:
    // Answers, taken in order. std::nullopt cancels.
    std::deque<std::optional<std::string>> fileAnswers;
    std::deque<std::optional<std::string>> inputAnswers;
    std::deque<int> choiceAnswers;

    // What was shown.
    struct Prompt {
        std::string caption, prompt, initial;
    };
    std::vector<std::string> dialogFilters;    // filter of each file dialog shown
    std::vector<std::string> dialogProposals;  // file name each dialog proposed
    std::vector<Prompt> prompts;
    std::vector<std::string> messages;
    struct Question {
        std::string text;
        std::vector<std::string> choices;
    };
    std::vector<Question> questions;
    std::vector<std::string> errors;
    struct Start {
        std::string program;
        std::vector<std::string> arguments;
    };
    std::vector<Start> started;
    std::vector<std::string> helpShown;
    long long nextPid = 0;  // what StartProgram returns

    bool ExecuteOpenDialog(const std::string& filter, std::string& fileName) override;
    bool ExecuteSaveDialog(const std::string& filter, std::string& fileName) override;
    bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override;
    int AskChoice(const std::string& text, const std::vector<std::string>& choices) override;
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    long long StartProgram(const std::string& program, const std::vector<std::string>& arguments) override;
    void ShowHelp(const std::string& path) override { helpShown.push_back(path); }
    void BeginProgress(int total) override { progressTotals.push_back(total); }
    bool UpdateProgress(int done, const std::string& currentName) override;
    void EndProgress() override { ++progressEnded; }

    // The capture settings dialog: the settings it answers with (none
    // cancels), and what it was shown.
    std::deque<std::optional<TCaptureSettings>> settingsAnswers;
    std::vector<std::pair<TCaptureSettings, bool>> settingsShown;
    bool EditCaptureSettings(TCaptureSettings& settings, bool desktopDecidesPointer) override;
    // The area chosen on each frozen capture (none cancels), and the size of
    // each capture shown.
    std::deque<std::optional<TRect>> areaAnswers;
    std::vector<std::pair<int, int>> frozenShown;
    std::optional<TRect> SelectArea(const TCapturedImage& frozen) override;

    std::vector<int> progressTotals;
    std::vector<std::pair<int, std::string>> progressUpdates;
    int progressEnded = 0;
    int cancelAfterUpdates = -1;  // answer "cancelled" from this update on

private:
    bool AnswerFileDialog(const std::string& filter, std::string& fileName);
};
