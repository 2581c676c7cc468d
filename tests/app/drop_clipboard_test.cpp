// Dropped files and the clipboard, in-process on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <filesystem>

#include "bitmap.h"
#include "formats.h"
#include "image_control.h"
#include "main_window.h"
#include "reference_png.h"
#include "scripted_ui.h"
#include "stream.h"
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
class ClipboardTest : public DropTest {};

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
    EXPECT_EQ(ui.messages, std::vector<std::string>{"BMP、JPEG、PNGしか開くことができません。"});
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
    form->CurrentBitmap().Assign(eightBit.get());
    QGuiApplication::clipboard()->setText("text that will be gone");
    form->CopyImageCommand();
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasText());
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat("image/bmp"));
    form->CurrentBitmap().Assign(nullptr);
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
        form->CurrentBitmap().Assign(image.get());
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
