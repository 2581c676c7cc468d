// The Edit menu's image commands: prompts here, the work in the image model.
#include <QLocale>

#include "edit_commands.h"

#include "app_texts.h"
#include "bitmap.h"
#include "edit_operations.h"
#include "number_conversion.h"
#include "pelko0.h"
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

bool TForm1::AskNumber(const TNumberPrompt& prompt, std::string& answer) {
    answer = prompt.InitialText;
    return ui_.InputQuery(prompt.Caption, prompt.Prompt, answer);
}

void TForm1::N2Click() {
    Guarded([&] {
        TBitmap& image = CurrentBitmap();
        const int w = image.Width(), h = image.Height();
        std::string text;
        if (!AskNumber(ResizeWidthPrompt(w, h), text)) return;
        const int32_t a = StrToInt(text);
        if (!AskNumber(ResizeHeightPrompt(w, h), text)) return;
        const int32_t b = StrToInt(text);
        ResizeNumeric(image, a, b);
    });
}

void TForm1::N5Click() {
    Guarded([&] {
        TBitmap& image = CurrentBitmap();
        std::string text;
        if (!AskNumber(RatioPrompt(image.Width(), image.Height()), text)) return;
        const QString separator = QLocale().decimalPoint();
        const char decimal =
            separator.size() == 1 && separator[0].unicode() < 128 ? static_cast<char>(separator[0].unicode()) : '.';
        ResizeByRatio(image, StrToFloat(text, decimal));
    });
}

void TForm1::N2561Click() {
    Guarded([&] { ReduceTo256Colours(CurrentBitmap()); });
}
void TForm1::N161Click() {
    Guarded([&] { ReduceTo16Colours(CurrentBitmap()); });
}
void TForm1::N7Click() {
    Guarded([&] { ReduceToMonochrome(CurrentBitmap()); });
}

void TForm1::AskMargin(TMarginSide side) {
    Guarded([&] {
        TBitmap& image = CurrentBitmap();
        std::string text;
        if (!AskNumber(MarginPrompt(image.Width(), image.Height()), text)) return;
        AddMargin(image, side, StrToInt(text));
    });
}

void TForm1::N18Click() { AskMargin(TMarginSide::Top); }
void TForm1::N19Click() { AskMargin(TMarginSide::Bottom); }
void TForm1::N20Click() { AskMargin(TMarginSide::Right); }
void TForm1::N21Click() { AskMargin(TMarginSide::Left); }
void TForm1::N23Click() { AskMargin(TMarginSide::All); }

void TForm1::N13Click() {
    Guarded([&] { InvertColours(CurrentBitmap()); });
}
void TForm1::N15Click() {
    Guarded([&] { MirrorLeftRight(CurrentBitmap()); });
}
void TForm1::N16Click() {
    Guarded([&] { MirrorTopBottom(CurrentBitmap()); });
}
