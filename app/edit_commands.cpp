// The Edit menu's image commands: prompts here, the work in the image model.
#include <QLocale>

#include "edit_commands.h"

#include "app_texts.h"
#include "bitmap.h"
#include "edit_operations.h"
#include "main_window.h"
#include "number_conversion.h"
#include "rotation.h"
#include "user_interface.h"

std::string SizeCaption(int32_t width, int32_t height) {
    return std::to_string(width) + app_text::SizeSeparator + std::to_string(height);
}

TNumberPrompt ResizeWidthPrompt(int32_t width, int32_t height) {
    return {SizeCaption(width, height), std::to_string(width) + app_text::ResizePromptSuffix, std::to_string(width)};
}

TNumberPrompt ResizeHeightPrompt(int32_t width, int32_t height) {
    return {SizeCaption(width, height), std::to_string(height) + app_text::ResizePromptSuffix, std::to_string(height)};
}

TNumberPrompt RatioPrompt(int32_t width, int32_t height) {
    return {SizeCaption(width, height), app_text::RatioPrompt, ""};
}

TNumberPrompt MarginPrompt(int32_t width, int32_t height) {
    return {SizeCaption(width, height), app_text::MarginPrompt, ""};
}

bool TMainWindow::AskNumber(const TNumberPrompt& prompt, std::string& answer) {
    answer = prompt.InitialText;
    return ui_.InputQuery(prompt.Caption, prompt.Prompt, answer);
}

void TMainWindow::ResizeToSizeCommand() {
    Guarded([&] {
        const int w = CurrentBitmap().Width(), h = CurrentBitmap().Height();
        std::string text;
        if (!AskNumber(ResizeWidthPrompt(w, h), text)) return;
        const int32_t a = StrToInt(text);
        if (!AskNumber(ResizeHeightPrompt(w, h), text)) return;
        const int32_t b = StrToInt(text);
        EditImage([&](TBitmap& image) { ResizeNumeric(image, a, b); });
    });
}

void TMainWindow::ResizeByRatioCommand() {
    Guarded([&] {
        std::string text;
        if (!AskNumber(RatioPrompt(CurrentBitmap().Width(), CurrentBitmap().Height()), text)) return;
        const QString separator = QLocale().decimalPoint();
        const char decimal =
            separator.size() == 1 && separator[0].unicode() < 128 ? static_cast<char>(separator[0].unicode()) : '.';
        const double ratio = StrToFloat(text, decimal);
        EditImage([&](TBitmap& image) { ResizeByRatio(image, ratio); });
    });
}

void TMainWindow::ReduceTo256ColoursCommand() {
    Guarded([&] { EditImage([](TBitmap& image) { ReduceTo256Colours(image); }); });
}
void TMainWindow::ReduceTo16ColoursCommand() {
    Guarded([&] { EditImage([](TBitmap& image) { ReduceTo16Colours(image); }); });
}
void TMainWindow::ReduceToMonochromeCommand() {
    Guarded([&] { EditImage([](TBitmap& image) { ReduceToMonochrome(image); }); });
}

void TMainWindow::AskMargin(TMarginSide side) {
    Guarded([&] {
        std::string text;
        if (!AskNumber(MarginPrompt(CurrentBitmap().Width(), CurrentBitmap().Height()), text)) return;
        const int32_t margin = StrToInt(text);
        EditImage([&](TBitmap& image) { AddMargin(image, side, margin); });
    });
}

void TMainWindow::AddMarginTopCommand() { AskMargin(TMarginSide::Top); }
void TMainWindow::AddMarginBottomCommand() { AskMargin(TMarginSide::Bottom); }
void TMainWindow::AddMarginRightCommand() { AskMargin(TMarginSide::Right); }
void TMainWindow::AddMarginLeftCommand() { AskMargin(TMarginSide::Left); }
void TMainWindow::AddMarginAllCommand() { AskMargin(TMarginSide::All); }

void TMainWindow::InvertColoursCommand() {
    Guarded([&] { EditImage([](TBitmap& image) { InvertColours(image); }); });
}
void TMainWindow::MirrorHorizontallyCommand() {
    Guarded([&] { EditImage([](TBitmap& image) { MirrorLeftRight(image); }); });
}
void TMainWindow::FlipVerticallyCommand() {
    Guarded([&] { EditImage([](TBitmap& image) { MirrorTopBottom(image); }); });
}

void TMainWindow::RotateRightCommand() {
    Guarded([&] { EditImage([](TBitmap& image) { RotateRight90(image); }); });
}
void TMainWindow::RotateLeftCommand() {
    Guarded([&] { EditImage([](TBitmap& image) { RotateLeft90(image); }); });
}
void TMainWindow::RotateHalfCommand() {
    Guarded([&] { EditImage([](TBitmap& image) { Rotate180(image); }); });
}
