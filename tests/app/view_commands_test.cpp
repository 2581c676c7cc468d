// The zoomed view, the selection, the crop and the copy of a selection, and
// the 表示 menu's option remembered between runs.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QSettings>
#include <QStatusBar>
#include <cmath>
#include <random>

#include "bitmap.h"
#include "formats.h"
#include "image_control.h"
#include "main_window.h"
#include "scripted_ui.h"
#include "selection.h"
#include "stream.h"
#include "test_support.h"
#include "zoom.h"

namespace {

// ---------------------------------------------------------------- zoom steps

TEST(Zoom, StepsInAndOutFromAStepOrFromBetweenTwo) {
    const struct {
        double zoom, in, out;
    } cases[] = {
        {1, 2, 2.0 / 3}, {2.0 / 3, 1, 0.5},           {4, 6, 3},    {0.3, 1.0 / 3, 0.25},  // 0.3: a fitted zoom
        {1.5, 2, 1},     {1.0 / 8, 1.0 / 6, 1.0 / 8}, {32, 32, 24}, {1.0 / 3 + 1e-12, 0.5, 0.25},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ZoomIn(c.zoom), c.in) << c.zoom;
        EXPECT_DOUBLE_EQ(ZoomOut(c.zoom), c.out) << c.zoom;
    }
    // From the smallest to the largest, every step once.
    std::vector<double> visited{kMinZoom};
    while (visited.back() < kMaxZoom)
        visited.push_back(ZoomIn(visited.back()));
    EXPECT_EQ(visited, std::vector<double>(std::begin(kZoomSteps), std::end(kZoomSteps)));
    EXPECT_DOUBLE_EQ(ZoomBySteps(1, 3), 4);
    EXPECT_DOUBLE_EQ(ZoomBySteps(1, -2), 0.5);
    EXPECT_DOUBLE_EQ(ZoomBySteps(1, 40), kMaxZoom);
}

TEST(Zoom, FitIsAWholeNumberAboveOneAndStaysWithinTheSteps) {
    const struct {
        QSize image, view;
        double zoom;
    } cases[] = {
        {{100, 50}, {450, 400}, 4},         {{100, 50}, {199, 400}, 1},       {{800, 600}, {800, 600}, 1},
        {{4000, 3000}, {800, 700}, 0.2},    {{1, 1}, {2000, 2000}, kMaxZoom}, {{100000, 10}, {500, 500}, kMinZoom},
        {{300, 900}, {1000, 600}, 2.0 / 3},
    };
    for (const auto& c : cases) {
        const double zoom = FitZoom(c.image, c.view);
        EXPECT_DOUBLE_EQ(zoom, c.zoom) << c.image.width() << "x" << c.image.height();
        // Nothing of the image is cut off (beyond the limits' reach).
        if (zoom > kMinZoom) {
            EXPECT_LE(ZoomedSide(c.image.width(), zoom), c.view.width());
            EXPECT_LE(ZoomedSide(c.image.height(), zoom), c.view.height());
        }
    }
}

TEST(Zoom, TheImageUnderTheAnchorStaysThere) {
    // 150 view pixels in at 1 is image pixel 150, which at 4 is 600.
    EXPECT_EQ(AnchoredScroll(100, 50, 1, 4), 550);
    EXPECT_EQ(AnchoredScroll(550, 50, 4, 1), 100);
    EXPECT_EQ(AnchoredScroll(0, 0, 1, 32), 0);
    EXPECT_EQ(ZoomedSide(4000, 0.25), 1000);
    EXPECT_EQ(ZoomedSide(1000, 1.0 / 3), 333);
    EXPECT_EQ(ZoomedSide(1547, 2.0 / 3), 1031);
    EXPECT_EQ(ZoomedSide(517, 2.0 / 3), 345);
    EXPECT_EQ(ZoomedSide(3, 1.0 / 8), 1);
}

// ---------------------------------------------------------------- selection geometry

TEST(Selection, ADragSelectsTheSamePixelsWhicheverWayItGoes) {
    const QSize image(20, 30);
    const QRect expected(3, 4, 7, 4);
    const std::pair<QPoint, QPoint> drags[] = {
        {{3, 4}, {10, 8}}, {{10, 8}, {3, 4}}, {{10, 4}, {3, 8}}, {{3, 8}, {10, 4}}};
    for (const auto& [from, to] : drags)
        EXPECT_EQ(TSelectionDrag(from).At(to, image), expected) << from.x() << "," << from.y();
    // Beyond the image it stops at its edges; without area it is none.
    EXPECT_EQ(TSelectionDrag(QPoint(5, 5)).At({-10, 100}, image), QRect(0, 5, 5, 25));
    EXPECT_EQ(TSelectionDrag(QPoint(25, -3)).At({18, 40}, image), QRect(18, 0, 2, 30));
    EXPECT_TRUE(TSelectionDrag(QPoint(5, 5)).At({5, 9}, image).isEmpty());
    EXPECT_TRUE(TSelectionDrag(QPoint(5, 5)).At({5, 5}, image).isEmpty());
}

TEST(Selection, HandlesMoveTheirEdgesAndTheInsideMovesTheWhole) {
    const QSize image(50, 50);
    const QRect selection(10, 10, 20, 20);  // edges at 10 and 30
    const struct {
        TSelectionHandle handle;
        QPoint grip, to;
        QRect expected;
    } cases[] = {
        {TSelectionHandle::Right, {31, 15}, {36, 40}, {10, 10, 25, 20}},    // only the right edge, by 5
        {TSelectionHandle::Top, {20, 9}, {0, 4}, {10, 5, 20, 25}},          // only the top edge, by -5
        {TSelectionHandle::TopLeft, {10, 10}, {40, 45}, {30, 30, 10, 15}},  // past the opposite corner
        {TSelectionHandle::BottomLeft, {10, 30}, {-20, 99}, {0, 10, 30, 40}},
        {TSelectionHandle::Move, {15, 15}, {20, 17}, {15, 12, 20, 20}},
        {TSelectionHandle::Move, {15, 15}, {100, 100}, {30, 30, 20, 20}},  // stays inside, same size
        {TSelectionHandle::Move, {15, 15}, {-100, 20}, {0, 15, 20, 20}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TSelectionDrag(selection, c.handle, c.grip).At(c.to, image), c.expected)
            << static_cast<int>(c.handle) << " to " << c.to.x() << "," << c.to.y();
}

TEST(Selection, HandleUnderThePointer) {
    const QRectF shown(10, 10, 20, 20);
    const struct {
        QPointF point;
        TSelectionHandle handle;
    } cases[] = {
        {{10, 10}, TSelectionHandle::TopLeft},     {{33, 8}, TSelectionHandle::TopRight},
        {{30, 30}, TSelectionHandle::BottomRight}, {{7, 31}, TSelectionHandle::BottomLeft},
        {{12, 20}, TSelectionHandle::Left},        {{30, 20}, TSelectionHandle::Right},
        {{20, 6}, TSelectionHandle::Top},          {{20, 34}, TSelectionHandle::Bottom},
        {{20, 20}, TSelectionHandle::Move},        {{40, 20}, TSelectionHandle::None},
        {{20, 36}, TSelectionHandle::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HandleAt(shown, c.point, 5), c.handle) << c.point.x() << "," << c.point.y();
    EXPECT_EQ(HandleAt(QRectF(), {0, 0}, 5), TSelectionHandle::None);
    // The nearest line between pixels, at the zoom, within the image.
    EXPECT_EQ(GridPoint({13.9, 6.1}, 4, {10, 10}), QPoint(3, 2));
    EXPECT_EQ(GridPoint({13.9, 6.1}, 0.5, {10, 10}), QPoint(10, 10));
    EXPECT_EQ(GridPoint({-3, 2}, 1, {10, 10}), QPoint(0, 2));
}

// ---------------------------------------------------------------- drawing at a zoom

std::unique_ptr<TBitmap> RandomImage(int width, int height, TPixelFormat format, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<TColor> colours(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (TColor& c : colours)
        c = static_cast<TColor>(random() & 0xFFFFFF);
    return MakeBitmap(width, height, format, colours);
}

QImage Shown(TImageControl& control, const QRect& area) {
    return control.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

// The largest difference of a channel between what is shown of `area` and
// what `expected` gives for each of its pixels.
int LargestDifference(TImageControl& control, const QRect& area, const std::function<QRgb(int x, int y)>& expected) {
    const QImage shown = Shown(control, area);
    int largest = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y), b = expected(area.x() + x, area.y() + y);
            largest = std::max(
                {largest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    return largest;
}

QRgb Colour(const TBitmap& image, int x, int y) {
    const TColor c = image.Pixels(x, y);
    return qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

// The plain average of the factor x factor pixels a reduced pixel covers.
QRgb AreaAverage(const TBitmap& image, int x, int y, int factor) {
    int sums[3] = {}, count = 0;
    for (int j = y * factor; j < std::min((y + 1) * factor, image.Height()); ++j)
        for (int i = x * factor; i < std::min((x + 1) * factor, image.Width()); ++i, ++count) {
            const QRgb c = Colour(image, i, j);
            sums[0] += qRed(c), sums[1] += qGreen(c), sums[2] += qBlue(c);
        }
    return qRgb((sums[0] + count / 2) / count, (sums[1] + count / 2) / count, (sums[2] + count / 2) / count);
}

// Above 100 % every device pixel shows the image pixel it lies on, across the
// pieces the image is drawn in and for each pixel layout; at 1/2, 1/4 and
// 1/8 each shows the average of the pixels it covers.
TEST(ZoomedImageControl, EnlargesInBlocksAndReducesByAveraging) {
    for (const TPixelFormat format : {pf24bit, pf4bit, pf1bit, pfDevice}) {
        SCOPED_TRACE(format);
        TImageControl control;
        control.Picture().Bitmap().Assign(RandomImage(kImagePieceSide * 2 + 70, 40, format, 7).get());
        const TBitmap& image = control.Picture().Bitmap();
        for (const double zoom : {2.0, 3.0}) {
            control.SetZoom(zoom);
            ASSERT_EQ(control.size(), QSize(image.Width() * zoom, image.Height() * zoom));
            const int seam = static_cast<int>(kImagePieceSide * zoom);
            for (const QRect& area : {QRect(0, 0, 40, 30), QRect(seam - 20, 10, 41, 30)})
                EXPECT_EQ(LargestDifference(control, area,
                                            [&](int x, int y) {
                                                return Colour(image, static_cast<int>(x / zoom),
                                                              static_cast<int>(y / zoom));
                                            }),
                          0)
                    << "at " << zoom << " in " << area.x();
        }
        for (const int factor : {2, 4, 8}) {
            control.SetZoom(1.0 / factor);
            // The device pixels whose middle lies on the image.
            ASSERT_EQ(control.width(), static_cast<int>(std::ceil(static_cast<double>(image.Width()) / factor - 0.5)));
            // Rounded averages of averages stray from the plain one by at
            // most a step each; pixels cut by the image's edge are left out.
            const QRect whole(0, 0, image.Width() / factor, image.Height() / factor);
            EXPECT_LE(LargestDifference(control, whole, [&](int x, int y) { return AreaAverage(image, x, y, factor); }),
                      factor == 2 ? 0 : 2)
                << "at 1/" << factor;
        }
    }
}

// Between the steps of the halved copies the painter scales smoothly: one
// colour stays that colour everywhere, where the pieces meet too.
TEST(ZoomedImageControl, OneColourStaysOneColourAtEveryZoom) {
    constexpr int width = kImagePieceSide * 3 + 11, height = kImagePieceSide + 5;
    TImageControl control;
    control.Picture().Bitmap().Assign(
        MakeBitmap(width, height, pf24bit, std::vector<TColor>(width * height, RGB(10, 120, 230))).get());
    for (const double zoom : kZoomSteps) {
        control.SetZoom(zoom);
        const QRect whole = control.rect().intersected(QRect(0, 0, 1600, 1200));
        EXPECT_LE(LargestDifference(control, whole, [](int, int) { return qRgb(10, 120, 230); }), 1) << zoom;
    }
}

// ---------------------------------------------------------------- the window

class ViewTest : public testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TMainWindow>(ui, dir.Path() + "/");
        form->FormCreate({});
    }
    void Show(const TBitmap& image) { form->SetImage(image, TMainWindow::TImageChange::Opened); }
    TImageControl& View() { return *form->imageView; }
    QAction* Key(const char* name) { return form->findChild<QAction*>(name); }
    std::string Status() { return form->findChild<QLabel*>("selectionStatus")->text().toStdString(); }
    bool StatusShown() { return !form->statusBar()->isHidden(); }
    // A press, a move and a release of the left button at control positions.
    void Drag(QPointF from, QPointF to) {
        const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, View().mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(&View(), &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }

    TempDir dir;
    TScriptedUI ui;
    std::unique_ptr<TMainWindow> form;
};

TEST_F(ViewTest, ZoomChangesTheViewOnlyAndTheSelectionStaysOnItsPixels) {
    Show(*RandomImage(40, 30, pf24bit, 3));
    const std::vector<TColor> pixels = PixelColours(form->CurrentBitmap());
    form->zoomInItem->trigger();
    EXPECT_EQ(View().Zoom(), 2);
    EXPECT_EQ(View().size(), QSize(80, 60));
    // Dragged up and to the left at 200 %, in image pixels.
    Drag({22, 30}, {6, 8});
    EXPECT_EQ(View().Selection(), QRect(3, 4, 8, 11));
    EXPECT_TRUE(StatusShown());
    EXPECT_EQ(Status(), "選択範囲 8×11（左上 3, 4）");
    for (int i = 0; i < 4; ++i)
        Key("zoomInKey")->trigger();
    EXPECT_EQ(View().Zoom(), 8);
    EXPECT_EQ(View().Selection(), QRect(3, 4, 8, 11));
    Key("actualSizeKey")->trigger();
    EXPECT_EQ(View().Zoom(), 1);
    EXPECT_EQ(View().size(), QSize(40, 30));
    for (int i = 0; i < 20; ++i)
        Key("zoomOutKey")->trigger();
    EXPECT_EQ(View().Zoom(), kMinZoom);
    EXPECT_FALSE(form->zoomOutItem->isEnabled());
    EXPECT_TRUE(form->zoomInItem->isEnabled());
    EXPECT_EQ(PixelColours(form->CurrentBitmap()), pixels);
    EXPECT_FALSE(form->HasUnsavedChanges()) << "zooming changed the image";
}

TEST_F(ViewTest, EscapeClearsTheSelectionAndHidesTheStatusBar) {
    Show(*RandomImage(40, 30, pf24bit, 3));
    EXPECT_FALSE(StatusShown());
    EXPECT_FALSE(form->cropItem->isEnabled());
    Drag({5, 5}, {15, 12});
    EXPECT_EQ(View().Selection(), QRect(5, 5, 10, 7));
    EXPECT_TRUE(form->cropItem->isEnabled());
    Key("clearSelectionKey")->trigger();
    EXPECT_TRUE(View().Selection().isEmpty());
    EXPECT_FALSE(StatusShown());
    EXPECT_FALSE(form->cropItem->isEnabled());
    // A click alone selects nothing, and drops a selection it lands outside.
    Drag({5, 5}, {15, 12});
    Drag({30, 20}, {30, 20});
    EXPECT_TRUE(View().Selection().isEmpty());
}

// The crop keeps a palette image's format and table, is one step of the
// history, and drops the selection with the old size.
TEST_F(ViewTest, CropThroughTheMenuIsUndoneAndRedone) {
    const auto original = RandomImage(37, 21, pf4bit, 5);
    TBitmap& image = *original;
    image.SetPalette({{1, 2, 3}, {200, 10, 10}, {10, 200, 10}, {10, 10, 200}, {250, 250, 250}});
    Show(image);
    const std::vector<uint8_t> whole = EncodeImage(form->CurrentBitmap(), TImageFormat::Bmp);
    View().SetSelection(QRect(5, 3, 17, 9));
    form->cropItem->trigger();
    const TBitmap& cropped = form->CurrentBitmap();
    ASSERT_EQ(cropped.Width(), 17);
    ASSERT_EQ(cropped.Height(), 9);
    EXPECT_EQ(cropped.PixelFormat(), pf4bit);
    EXPECT_EQ(cropped.Palette(), image.Palette());
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 17; ++x)
            ASSERT_EQ(cropped.Pixels(x, y), image.Pixels(5 + x, 3 + y)) << x << "," << y;
    EXPECT_TRUE(View().Selection().isEmpty());
    EXPECT_FALSE(StatusShown());
    EXPECT_EQ(View().size(), QSize(17, 9));
    const std::vector<uint8_t> afterCrop = EncodeImage(form->CurrentBitmap(), TImageFormat::Bmp);
    Key("undoKey")->trigger();
    EXPECT_EQ(EncodeImage(form->CurrentBitmap(), TImageFormat::Bmp), whole);
    Key("redoKey")->trigger();
    EXPECT_EQ(EncodeImage(form->CurrentBitmap(), TImageFormat::Bmp), afterCrop);
    // Without a selection the key does nothing.
    Key("cropKey")->trigger();
    EXPECT_EQ(EncodeImage(form->CurrentBitmap(), TImageFormat::Bmp), afterCrop);
}

TEST_F(ViewTest, AnEditOfTheSameSizeKeepsTheSelectionAnotherSizeDropsIt) {
    Show(*RandomImage(40, 30, pf24bit, 3));
    View().SetSelection(QRect(2, 2, 5, 5));
    form->InvertColoursCommand();
    EXPECT_EQ(View().Selection(), QRect(2, 2, 5, 5));
    ui.inputAnswers = {"2"};
    form->AddMarginTopCommand();
    EXPECT_TRUE(View().Selection().isEmpty());
}

TEST_F(ViewTest, CopyWithASelectionCopiesOnlyIt) {
    const auto original = RandomImage(30, 20, pf8bit, 9);
    const TBitmap& image = *original;
    Show(image);
    View().SetSelection(QRect(7, 4, 11, 6));
    form->CopyImageCommand();
    const QByteArray bmp = QGuiApplication::clipboard()->mimeData()->data("image/bmp");
    TBitmap copied;
    DecodeImageBytes(copied, reinterpret_cast<const uint8_t*>(bmp.constData()), static_cast<size_t>(bmp.size()),
                     TImageFormat::Bmp, {});
    ASSERT_EQ(copied.Width(), 11);
    ASSERT_EQ(copied.Height(), 6);
    EXPECT_EQ(copied.PixelFormat(), pf8bit);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 11; ++x)
            ASSERT_EQ(copied.Pixels(x, y), image.Pixels(7 + x, 4 + y));
    EXPECT_EQ(form->CurrentBitmap().Width(), 30) << "the copy changed the image";
    EXPECT_EQ(View().Selection(), QRect(7, 4, 11, 6));
}

// The option starts off and is remembered by the next window, in the
// user's settings (here a folder of the test's own).
TEST(ViewOption, GrowingTheWindowIsRememberedBetweenRuns) {
    TempDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.Path()));
    TScriptedUI ui;
    const auto checked = [&] {
        TMainWindow window(ui, dir.Path() + "/");
        return window.growWindowItem->isChecked();
    };
    EXPECT_FALSE(checked());
    {
        TMainWindow window(ui, dir.Path() + "/");
        window.growWindowItem->trigger();
    }
    EXPECT_TRUE(checked());
    {
        TMainWindow window(ui, dir.Path() + "/");
        window.growWindowItem->trigger();
    }
    EXPECT_FALSE(checked());
    EXPECT_TRUE(FileExists(dir.File("PELKO/PELKO.conf")));
}

}  // namespace
