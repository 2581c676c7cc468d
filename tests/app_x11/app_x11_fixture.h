// A private X server with openbox for each test, pelko's home folders in the
// test's own folder, and checks of what the screen shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>

#include "bitmap.h"
#include "pattern.h"
#include "pelko_driver.h"
#include "reference_png.h"
#include "stream.h"
#include "test_support.h"
#include "x_session.h"

inline constexpr uint32_t kClientGrey = 0x808080;
inline constexpr const char* kBaseCaption = "PELKO(Version1.9)";

class AppX11Test : public testing::Test {
protected:
    void SetUp() override {
        UsePrivateHomeFolders(dir.Path());
        session = std::make_unique<TXSession>(800, 600);
        probe = std::make_unique<TXProbe>(session->Display());
    }
    void TearDown() override {
        pelko.reset();
        probe.reset();
        if (HasFailure() && session) {
            std::cerr << session->Log();
            for (const char* log : {"pelko.log", "clients.log", "drag_source.log", "reference.log"}) {
                const std::vector<uint8_t> text =
                    FileExists(session->File(log)) ? ReadBytes(session->File(log)) : std::vector<uint8_t>{};
                if (!text.empty()) std::cerr << log << ":\n" << std::string(text.begin(), text.end());
            }
        }
        session.reset();
    }

    TPelko& StartPelko(const std::vector<std::string>& arguments = {}) {
        pelko = std::make_unique<TPelko>(*session, *probe, PELKO_PROGRAM, arguments);
        return *pelko;
    }

    uint32_t ActiveWindow() { return probe->RootWindowProperty("_NET_ACTIVE_WINDOW"); }

    // A BMP in the test's folder showing the pattern of `seed`.
    std::string WritePatternBmp(const std::string& name, int width, int height, int seed) {
        SaveBmpOf(dir.File(name), width, height, [seed](int x, int y) { return PatternColour(x, y, seed); });
        return dir.File(name);
    }

    TempDir dir;
    std::unique_ptr<TXSession> session;
    std::unique_ptr<TXProbe> probe;
    std::unique_ptr<TPelko> pelko;
};

using TPixelSource = std::function<uint32_t(int x, int y)>;  // 0xRRGGBB

inline uint32_t Rgb(TColor colour) {
    return uint32_t{GetRValue(colour)} << 16 | uint32_t{GetGValue(colour)} << 8 | GetBValue(colour);
}

// The screen shows an image of the given size with its top-left corner at
// (left, top), every pixel as expected, and the grey client area right of it
// and below it: drawn at its natural size, neither cut nor stretched.
inline testing::AssertionResult ShowsImage(const TScreenshot& shot, const TRect& area, int width, int height,
                                           const TPixelSource& expected) {
    if (width > area.Width() || height > area.Height())
        return testing::AssertionFailure() << "image larger than the area";
    int wrong = 0;
    std::ostringstream first;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t seen = shot.Rgb(area.Left + x, area.Top + y), wanted = expected(x, y);
            if (seen != wanted && wrong++ == 0)
                first << " first at " << x << "," << y << ": " << std::hex << seen << " instead of " << wanted;
        }
    if (wrong) return testing::AssertionFailure() << wrong << " pixels differ;" << first.str();
    if (width < area.Width())
        for (int y = 0; y < height; ++y)
            if (shot.Rgb(area.Left + width, area.Top + y) != kClientGrey)
                return testing::AssertionFailure() << "not grey right of the image at row " << y;
    if (height < area.Height())
        for (int x = 0; x < width; ++x)
            if (shot.Rgb(area.Left + x, area.Top + height) != kClientGrey)
                return testing::AssertionFailure() << "not grey below the image at column " << x;
    return testing::AssertionSuccess();
}

// The pixels of a screen region, as a pixel source.
inline TPixelSource ScreenRegion(const TScreenshot& shot, const TRect& region) {
    return [&shot, region](int x, int y) { return shot.Rgb(region.Left + x, region.Top + y); };
}

// Takes screenshots until one shows the image as ShowsImage checks it, with
// the expected pixels taken from that screenshot; returns the last one.
inline TScreenshot WaitUntilShown(TXSession& session, const TRect& area, int width, int height,
                                  const std::function<TPixelSource(const TScreenshot&)>& expected) {
    TScreenshot shot;
    testing::AssertionResult shown = testing::AssertionFailure();
    WaitUntil(
        [&] {
            shot = TakeScreenshot(session);
            shown = ShowsImage(shot, area, width, height, expected(shot));
            return bool(shown);
        },
        kPatience);
    EXPECT_TRUE(shown);
    return shot;
}

// Counts the pixels that differ from the expected ones.
inline int Differences(int width, int height, const TPixelSource& seen, const TPixelSource& expected) {
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            wrong += seen(x, y) != expected(x, y);
    return wrong;
}

inline TPixelSource PixelsOf(const ReferenceImage& image) {
    return
        [&image](int x, int y) { return uint32_t{image.R(x, y)} << 16 | uint32_t{image.G(x, y)} << 8 | image.B(x, y); };
}

inline TPixelSource PixelsOf(const TBitmap& image) {
    return [&image](int x, int y) { return Rgb(image.Pixels(x, y)); };
}

// What pelko holds, as its copy puts it on the clipboard (image/bmp), read
// by our BMP reader; the copy itself is held against libpng's decoding of
// image/png and against known images in the clipboard test.
inline std::unique_ptr<TBitmap> CopiedImage(TXSession& session, TPelko& pelko) {
    pelko.ChooseMenuItem(1, 10);  // 編集 → コピー
    if (!WaitUntil([] { return ClipboardOffers("image/bmp"); }, kPatience))
        throw std::runtime_error("pelko's copy never reached the clipboard");
    const std::string bmp = ClipboardData(session, "image/bmp");
    auto image = std::make_unique<TBitmap>();
    TMemoryStream stream(std::vector<uint8_t>(bmp.begin(), bmp.end()));
    image->LoadFromStream(stream);
    return image;
}
