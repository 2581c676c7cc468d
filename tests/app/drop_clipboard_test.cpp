// Dropped files and the clipboard, in-process on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMimeData>
#include <QTimer>
#include <filesystem>

#include "bitmap.h"
#include "formats.h"
#include "image_control.h"
#include "main_window.h"
#include "reference_png.h"
#include "scripted_ui.h"
#include "stream.h"
#include "svg_pictures.h"
#include "test_support.h"

namespace {

constexpr TColor kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255), kGreen = RGB(0, 255, 0);

class DropTest : public testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TMainWindow>(ui, dir.Path() + "/");
        form->FormCreate({});
    }
    std::string WriteBmp(const std::string& name, TColor colour) {
        auto image = MakeBitmap(1, 1, pf24bit, {colour});
        image->SaveToFile(dir.File(name));
        return dir.File(name);
    }
    std::string Caption() const { return form->windowTitle().toStdString(); }

    TempDir dir;
    TScriptedUI ui;
    std::unique_ptr<TMainWindow> form;
};

// Copy and paste work on the same window with its scripted dialogs.
class ClipboardTest : public DropTest {
protected:
    void OfferVectorPicture(const QByteArray& svg) {
        auto* data = new QMimeData;
        data->setData("image/svg+xml", svg);
        QGuiApplication::clipboard()->setMimeData(data);
    }
    // A small picture of a few colours in the window.
    std::vector<TColor> ShowSmallPicture() {
        form->SetImage(*MakeBitmap(3, 2, pf24bit, {kRed, kGreen, kBlue, clWhite, clBlack, kRed}));
        return PixelColours(form->CurrentBitmap());
    }
};

TEST_F(DropTest, FilesOpenInTurnWithoutSideFilesByDefault) {
    const std::string a = WriteBmp("a.bmp", kRed), b = WriteBmp("b.bmp", kGreen), c = WriteBmp("c.bmp", kBlue);
    form->OpenDroppedFiles({a, b, c});
    EXPECT_EQ(form->CurrentBitmap().Pixels(0, 0), kBlue);
    EXPECT_EQ(Caption(), "PELKO(Version1.9)=" + c);
    EXPECT_EQ(form->saveDialogs[TImageFormat::Bmp].FileName, c);
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++files;
    EXPECT_EQ(files, 3);
}

TEST_F(DropTest, UnsupportedNameBetweenImagesGetsOneMessageAndBothGetSideFiles) {
    const std::string a = WriteBmp("a.BMP", kRed), c = WriteBmp("c.bmp", kBlue);
    WriteBytes(dir.File("notes.txt"), {'h', 'i'});
    form->DropSavesBmpCommand();
    form->OpenDroppedFiles({a, dir.File("notes.txt"), c});
    EXPECT_EQ(ui.messages, std::vector<std::string>{"BMP、JPEG、PNG、WebPしか開くことができません。"});
    TBitmap side;
    side.LoadFromFile(dir.File("a.bmp"));  // a.BMP's side file has the lower-case extension
    EXPECT_EQ(side.Pixels(0, 0), kRed);
    side.LoadFromFile(c);  // c.bmp was rewritten in place
    EXPECT_EQ(side.Pixels(0, 0), kBlue);
    EXPECT_FALSE(FileExists(dir.File("notes.bmp")));
}

TEST_F(DropTest, FirstFailureEndsTheDrop) {
    WriteBytes(dir.File("broken.bmp"), {'B', 'A', 0, 0});
    const std::string good = WriteBmp("good.bmp", kGreen);
    const std::string before = WriteBmp("before.bmp", kRed);
    form->DropSavesBmpCommand();
    form->OpenDroppedFiles({before, dir.File("broken.bmp"), good});
    EXPECT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(Caption(), "PELKO(Version1.9)=" + before);
    EXPECT_EQ(form->CurrentBitmap().Pixels(0, 0), kRed);
}

TEST_F(DropTest, AllUnsupportedChangesNothing) {
    form->OpenDroppedFiles({dir.File("a.gif"), dir.File("b")});
    EXPECT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(Caption(), "PELKO(Version1.9)");
    EXPECT_EQ(form->imageView->Picture().Graphic(), nullptr);
}

TEST_F(DropTest, LongPathsAreTakenWhole) {
    std::string folder = dir.Path();
    while (folder.size() < 300) {
        folder += "/" + std::string(60, 'd');
        std::filesystem::create_directory(folder);
    }
    auto image = MakeBitmap(1, 1, pf24bit, {kGreen});
    image->SaveToFile(folder + "/long.bmp");
    form->OpenDroppedFiles({folder + "/long.bmp"});
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(form->CurrentFileName, folder + "/long.bmp");
}

TEST_F(DropTest, CancellingProgressStopsBeforeTheNextFile) {
    const std::string a = WriteBmp("a.bmp", kRed), b = WriteBmp("b.bmp", kGreen);
    ui.cancelAfterUpdates = 1;
    form->OpenDroppedFiles({a, b});
    EXPECT_EQ(ui.progressTotals, std::vector<int>{2});
    EXPECT_EQ(form->CurrentFileName, a);
    EXPECT_EQ(ui.progressEnded, 1);
}

TEST_F(ClipboardTest, CopyThenPasteGivesThePictureBack) {
    form->OpenDroppedFiles({WriteBmp("a.bmp", kRed)});
    auto eightBit = MakeBitmap(3, 2, pf8bit, {kRed, kGreen, kBlue, clWhite, clBlack, kRed});
    form->SetImage(*eightBit);
    QGuiApplication::clipboard()->setText("text that will be gone");
    form->CopyImageCommand();
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasText());
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat("image/bmp"));
    form->SetImage(TBitmap());
    form->PasteImageCommand();
    EXPECT_EQ(form->CurrentBitmap().PixelFormat(), pf8bit);
    EXPECT_EQ(PixelColours(form->CurrentBitmap()), PixelColours(*eightBit));
    EXPECT_EQ(Caption(), "PELKO(Version1.9)=" + dir.File("a.bmp"));
}

TEST_F(ClipboardTest, OtherProgramsGetExactlyTheFilesBytes) {
    // A small picture, and one whose copy takes huge pages (from 2 MiB).
    std::vector<TColor> noise(1000 * 1000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<TColor>((i * 2654435761u) & 0xFFFFFF);
    const std::unique_ptr<TBitmap> images[] = {MakeBitmap(3, 2, pf8bit, {kRed, kGreen, kBlue, clWhite, clBlack, kRed}),
                                               MakeBitmap(1000, 1000, pf24bit, noise)};
    for (const auto& image : images) {
        SCOPED_TRACE(image->Width());
        form->SetImage(*image);
        form->CopyImageCommand();
        const QMimeData* offered = QGuiApplication::clipboard()->mimeData();
        EXPECT_EQ(offered->formats(), (QStringList{"image/bmp", "image/png"}));
        const struct {
            const char* type;
            std::vector<uint8_t> file;
        } cases[] = {{"image/bmp", EncodeImage(*image, TImageFormat::Bmp)},
                     {"image/png", EncodeImage(*image, TImageFormat::Png, {.pngLevel = 2})}};
        for (const auto& c : cases) {
            const QByteArray bytes = offered->data(c.type);
            EXPECT_TRUE(std::vector<uint8_t>(bytes.begin(), bytes.end()) == c.file) << c.type;
        }
    }
}

TEST_F(ClipboardTest, PasteWithOnlyTextSaysUnsupported) {
    QGuiApplication::clipboard()->setText("just text");
    form->PasteImageCommand();
    EXPECT_EQ(ui.messages, std::vector<std::string>{"未対応のフォーマットです。"});
}

TEST_F(ClipboardTest, PastedVectorPictureIsDrawnOnWhite) {
    auto* data = new QMimeData;
    data->setData("image/svg+xml",
                  "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='2'>"
                  "<rect x='0' y='0' width='2' height='2' fill='#0000ff'/></svg>");
    QGuiApplication::clipboard()->setMimeData(data);
    form->PasteImageCommand();
    ASSERT_TRUE(ui.errors.empty()) << ui.errors.front();
    EXPECT_EQ(form->CurrentBitmap().Width(), 4);
    EXPECT_EQ(form->CurrentBitmap().Height(), 2);
    EXPECT_EQ(form->CurrentBitmap().PixelFormat(), pfDevice);
    EXPECT_EQ(PixelColours(form->CurrentBitmap()),
              (std::vector<TColor>{kBlue, kBlue, clWhite, clWhite, kBlue, kBlue, clWhite, clWhite}));

    auto* broken = new QMimeData;
    broken->setData("image/svg+xml", "<svg this is not");
    QGuiApplication::clipboard()->setMimeData(broken);
    form->PasteImageCommand();
    EXPECT_EQ(ui.errors, std::vector<std::string>{"未対応のクリップボード データです."});
    EXPECT_EQ(form->CurrentBitmap().Width(), 4);
}

TEST_F(ClipboardTest, PastedVectorPictureBeyondThePixelLimitIsRefused) {
    // Its size is what the picture says, as with files: the window's limit holds.
    form->ReadLimits = {100};
    for (const char* size : {"width='10' height='10'", "width='11' height='10'"}) {
        auto* data = new QMimeData;
        data->setData("image/svg+xml", QByteArray("<svg xmlns='http://www.w3.org/2000/svg' ") + size + "/>");
        QGuiApplication::clipboard()->setMimeData(data);
        form->PasteImageCommand();
    }
    EXPECT_EQ(ui.errors, std::vector<std::string>{"システム リソースが足りません."});
    EXPECT_EQ(form->CurrentBitmap().Width(), 10);
}

TEST_F(ClipboardTest, PastedVectorPictureWiderThanOneQImageCanBeIsDrawnWhole) {
    // Red at the left end, blue at the right end of 2^26 pixels: rendered
    // whole, one ARGB row would need 2^31 bits.
    constexpr int kWide = 67108864;
    auto* data = new QMimeData;
    data->setData("image/svg+xml", QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='67108864' height='1'>"
                                              "<rect x='0' y='0' width='3' height='1' fill='#ff0000'/>"
                                              "<rect x='67108860' y='0' width='4' height='1' fill='#0000ff'/></svg>"));
    QGuiApplication::clipboard()->setMimeData(data);
    form->PasteImageCommand();
    ASSERT_TRUE(ui.errors.empty()) << ui.errors.front();
    const TBitmap& image = form->CurrentBitmap();
    ASSERT_EQ(image.Width(), kWide);
    ASSERT_EQ(image.Height(), 1);
    const std::pair<int, TColor> samples[] = {
        {0, kRed},          {2, kRed},         {3, clWhite}, {kWide / 2, clWhite}, {kWide - 5, clWhite},
        {kWide - 4, kBlue}, {kWide - 1, kBlue}};
    for (const auto& [x, colour] : samples)
        EXPECT_EQ(image.Pixels(x, 0), colour) << x;
}

TEST_F(ClipboardTest, OrdinaryVectorPicturesPasteAsQtDrawsThemWhole) {
    QByteArray marks;
    for (int i = 0; i < 10000; ++i)
        marks += "<circle cx='" + QByteArray::number(i * 37 % 1920) + ".5' cy='" + QByteArray::number(i * 53 % 1080) +
                 "' r='3.2' fill='#" + QByteArray::number(0x200000 + i * 0x51 % 0xC0000, 16) + "'/>";
    // As drawing programs export: a style sheet of a class per colour.
    QByteArray classes = "<style>", shapes;
    for (int i = 0; i < 1000; ++i)
        classes += ".cls-" + QByteArray::number(i) + "{fill:#" + QByteArray::number(0x100000 + i * 0x3A7, 16) + ";}";
    for (int i = 0; i < 3000; ++i)
        shapes += "<path class='cls-" + QByteArray::number(i % 1000) + "' d='M" + QByteArray::number(i % 600) + " " +
                  QByteArray::number(i * 7 % 400) + "l30.5 4 -12 25.25z'/>";
    const struct {
        const char* name;
        QByteArray svg;
    } cases[] = {
        {"chart of 10,000 marks", SvgOf(1920, 1080, marks)},
        {"illustration of 3,000 shapes in 1,000 classes", SvgOf(640, 430, classes + "</style>" + shapes)},
        {"smoothed shapes, dashes, a gradient and text",
         SvgOf(320, 240,
               "<defs><linearGradient id='g' x2='0.3' y2='1'><stop offset='0' stop-color='#f00'/>"
               "<stop offset='1' stop-color='#00f' stop-opacity='0.4'/></linearGradient></defs>"
               "<ellipse cx='150.3' cy='118.7' rx='97.21' ry='80.5' fill='url(#g)' stroke='#080' "
               "stroke-width='3.3' stroke-dasharray='7 3.5' transform='rotate(12 150 120)'/>"
               "<text x='20' y='200' font-size='37' fill='#224' fill-opacity='0.8'>Texte Ag</text>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OfferVectorPicture(c.svg);
        form->PasteImageCommand();
        ASSERT_TRUE(ui.errors.empty()) << ui.errors.front();
        EXPECT_TRUE(PixelColours(form->CurrentBitmap()) == QtDrawingOnWhite(c.svg));
    }
}

TEST_F(ClipboardTest, VectorPicturesThatWouldTakeTooLongAreRefusedBeforeAnyDrawing) {
    // Each level uses the one below it ten times: 10^9 rectangles drawn.
    QByteArray levels = "<defs><rect id='level0' width='100' height='100'/>";
    for (int level = 1; level <= 9; ++level) {
        levels += "<g id='level" + QByteArray::number(level) + "'>";
        for (int i = 0; i < 10; ++i)
            levels += "<use xlink:href='#level" + QByteArray::number(level - 1) + "'/>";
        levels += "</g>";
    }
    levels += "</defs><use xlink:href='#level9'/>";
    // Qt SVG tries every rule on every element as it reads them.
    QByteArray rules = "<style>", elements;
    for (int i = 0; i < 4000; ++i) {
        rules += "*{fill:red}";
        elements += "<g/>";
    }
    const QByteArray start = SvgOf(100, 100, "").chopped(6);
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"20,000 rectangles filling 8192 x 8192, gzip-compressed", Gzip({FullCanvasRectangles(20000, 8192)})},
        {"2,000 such rectangles", FullCanvasRectangles(2000, 8192)},
        {"uses of uses", SvgOf(100, 100, levels)},
        {"4,000 style rules for 4,000 elements", SvgOf(100, 100, rules + "</style>" + elements)},
        {"gzip data that unpacks to 65 MiB", Gzip({start, QByteArray(1 << 20, ' '), "</svg>"}, 1, 65)},
    };
    const std::vector<TColor> before = ShowSmallPicture();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.errors.clear();
        OfferVectorPicture(c.data);
        form->PasteImageCommand();
        EXPECT_EQ(ui.errors, std::vector<std::string>{"図が複雑すぎるため貼り付けできません."});
        EXPECT_EQ(PixelColours(form->CurrentBitmap()), before);
    }
    for (const auto& [done, label] : ui.progressUpdates)
        EXPECT_EQ(done, 0) << "drawn before the refusal";
}

// Rectangles filling 2048 x 2048 1,900 times, close to the most work a
// picture may take: many bands, and the better part of a second or more.
QByteArray SlowVectorPicture() { return FullCanvasRectangles(1900, 2048); }

TEST_F(ClipboardTest, CancellingTheProgressOfAVectorPictureKeepsTheImage) {
    const std::vector<TColor> before = ShowSmallPicture();
    OfferVectorPicture(SlowVectorPicture());
    ui.cancelAfterUpdates = 0;
    form->PasteImageCommand();
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(PixelColours(form->CurrentBitmap()), before);
    EXPECT_EQ(ui.progressTotals, std::vector<int>{100});
    ASSERT_EQ(ui.progressUpdates.size(), 1u) << "asked again after the cancel";
    EXPECT_EQ(ui.progressUpdates.front().second, "図を描いています");
    EXPECT_EQ(ui.progressEnded, 1);
}

TEST_F(ClipboardTest, TheWindowGoesOnWhileAVectorPictureIsDrawnButItsCommandsWait) {
    const std::vector<TColor> before = ShowSmallPicture();
    OfferVectorPicture(SlowVectorPicture());
    // A timer of the window's thread, looking in once a band is drawn and
    // cancelling the rest.
    bool seenWhileDrawing = false, menuWaited = false, dropsWaited = false;
    QTimer look;
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (seenWhileDrawing || ui.progressUpdates.empty() || ui.progressUpdates.back().first == 0) return;
        seenWhileDrawing = true;
        menuWaited = !form->menuBar()->isEnabled();
        dropsWaited = !form->acceptDrops();
        ui.cancelAfterUpdates = 0;
    });
    look.start();
    form->PasteImageCommand();
    EXPECT_TRUE(seenWhileDrawing);
    EXPECT_TRUE(menuWaited);
    EXPECT_TRUE(dropsWaited);
    EXPECT_TRUE(form->menuBar()->isEnabled());
    EXPECT_TRUE(form->acceptDrops());
    EXPECT_LT(ui.progressUpdates.back().first, 100);
    EXPECT_EQ(PixelColours(form->CurrentBitmap()), before);
    EXPECT_TRUE(ui.errors.empty());
}

}  // namespace

namespace {

TEST_F(DropTest, JpegAndPngOptionsWriteTheirSideFiles) {
    std::filesystem::copy_file(TestData("jpeg/hopper.jpg"), dir.File("a.jpeg"));
    std::filesystem::copy_file(TestData("pngsuite/basn2c08.png"), dir.File("b.png"));
    form->DropSavesJpegCommand();
    form->OpenDroppedFiles({dir.File("a.jpeg")});
    EXPECT_TRUE(FileExists(dir.File("a.jpg")));
    EXPECT_EQ(ReadBytes(dir.File("a.jpeg")), ReadBytes(TestData("jpeg/hopper.jpg")));  // untouched
    form->DropSavesPngCommand();
    form->OpenDroppedFiles({dir.File("a.jpg"), dir.File("b.png")});
    EXPECT_TRUE(ui.errors.empty());
    TBitmap side;
    LoadImageAs(side, dir.File("a.png"), TImageFormat::Png, TReadLimits{});
    EXPECT_EQ(side.Width(), 128);
    EXPECT_EQ(ReadBytes(dir.File("b.png")),
              EncodeImage(form->CurrentBitmap(), TImageFormat::Png, {.pngLevel = 3}));  // rewritten in place
    EXPECT_EQ(Caption(), "PELKO(Version1.9)=" + dir.File("b.png"));
    EXPECT_EQ(form->saveDialogs[TImageFormat::Png].FileName, dir.File("b.png"));
    EXPECT_EQ(form->saveDialogs[TImageFormat::Jpeg].FileName, dir.File("a.jpg"));
}

TEST_F(ClipboardTest, PasteReadsPngAndJpegFromTheClipboard) {
    auto* png = new QMimeData;
    const std::vector<uint8_t> bytes = ReadBytes(TestData("pngsuite/basn2c08.png"));
    png->setData("image/png",
                 QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    QGuiApplication::clipboard()->setMimeData(png);
    form->PasteImageCommand();
    EXPECT_EQ(form->CurrentBitmap().Width(), 32);
    auto* jpeg = new QMimeData;
    const std::vector<uint8_t> photo = ReadBytes(TestData("jpeg/hopper.jpg"));
    jpeg->setData("image/jpeg",
                  QByteArray(reinterpret_cast<const char*>(photo.data()), static_cast<qsizetype>(photo.size())));
    QGuiApplication::clipboard()->setMimeData(jpeg);
    form->PasteImageCommand();
    EXPECT_EQ(form->CurrentBitmap().Width(), 128);
    EXPECT_TRUE(ui.errors.empty());
    // A copy offers PNG too, which decodes to the picture.
    form->CopyImageCommand();
    const QByteArray copied = QGuiApplication::clipboard()->mimeData()->data("image/png");
    const ReferenceImage reference = DecodePngReference(std::vector<uint8_t>(copied.begin(), copied.end()));
    EXPECT_EQ(reference.width, 128);
    // Offered both, a paste takes the file that keeps every pixel.
    auto* both = new QMimeData;
    both->setData("image/jpeg",
                  QByteArray(reinterpret_cast<const char*>(photo.data()), static_cast<qsizetype>(photo.size())));
    both->setData("image/png",
                  QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    QGuiApplication::clipboard()->setMimeData(both);
    form->PasteImageCommand();
    EXPECT_EQ(form->CurrentBitmap().Width(), 32);
}

}  // namespace
