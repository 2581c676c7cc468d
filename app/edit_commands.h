// The prompts of the window's Edit menu. The menu's handlers (TMainWindow) are
// thin wrappers around the edit operations (edit_operations.h):
//
//   ResizeToSizeCommand (numeric resize): W, H := the current Width and Height.
//     Prompt ResizeWidthPrompt(W, H); on cancel stop. A := StrToInt(text).
//     Prompt ResizeHeightPrompt(W, H); on cancel stop. B := StrToInt(text).
//     ResizeNumeric(image, A, B).
//     A failed conversion raises before the second prompt is shown.
//   ResizeByRatioCommand (ratio): prompt RatioPrompt(W, H); on cancel stop;
//     ResizeByRatio(image, StrToFloat(text, the user's decimal separator)).
//   ReduceTo256ColoursCommand, ReduceTo16ColoursCommand, ReduceToMonochromeCommand: ReduceTo256Colours,
//   ReduceTo16Colours,
//     ReduceToMonochrome; nothing is asked.
//   AddMarginTopCommand, AddMarginBottomCommand, AddMarginRightCommand, AddMarginLeftCommand, AddMarginAllCommand (top,
//   bottom, right,
//     left, all four): prompt MarginPrompt(W, H); on cancel stop;
//     AddMargin(image, side, StrToInt(text)).
//   InvertColoursCommand, MirrorHorizontallyCommand, FlipVerticallyCommand: InvertColours, MirrorLeftRight,
//     MirrorTopBottom; nothing is asked.
//
// The prompt is modal, centred on the screen, titled with Caption, shows
// Prompt as its label and one edit box of at most kPromptMaxLength
// characters holding InitialText, all of it selected, and the buttons
// app_text::Ok (default, Enter) and app_text::Cancel (Escape; closing the
// dialog counts as cancel). No handler catches anything: EConvertError from
// the conversions and the operations' refusals go to the application's
// error report, and the image is unchanged. The window redraws and takes the
// image's new size through the picture's change notification.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int kPromptMaxLength = 255;

struct TNumberPrompt {
    std::string Caption;
    std::string Prompt;
    std::string InitialText;
};

// "640×480": width, the multiplication sign, height.
std::string SizeCaption(int32_t width, int32_t height);
// Prompt "640を変更", initial text "640".
TNumberPrompt ResizeWidthPrompt(int32_t width, int32_t height);
// Prompt "480を変更", initial text "480".
TNumberPrompt ResizeHeightPrompt(int32_t width, int32_t height);
// Prompt "縦横を同一比で変更", empty initial text.
TNumberPrompt RatioPrompt(int32_t width, int32_t height);
// Prompt "余白の大きさ", empty initial text.
TNumberPrompt MarginPrompt(int32_t width, int32_t height);
