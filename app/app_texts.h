// The window's own texts: dialog buttons and captions, file dialog filters
// and the messages it shows. The menu's captions stay where the menu is
// built, which lists them in the order the menu shows them.
#pragma once

namespace app_text {

// Buttons of the number prompt and the progress dialog.
inline constexpr const char* Ok = "OK";
inline constexpr const char* Cancel = "キャンセル";

// The number prompts of the Edit menu. A size caption reads "640×480".
inline constexpr const char* SizeSeparator = "×";
// Numeric resize: the current side in decimal followed by this.
inline constexpr const char* ResizePromptSuffix = "を変更";
inline constexpr const char* RatioPrompt = "縦横を同一比で変更";
inline constexpr const char* MarginPrompt = "余白の大きさ";

// The help window's title: the application's name followed by this.
inline constexpr const char* HelpTitleSuffix = " ヘルプ";

// File dialog filters, pairs of a description and its patterns
// ("BMPファイル|*.bmp|すべてのファイル|*.*"), made from the formats: the
// formats' names, joined by FormatNameSeparator, and FilesOfFormats describe
// their extensions; AllFilesFilter follows where the dialog lists all files.
inline constexpr const char* FormatNameSeparator = "、";
inline constexpr const char* FilesOfFormats = "ファイル";
inline constexpr const char* AllFilesFilter = "すべてのファイル|*.*";

// What a file of a format that way of opening does not take gets: from the
// Open command, UnsupportedFileFormat; otherwise the names of the formats it
// opens, joined by FormatNameSeparator or, two of them, by EitherFormat, and
// OnlyTheseOpen ("BMPかJPEGしか開くことができません。").
inline constexpr const char* UnsupportedFileFormat = "未対応のフォーマットです。";
inline constexpr const char* EitherFormat = "か";
inline constexpr const char* OnlyTheseOpen = "しか開くことができません。";

// Messages.
inline constexpr const char* UnsupportedClipboardFormat = "未対応のフォーマットです。";
inline constexpr const char* UnsupportedClipboardData = "未対応のクリップボード データです";
inline constexpr const char* NoHelpFile = "ヘルプファイルがありません。";

}  // namespace app_text
