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

// The status bar while there is a selection: its width, height, left and top.
inline constexpr const char* SelectionStatus = "選択範囲 %1×%2（左上 %3, %4）";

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
// A pasted vector picture that would take too long to draw; the error report
// adds the full stop.
inline constexpr const char* VectorPictureTooComplex = "図が複雑すぎるため貼り付けできません";

// The progress window's line while a pasted vector picture is drawn, under
// the rows drawn and the rows of the picture.
inline constexpr const char* DrawingVectorPicture = "図を描いています";

// Closing with unsaved changes: the question and its answers, in order.
inline constexpr const char* UnsavedChangesQuestion = "画像の変更は保存されていません。保存しますか?";
inline constexpr const char* SaveBmpChoice = "BMP保存";
inline constexpr const char* SaveJpegChoice = "JPEG保存";
inline constexpr const char* SavePngChoice = "PNG保存";
inline constexpr const char* DiscardChoice = "破棄";
inline constexpr const char* CancelChoice = "キャンセル";

// The desktop refuses captures since the user denied them once: the
// question whether it should ask again, and its answers, in order.
inline constexpr const char* AskScreenshotPermissionAgainQuestion =
    "次の取り込みのときに、デスクトップがもう一度許可を尋ねるようにしますか?";
inline constexpr const char* YesChoice = "はい";
inline constexpr const char* NoChoice = "いいえ";

// The capture settings dialog.
inline constexpr const char* CaptureSettingsTitle = "取り込みの設定";
inline constexpr const char* CaptureDelayLabel = "取り込むまでの待ち時間（秒）";
inline constexpr const char* IncludePointerLabel = "マウスポインタを含める";
inline constexpr const char* DesktopPointerNote =
    "この環境ではマウスポインタを含めるかどうかはデスクトップが決めます（GNOME は含めず、KDE は常に含めます）。";
inline constexpr const char* DesktopScreenLabel = "「デスクトップ」で取り込む範囲";
inline constexpr const char* PrimaryScreenChoice = "プライマリ画面";
inline constexpr const char* AllMonitorsChoice = "すべてのモニター";
inline constexpr const char* PointerMonitorChoice = "マウスポインタのあるモニター";
inline constexpr const char* CopyAfterCaptureLabel = "取り込み後にクリップボードへコピー";
// Wayland desktops write each capture to a picture file of their own.
inline constexpr const char* KeepDesktopPicturesLabel = "デスクトップが作った画像ファイルを残す";

}  // namespace app_text
