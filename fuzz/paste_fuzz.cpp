// Arbitrary bytes pasted into the window from the clipboard, through the
// same command the Edit menu runs, on Qt's offscreen platform.
//
// The first byte says what the clipboard offers and what the window shows
// before the paste:
//   bits 0-3  the data is offered as image/bmp, image/png, image/jpeg and
//             image/svg+xml (each bit one type; none offers only text)
//   bits 4-6  the pixel format of the picture shown before the paste
// The rest is the data, the same for every offered type: the paste picks
// the first type it reads, so the choice among them is fuzzed too.
//
// A paste may refuse the data; it never crashes, and a refused paste leaves
// the picture as it was. A small pasted picture copied and pasted again
// comes back with the same colours.
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bitmap.h"
#include "formats.h"
#include "main_window.h"
#include "pixel_limit.h"
#include "user_interface.h"

namespace {

// Answers every dialog with "cancel" and counts what the window reported.
class TSilentUI : public TUserInterface {
public:
    bool ExecuteOpenDialog(const std::string&, std::string&) override { return false; }
    bool ExecuteSaveDialog(const std::string&, std::string&) override { return false; }
    bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
    int AskChoice(const std::string&, const std::vector<std::string>&) override { return -1; }
    void ShowMessage(const std::string&) override { ++reports; }
    void ShowError(const std::string&) override { ++reports; }
    long long StartProgram(const std::string&, const std::vector<std::string>&) override { return 0; }
    void ShowHelp(const std::string&) override {}
    void BeginProgress(int) override {}
    bool UpdateProgress(int, const std::string&) override { return true; }
    void EndProgress() override {}

    int reports = 0;
};

struct Window {
    TSilentUI ui;
    TMainWindow form{ui, "/nonexistent/"};
};

QApplication* application = nullptr;
Window* window = nullptr;

constexpr TPixelFormat kShownFormats[] = {pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit};

// A picture with a few colours, so a paste that draws over it or changes
// it where it should not shows in the colours.
void ShowStartPicture(TMainWindow& form, TPixelFormat format) {
    TBitmap start;
    start.SetPixelFormat(pf24bit);
    start.SetSize(4, 3);
    const TColor colours[] = {clWhite, RGB(200, 30, 30), RGB(0, 0, 255), clBlack};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            start.SetPixel(x, y, colours[(x + y) % 4]);
    // Converted once: setting single pixels of a palette image is slow.
    start.SetPixelFormat(format);
    form.SetImage(start);
}

std::vector<TColor> Colours(const TBitmap& bitmap) {
    std::vector<TColor> out;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            out.push_back(bitmap.Pixels(x, y));
    return out;
}

void Offer(const QByteArray& data, unsigned types) {
    auto mime = std::make_unique<QMimeData>();
    const char* names[] = {"image/bmp", "image/png", "image/jpeg", "image/svg+xml"};
    for (unsigned i = 0; i < 4; ++i)
        if (types & (1u << i)) mime->setData(names[i], data);
    if (types == 0) mime->setText(QString::fromLatin1(data));
    QGuiApplication::clipboard()->setMimeData(mime.release());
}

}  // namespace

// Fontconfig keeps a few blocks to the end of the process on purpose.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A broken picture makes Qt SVG print a warning per input.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static int argc = 1;
    static char name[] = "paste_fuzz";
    static char* argv[] = {name, nullptr};
    application = new QApplication(argc, argv);
    RegisterFileFormats();
    window = new Window;
    // Pictures up to the default limit paste correctly but take a second or
    // more each; a lower limit keeps runs short without hiding any path.
    window->form.ReadLimits = {int64_t{1} << 20};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned types = data[0] & 0x0F;
    // Every command shows a new image: look at the current one each time.
    const auto shown = []() -> const TBitmap& { return window->form.CurrentBitmap(); };
    ShowStartPicture(window->form, kShownFormats[(data[0] >> 4) & 7]);
    const std::vector<TColor> before = Colours(shown());
    const int beforeWidth = shown().Width(), beforeHeight = shown().Height();

    Offer(QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1)), types);
    window->ui.reports = 0;
    window->form.PasteImageCommand();
    if (window->ui.reports > 0) {
        // Refused: nothing of the picture may have changed.
        if (shown().Width() != beforeWidth || shown().Height() != beforeHeight || Colours(shown()) != before)
            __builtin_trap();
        return 0;
    }
    if (shown().Empty() || int64_t{shown().Width()} * shown().Height() > 64 * 64) return 0;
    const std::vector<TColor> pasted = Colours(shown());
    window->form.CopyImageCommand();
    window->form.PasteImageCommand();
    if (window->ui.reports > 0 || Colours(shown()) != pasted) __builtin_trap();
    return 0;
}
