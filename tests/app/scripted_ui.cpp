/*
 * Each dialog method records what it was shown in a public vector, then takes the next answer from
 * the front of its deque. When a deque is empty the method throws, so a test fails on any dialog
 * it did not script. An empty optional answers as a cancel and leaves the caller's value as it
 * was. Open and save dialogs share one queue through AnswerFileDialog, so their answers are used
 * in the order the dialogs appear, whichever kind each one is.
 */
#include "scripted_ui.h"

#include <stdexcept>

// The filter and the proposed name are recorded before the check for an answer, so they are kept
// even when the dialog was not expected.
bool TScriptedUI::AnswerFileDialog(const std::string& filter, std::string& fileName) {
    dialogFilters.push_back(filter);
    dialogProposals.push_back(fileName);
    if (fileAnswers.empty()) throw std::logic_error("unexpected file dialog");
    const std::optional<std::string> answer = fileAnswers.front();
    fileAnswers.pop_front();
    // A cancel returns false and leaves fileName as the window proposed it.
    if (!answer) return false;
    fileName = *answer;
    return true;
}

bool TScriptedUI::ExecuteOpenDialog(const std::string& filter, std::string& fileName) {
    return AnswerFileDialog(filter, fileName);
}

bool TScriptedUI::ExecuteSaveDialog(const std::string& filter, std::string& fileName) {
    return AnswerFileDialog(filter, fileName);
}

// The prompt's initial value is recorded before it is overwritten by the answer.
bool TScriptedUI::InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    prompts.push_back({caption, prompt, value});
    if (inputAnswers.empty()) throw std::logic_error("unexpected prompt");
    const std::optional<std::string> answer = inputAnswers.front();
    inputAnswers.pop_front();
    if (!answer) return false;
    value = *answer;
    return true;
}

long long TScriptedUI::StartProgram(const std::string& program, const std::vector<std::string>& arguments) {
    started.push_back({program, arguments});
    return nextPid;
}

bool TScriptedUI::UpdateProgress(int done, const std::string& currentName) {
    progressUpdates.emplace_back(done, currentName);
    // With cancelAfterUpdates at 2, the first and second updates return true and the third and
    // every later one return false; at -1 nothing is ever cancelled.
    return cancelAfterUpdates < 0 || static_cast<int>(progressUpdates.size()) <= cancelAfterUpdates;
}

int TScriptedUI::AskChoice(const std::string& text, const std::vector<std::string>& choices) {
    questions.push_back({text, choices});
    if (choiceAnswers.empty()) throw std::logic_error("unexpected question");
    const int answer = choiceAnswers.front();
    choiceAnswers.pop_front();
    return answer;
}

bool TScriptedUI::EditCaptureSettings(TCaptureSettings& settings, bool desktopDecidesPointer) {
    settingsShown.emplace_back(settings, desktopDecidesPointer);
    if (settingsAnswers.empty()) throw std::runtime_error("unexpected capture settings dialog");
    const std::optional<TCaptureSettings> answer = settingsAnswers.front();
    settingsAnswers.pop_front();
    if (!answer) return false;
    settings = *answer;
    return true;
}

// The answer is handed back as it is, so an empty one reaches the caller as a cancelled selection.
std::optional<TRect> TScriptedUI::SelectArea(const TCapturedImage& frozen) {
    frozenShown.emplace_back(frozen.width, frozen.height);
    if (areaAnswers.empty()) throw std::runtime_error("unexpected area selection");
    const std::optional<TRect> answer = areaAnswers.front();
    areaAnswers.pop_front();
    return answer;
}
