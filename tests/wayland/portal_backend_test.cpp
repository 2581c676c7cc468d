// The portal backend against a stand-in portal on a private session bus:
// what it asks for, what it makes of the answers, which files it removes.
#include "portal_backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "bitmap.h"
#include "exceptions.h"
#include "pattern.h"
#include "reference_png.h"
#include "wayland_session.h"
#include "win_shot.h"

namespace {

using namespace std::chrono_literals;

// Timeouts short enough for a test that waits for one to pass.
constexpr TPortalTimeouts kShort{300ms, 300ms};
constexpr TPortalTimeouts kLong{30s, 30s};

class PortalBackendTest : public testing::Test {
protected:
    void StartSession(TPortal portal, std::vector<std::string> answers = {}) {
        TWaylandSessionOptions options;
        options.desktop = false;
        options.portal = portal;
        options.standInProgram = PORTAL_STAND_IN;
        options.standInAnswers = std::move(answers);
        session = std::make_unique<TWaylandSession>(options);
    }
    void TearDown() override {
        if (HasFailure() && session) std::cerr << session->Log();
    }

    // A PNG written by libpng whose pixels follow the pattern of `seed`.
    std::string Picture(const std::string& name, int width, int height, int seed) {
        std::vector<TColor> colours;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t rgb = PatternColour(x, y, seed);
                colours.push_back(RGB(rgb >> 16, rgb >> 8 & 0xFF, rgb & 0xFF));
            }
        const std::string path = dir.File(name);
        WriteBytes(path, EncodePngWithLibpng(*MakeBitmap(width, height, pf24bit, colours)));
        return path;
    }

    // What the stand-in was asked, one "interactive=..." line a request.
    std::string Requests() const {
        const std::string path = session->File("stand_in_requests.txt");
        if (!FileExists(path)) return "";
        const std::vector<uint8_t> text = ReadBytes(path);
        return {text.begin(), text.end()};
    }

    TempDir dir;  // under TMPDIR: a temporary folder
    std::unique_ptr<TWaylandSession> session;
};

TColor CapturedColour(const TCapturedImage& image, int x, int y) {
    const uint8_t* p = image.bgrx.data() + (static_cast<size_t>(y) * image.width + x) * 4;
    return RGB(p[2], p[1], p[0]);
}

testing::AssertionResult ShowsPattern(const std::optional<TCapturedImage>& image, int width, int height, int seed) {
    if (!image) return testing::AssertionFailure() << "no image";
    if (image->width != width || image->height != height)
        return testing::AssertionFailure() << "size " << image->width << "x" << image->height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t rgb = PatternColour(x, y, seed);
            const uint8_t* p = image->bgrx.data() + (static_cast<size_t>(y) * width + x) * 4;
            if (CapturedColour(*image, x, y) != RGB(rgb >> 16, rgb >> 8 & 0xFF, rgb & 0xFF) || p[3] != 0)
                return testing::AssertionFailure() << "pixel " << x << "," << y;
        }
    return testing::AssertionSuccess();
}

constexpr TCaptureRequest kWindow{.target = TCaptureTarget::ActiveWindow};
constexpr TCaptureRequest kDesktop{.target = TCaptureTarget::Desktop};

// The message of the error a capture ends with; empty when it succeeds.
std::string CaptureError(TWinShot& shot, const TCaptureRequest& request) {
    try {
        shot.Capture(request);
    } catch (const EOSError& e) {
        return e.Message();
    }
    return "";
}

TEST_F(PortalBackendTest, DesktopIsTheDesktopsPictureAndItsFileGoes) {
    const std::string picture = dir.File("screen.png");
    StartSession(TPortal::StandIn, {"made:" + Picture("source.png", 64, 48, 1) + ">" + picture});
    TWinShot shot(std::make_unique<TPortalBackend>(kLong));
    EXPECT_TRUE(shot.DesktopChoosesWindow());
    EXPECT_FALSE(shot.IsForeground(1));

    // The answer comes on the backend's own thread, never on the caller's.
    std::promise<std::thread::id> answeredOn;
    std::promise<TCaptureOutcome> outcome;
    shot.BeginCapture(kDesktop, [&](TCaptureOutcome o) {
        answeredOn.set_value(std::this_thread::get_id());
        outcome.set_value(std::move(o));
    });
    TCaptureOutcome got = outcome.get_future().get();
    EXPECT_NE(answeredOn.get_future().get(), std::this_thread::get_id());
    ASSERT_FALSE(got.error);
    EXPECT_TRUE(ShowsPattern(got.image, 64, 48, 1));
    EXPECT_EQ(Requests(), "interactive=false\n");
    EXPECT_FALSE(FileExists(picture)) << "the portal's file is left behind";
}

TEST_F(PortalBackendTest, ActiveWindowIsPickedOrTheScreenWhereTheDesktopCannotPick) {
    const std::string picked = Picture("picked.png", 30, 20, 2), screen = Picture("screen.png", 50, 40, 3);
    StartSession(TPortal::StandIn, {"file:" + picked, "refuse", "file:" + screen});
    TWinShot shot(std::make_unique<TPortalBackend>(kLong));
    EXPECT_TRUE(ShowsPattern(shot.Capture(kWindow), 30, 20, 2));
    EXPECT_EQ(Requests(), "interactive=true\n");
    // A desktop without a picker fails the interactive request: the whole
    // screen is asked for instead.
    EXPECT_TRUE(ShowsPattern(shot.Capture(kWindow), 50, 40, 3));
    EXPECT_EQ(Requests(), "interactive=true\ninteractive=true\ninteractive=false\n");
}

TEST_F(PortalBackendTest, RefusalCancelTimeoutAndUnreadablePicturesGiveTheirMessages) {
    const std::string gif = dir.File("source.gif"), broken = dir.File("broken.png");
    WriteBytes(gif, {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0});
    const std::string missing = dir.File("missing.png");
    StartSession(TPortal::StandIn, {"cancel", "cancel", "refuse", "silent", "uri:https://example.org/screen.png",
                                    "file:" + missing, "made:" + gif + ">" + broken});
    const std::string unreadable = "画面を取り込めません。ポータルが渡した画像 ";
    const struct {
        const char* name;
        bool activeWindow;
        std::string message;  // the whole message, or with `prefix` its start
        bool prefix = false;
    } cases[] = {
        {"cancelled by the user: no second try", true, capture_msg::PortalCancelled},
        {"cancelled with no dialog shown: the desktop could not", false, capture_msg::PortalCouldNotTake},
        {"refused", false, capture_msg::PortalRefused},
        {"no answer", false, FormatMessage(capture_msg::PortalTimedOut, {"0.3"})},
        {"not a local file", false, unreadable + "https://example.org/screen.png を読み込めません: ", true},
        {"no such file", false, unreadable + missing + " を読み込めません: ", true},
        {"not a PNG", false, unreadable + broken + " を読み込めません: ", true},
    };
    TWinShot shot(std::make_unique<TPortalBackend>(kShort));
    for (const auto& c : cases) {
        const std::string message = CaptureError(shot, c.activeWindow ? kWindow : kDesktop);
        if (c.prefix)
            EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.name << ": " << message;
        else
            EXPECT_EQ(message, c.message) << c.name;
    }
    std::string asked = "interactive=true\n";
    for (int i = 1; i < 7; ++i)
        asked += "interactive=false\n";
    EXPECT_EQ(Requests(), asked);
    EXPECT_FALSE(FileExists(broken)) << "an unreadable picture is left behind";
}

// What the user answered when the desktop asked whether this program may
// take pictures without a dialog, as the permission store keeps it: until a
// "yes" such a request may wait for the user as long as a picked one; after
// a "no" its refusal says so, and the answer can be forgotten.
TEST_F(PortalBackendTest, ScreenshotPermissionSetsTheWaitAndExplainsTheRefusal) {
    constexpr TPortalTimeouts kTimeouts{300ms, 700ms};
    const std::string screenWait = FormatMessage(capture_msg::PortalTimedOut, {"0.3"});
    const std::string pickedWait = FormatMessage(capture_msg::PortalTimedOut, {"0.7"});
    const struct {
        const char* permission;       // "": no permission store
        std::string silent, refused;  // the messages of a request without an answer, and of one refused
    } cases[] = {
        {"", pickedWait, capture_msg::PortalRefused},
        {"yes", screenWait, capture_msg::PortalRefused},
        {"no", pickedWait, capture_msg::ScreenshotPermissionOff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.permission);
        std::vector<std::string> answers = {"silent", "refuse"};
        if (*c.permission) answers.insert(answers.begin(), {"--permission", c.permission});
        StartSession(TPortal::StandIn, answers);
        TWinShot shot(std::make_unique<TPortalBackend>(kTimeouts));
        EXPECT_EQ(CaptureError(shot, kDesktop), c.silent);
        EXPECT_EQ(CaptureError(shot, kDesktop), c.refused);
    }
    // The "no" forgotten: the store holds no answer, and a refusal is only
    // that.
    AskScreenshotPermissionAgain();
    EXPECT_EQ(Requests(), "interactive=false\ninteractive=false\ndelete-permission=screenshot/screenshot/\n");
    TWinShot shot(std::make_unique<TPortalBackend>(kTimeouts));
    EXPECT_EQ(CaptureError(shot, kDesktop), capture_msg::PortalRefused);
}

TEST_F(PortalBackendTest, NoPortalOrOneWithoutScreenshotsIsSaidSo) {
    StartSession(TPortal::None);
    TWinShot shot(std::make_unique<TPortalBackend>(kLong));
    EXPECT_EQ(CaptureError(shot, kDesktop), capture_msg::NoPortal);
    // Something owns the portal's name but offers no screenshots.
    session->Start({PORTAL_STAND_IN, "--log", dir.File("requests.txt"), "no-interface"}, "stand_in.log");
    ASSERT_TRUE(WaitUntil([&] { return CaptureError(shot, kDesktop) != capture_msg::NoPortal; }));
    EXPECT_EQ(CaptureError(shot, kDesktop), capture_msg::PortalLacksScreenshot);
}

TEST_F(PortalBackendTest, ARequestStillWaitingIsWithdrawnWithTheBackend) {
    StartSession(TPortal::StandIn, {"silent"});
    auto backend = std::make_unique<TPortalBackend>(TPortalTimeouts{60s, 60s});
    std::atomic<bool> answered = false;
    backend->Capture({}, [&](TCaptureOutcome) { answered = true; });
    ASSERT_TRUE(WaitUntil([&] { return Requests() == "interactive=false\n"; }));
    const auto before = std::chrono::steady_clock::now();
    backend.reset();
    // Well before the request's own timeout of a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
    EXPECT_FALSE(answered);
}

// A fresh folder in the working folder (the build tree), outside every
// temporary folder; removed at the end.
class FolderHere {
public:
    FolderHere() {
        std::string pattern = (std::filesystem::current_path() / "portal-files-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~FolderHere() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    FolderHere(const FolderHere&) = delete;
    FolderHere& operator=(const FolderHere&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void SetModified(const std::string& path, std::chrono::seconds fromNow) {
    timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + fromNow.count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The user's own screenshot in the pictures folder stays, also with the
// temporary folder in the home folder; only a file the desktop made for the
// request goes, wherever it lies, and none while the user keeps them.
TEST_F(PortalBackendTest, OnlyAFileMadeForTheRequestIsRemoved) {
    TempDir home;
    FolderHere outside;
    std::filesystem::create_directory(home.File("Pictures"));
    const std::string kept = home.File("Pictures/Screenshot.png");
    std::filesystem::copy_file(Picture("kept.png", 20, 10, 4), kept);
    SetModified(kept, -1h);  // taken an hour ago
    const std::vector<uint8_t> keptBytes = ReadBytes(kept);
    const std::string source = Picture("source.png", 30, 20, 5);
    const struct Case {
        const char* what;
        std::string answer;
        std::vector<std::string> stay, go;  // the files after the capture
        bool keepAsked = false;
        bool keepInRequest = false;
    } cases[] = {
        {"the pictures folder's screenshot", "file:" + kept, {kept}, {}},
        {"made in the temporary folder", "made:" + source + ">" + home.File("made.png"), {}, {home.File("made.png")}},
        {"made elsewhere", "made:" + source + ">" + outside.File("made.png"), {}, {outside.File("made.png")}},
        {"made, kept by the user's wish",
         "made:" + source + ">" + home.File("wish.png"),
         {home.File("wish.png")},
         {},
         true},
        {"made, kept by the window's setting",
         "made:" + source + ">" + home.File("setting.png"),
         {home.File("setting.png")},
         {},
         false,
         true},
        {"made with two links",
         "made-linked:" + source + ">" + home.File("linked.png"),
         {home.File("linked.png"), home.File("linked.png.link")},
         {}},
        {"made behind a symbolic link",
         "made-symlink:" + source + ">" + home.File("symlink.png"),
         {home.File("symlink.png"), home.File("symlink.png.real")},
         {}},
    };
    std::vector<std::string> answers;
    for (const Case& c : cases)
        answers.push_back(c.answer);
    StartSession(TPortal::StandIn, answers);
    const ScopedEnvironment homeFolder("HOME", home.Path().c_str()), temporary("TMPDIR", home.Path().c_str());
    TWinShot shot(std::make_unique<TPortalBackend>(kLong));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ScopedEnvironment> keep;
        if (c.keepAsked) keep.emplace("PELKO_KEEP_PORTAL_FILES", "1");
        TCaptureRequest request = kDesktop;
        request.keepDesktopPicture = c.keepInRequest;
        const std::optional<TCapturedImage> image = shot.Capture(request);
        EXPECT_TRUE(c.answer == "file:" + kept ? ShowsPattern(image, 20, 10, 4) : ShowsPattern(image, 30, 20, 5));
        for (const std::string& file : c.stay)
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file))) << file << " was removed";
        for (const std::string& file : c.go)
            EXPECT_FALSE(FileExists(file)) << file << " is left behind";
    }
    EXPECT_EQ(ReadBytes(kept), keptBytes);
}

// A picture with transparency, as KWin gives a window with its shadow:
// RGBA written by libpng, fully transparent (and coloured) rows and columns
// around a part whose alpha runs through every value.
std::vector<uint8_t> TranslucentRgba(int width, int height) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            const uint32_t rgb = PatternColour(x, y, 6);
            p[0] = static_cast<uint8_t>(rgb >> 16);
            p[1] = static_cast<uint8_t>(rgb >> 8);
            p[2] = static_cast<uint8_t>(rgb);
            const bool margin = x < 5 || y < 3 || x >= width - 2 || y >= height - 4;
            p[3] = margin ? 0 : static_cast<uint8_t>((x * 7 + y * 13) % 256);
        }
    return rgba;
}

void WriteRgbaPng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) << image.message;
}

// The transparent margin goes and the rest lies over white, as ImageMagick
// crops a picture to its visible part and removes its alpha over white;
// for 8-bit and 16-bit RGBA, grey with alpha and a palette with
// transparency, as desktops may write them.
TEST(PortalPicture, TransparencyIsCutAroundAndLaidOverWhite) {
    TempDir dir;
    constexpr int kWidth = 61, kHeight = 47;
    const std::string rgba = dir.File("rgba.png");
    WriteRgbaPng(rgba, kWidth, kHeight, TranslucentRgba(kWidth, kHeight));
    const struct {
        const char* name;
        std::vector<std::string> convert;  // ImageMagick's arguments between input and output
    } cases[] = {
        {"RGBA, 8 bits", {}},
        {"RGBA, 16 bits", {"-depth", "16", "-define", "png:format=png64"}},
        {"grey with alpha", {"-colorspace", "gray", "-define", "png:color-type=4"}},
        {"palette with transparency", {"-define", "png:format=png8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string picture = dir.File("picture.png"), flat = dir.File("flat.png");
        std::vector<std::string> convert = {"convert", rgba};
        convert.insert(convert.end(), c.convert.begin(), c.convert.end());
        convert.push_back(picture);
        ASSERT_EQ(RunCommand(convert).exitCode, 0);
        const std::string visible =
            RunCommand({"convert", picture, "-alpha", "extract", "-format", "%@", "info:"}).output;
        ASSERT_EQ(RunCommand({"convert", picture, "-crop", visible, "+repage", "-background", "white", "-alpha",
                              "remove", "-alpha", "off", "PNG24:" + flat})
                      .exitCode,
                  0);
        const ReferenceImage expected = DecodePngReferenceFile(flat);
        EXPECT_LT(expected.width, kWidth) << "no transparent margin";
        const TCapturedImage image = ReadPortalPicture(picture, {});
        ASSERT_EQ(image.width, expected.width);
        ASSERT_EQ(image.height, expected.height);
        int worst = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const TColor c = CapturedColour(image, x, y);
                worst =
                    std::max({worst, std::abs(GetRValue(c) - expected.R(x, y)),
                              std::abs(GetGValue(c) - expected.G(x, y)), std::abs(GetBValue(c) - expected.B(x, y))});
            }
        EXPECT_LE(worst, 1) << "ImageMagick's rounding apart";
    }
    // Nothing visible at all: the whole picture, white.
    const std::string clear = dir.File("clear.png");
    WriteRgbaPng(clear, 9, 4, std::vector<uint8_t>(9 * 4 * 4, 0));
    const TCapturedImage image = ReadPortalPicture(clear, {});
    ASSERT_EQ(image.width, 9);
    ASSERT_EQ(image.height, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(CapturedColour(image, x, y), clWhite);
}

// The rule on its own, file by file, for a request sent just before.
TEST(PortalPictureFiles, RemovedOnlyWhenMadeForTheRequest) {
    TempDir dir;
    const std::string before = dir.File("before.png"), rewritten = dir.File("rewritten.png");
    WriteBytes(before, {1});
    WriteBytes(rewritten, {1});
    std::this_thread::sleep_for(50ms);  // a few ticks of the file systems' clock
    const timespec sent = PortalRequestTime();
    const std::string made = dir.File("made.png"), future = dir.File("future.png"), linked = dir.File("linked.png");
    const std::string link = dir.File("link.png"), folder = dir.File("folder.png"), foreign = dir.File("foreign.png");
    for (const std::string& file : {made, future, linked, foreign})
        WriteBytes(file, {1});
    WriteBytes(rewritten, {2});
    SetModified(before, -1h);
    SetModified(future, 1h);
    ASSERT_EQ(::link(linked.c_str(), dir.File("linked-too.png").c_str()), 0);
    ASSERT_EQ(::symlink(made.c_str(), link.c_str()), 0);
    std::filesystem::create_directory(folder);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(foreign.c_str(), kNobody, kNobody), 0);
    }
    struct statx birth {};
    ASSERT_EQ(::statx(AT_FDCWD, rewritten.c_str(), 0, STATX_BTIME, &birth), 0);
    const struct {
        std::string file;
        bool removed;
        bool check = true;
    } cases[] = {
        {before, false},
        // Made before the request, written during it: only a birth time tells.
        {rewritten, false, (birth.stx_mask & STATX_BTIME) != 0},
        {future, false},
        {linked, false},
        {link, false},
        {folder, false},
        {foreign, false, root},
        {made, true},
    };
    {
        const ScopedEnvironment keep("PELKO_KEEP_PORTAL_FILES", "1");
        RemovePortalPicture(made, sent);
        EXPECT_TRUE(FileExists(made)) << "removed although the user keeps the files";
    }
    const ScopedEnvironment keep("PELKO_KEEP_PORTAL_FILES", "0");
    for (const auto& c : cases) {
        if (!c.check) continue;
        RemovePortalPicture(c.file, sent);
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(c.file)), !c.removed) << c.file;
    }
    EXPECT_TRUE(FileExists(dir.File("linked-too.png")));
}

}  // namespace
