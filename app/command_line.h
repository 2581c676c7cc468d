// pelko's command line: an image to open in the window, or a capture taken
// without the window, for a shortcut or a script.
//
//   pelko [image]            the image opens in the window (BMP or JPEG)
//   pelko -- image           the same, for a name that looks like an option
//   pelko --capture WHAT [--delay S] [--pointer] [-o FILE | -o - | --clipboard]
//   pelko --help
//
// Options are pelko's when the first argument starts with "--"; any other
// first argument is the image, and Qt's own options (-platform ...) may come
// before it as ever.
#pragma once

#include <string>
#include <vector>

#include "capture_backend.h"

enum class TCommandLineKind { OpenWindow, Capture, Help, UsageError };
enum class TCaptureWhat { Desktop, Window, Area, Monitor, All };
enum class TCaptureOutput {
    Window,          // the capture opens in the window
    File,            // written to a file, the format by its extension
    StandardOutput,  // PNG on standard output
    Clipboard,       // offered on the clipboard until a program has taken it
};

struct TCommandLine {
    TCommandLineKind kind = TCommandLineKind::OpenWindow;
    // OpenWindow: what the window's start-up gets (the image first); after
    // "--" Qt is given no options at all.
    std::vector<std::string> windowArguments;
    bool afterDoubleDash = false;

    // Capture.
    TCaptureWhat what = TCaptureWhat::Desktop;
    int monitorNumber = 0;  // monitor=N; 0: the one under the pointer
    double delaySeconds = 0;
    bool includePointer = false;
    TCaptureOutput output = TCaptureOutput::Window;
    std::string file;

    std::string error;  // UsageError: what is wrong
};

TCommandLine ParseCommandLine(const std::vector<std::string>& arguments);
// The request a capture command makes.
TCaptureRequest CaptureRequestFor(const TCommandLine& line);

extern const char* const kCommandLineUsage;
inline constexpr double kLongestCommandLineDelay = 60;
