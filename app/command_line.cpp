/*
 * Turns pelko's argument list into a TCommandLine. A first argument of "--", or one not starting
 * with "--" other than "-h", opens the window with those arguments. Otherwise ParseOptions reads
 * the capture options and answers repeats, conflicts and bad values with a UsageError line that
 * carries the message. CaptureRequestFor then maps a capture line to the backend's screen, target,
 * pointer and millisecond delay.
 */
#include "command_line.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "formats.h"

const char* const kCommandLineUsage =
    "usage: pelko [image]\n"
    "       pelko -- image\n"
    "       pelko --capture desktop|window|area|monitor[=N]|all [--delay S] [--pointer]\n"
    "             [-o FILE | -o - | --clipboard]\n"
    "\n"
    "Without options pelko opens its window, with the BMP or JPEG image given\n"
    "(after --, a name that starts with - is an image too).\n"
    "\n"
    "--capture takes a picture of the screen without showing the window:\n"
    "  desktop       the primary monitor\n"
    "  window        the active window (on Wayland the desktop lets you pick)\n"
    "  area          a rectangle dragged over the frozen screen: Shift for a\n"
    "                square, arrow keys move the corner a pixel, Enter or a\n"
    "                double-click takes it, Esc or a right-click cancels\n"
    "  monitor       the monitor under the pointer; monitor=N the Nth from the\n"
    "                left (counted from 1)\n"
    "  all           every monitor as one picture\n"
    "  --delay S     wait S seconds first (0 to 60, fractions allowed; default 0)\n"
    "  --pointer     draw the mouse pointer in (X11; on Wayland the desktop decides)\n"
    "  -o FILE       write FILE, in the format of its extension: .bmp, .jpg,\n"
    "                .jpeg, .png or .webp, as the window's saves write them\n"
    "                (JPEG as its best quality, PNG as its fastest, WebP\n"
    "                lossless)\n"
    "  -o -          write PNG to standard output\n"
    "  --clipboard   put the picture on the clipboard and stay until a program\n"
    "                (or a clipboard manager) has taken it\n"
    "Without -o or --clipboard the picture opens in the window.\n"
    "\n"
    "Exit status: 0 on success, 1 when the capture failed or was cancelled (the\n"
    "reason on standard error), 2 for a usage error.\n";

namespace {

// A capture is written in any format the table writes, but EPS: a screen
// shot turned to black and white is not what a file name asks for.
bool CapturedFileFormat(const std::string& path) {
    // EPS is refused even when the table can write it, so the test needs both the format and the
    // writable list.
    const TImageFormat format = FormatOfPath(path);
    const std::vector<TImageFormat> writable = WritableFormats();
    return format != TImageFormat::Eps && std::find(writable.begin(), writable.end(), format) != writable.end();
}

// ".bmp, .jpg, .jpeg, .png or .webp"
std::string CapturedFileExtensions() {
    std::vector<std::string> extensions;
    // Gathers every extension of each writable format but EPS, in the table's order, so a format
    // with several extensions adds them all.
    for (const TImageFormat format : WritableFormats())
        if (format != TImageFormat::Eps)
            for (const std::string& extension : FormatExtensions(format))
                extensions.push_back(extension);
    std::string list;
    for (size_t i = 0; i < extensions.size(); ++i)
        list += (i == 0 ? "" : i + 1 == extensions.size() ? " or " : ", ") + extensions[i];
    return list;
}

TCommandLine UsageError(const std::string& error) {
    TCommandLine line;
    line.kind = TCommandLineKind::UsageError;
    line.error = error;
    return line;
}

bool ParseWhat(const std::string& text, TCommandLine& line) {
    static const std::pair<const char*, TCaptureWhat> kNames[] = {{"desktop", TCaptureWhat::Desktop},
                                                                  {"window", TCaptureWhat::Window},
                                                                  {"area", TCaptureWhat::Area},
                                                                  {"monitor", TCaptureWhat::Monitor},
                                                                  {"all", TCaptureWhat::All}};
    // Plain names must match whole; plain "monitor" leaves monitorNumber at 0, which
    // CaptureRequestFor turns into the monitor under the pointer.
    for (const auto& [name, what] : kNames)
        if (text == name) {
            line.what = what;
            return true;
        }
    const std::string numbered = "monitor=";
    if (text.compare(0, numbered.size(), numbered) != 0) return false;
    const std::string digits = text.substr(numbered.size());
    // At most four digits keeps std::stoi far from overflow: the largest number accepted is 9999.
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    line.what = TCaptureWhat::Monitor;
    line.monitorNumber = std::stoi(digits);
    // monitor=0 fails here even though line has already been changed; the caller then returns a
    // fresh UsageError line, so the change is dropped.
    return line.monitorNumber >= 1;
}

bool ParseDelay(const std::string& text, double& seconds) {
    // Only digits and dots pass, so signs, exponents, spaces, inf and nan are refused before
    // strtod sees them.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    // strtod must use the whole text: "1.2.3" stops at the second dot and "." converts nothing, so
    // both fail; "60" passes and "60.5" exceeds kLongestCommandLineDelay.
    return *end == '\0' && std::isfinite(seconds) && seconds >= 0 && seconds <= kLongestCommandLineDelay;
}

TCommandLine ParseOptions(const std::vector<std::string>& arguments) {
    TCommandLine line;
    bool capture = false, output = false, delay = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // Takes the next argument as this option's value and moves i past it, so the value is
        // never read as an option; false when the option is last.
        const auto value = [&](std::string& into) {
            if (i + 1 >= arguments.size()) return false;
            into = arguments[++i];
            return true;
        };
        std::string given;
        // Help wins over anything after it, but an error in an earlier option has already
        // returned.
        if (option == "--help" || option == "-h") {
            line.kind = TCommandLineKind::Help;
            return line;
        } else if (option == "--capture") {
            if (capture) return UsageError("--capture given twice");
            if (!value(given) || !ParseWhat(given, line))
                return UsageError("--capture takes desktop, window, area, monitor, monitor=N or all");
            capture = true;
        } else if (option == "--delay") {
            if (delay) return UsageError("--delay given twice");
            if (!value(given) || !ParseDelay(given, line.delaySeconds))
                return UsageError("--delay takes seconds from 0 to 60");
            delay = true;
        } else if (option == "--pointer") {
            line.includePointer = true;
        } else if (option == "-o" || option == "--output") {
            // One flag serves both -o and --clipboard, so any second output choice is refused, in
            // either order.
            if (output) return UsageError("more than one of -o and --clipboard");
            if (!value(given) || given.empty())
                return UsageError(option + " takes a file name, or - for standard output");
            output = true;
            if (given == "-") {
                line.output = TCaptureOutput::StandardOutput;
            } else {
                if (!CapturedFileFormat(given))
                    return UsageError(given + ": the name must end in " + CapturedFileExtensions());
                line.output = TCaptureOutput::File;
                line.file = given;
            }
        } else if (option == "--clipboard") {
            if (output) return UsageError("more than one of -o and --clipboard");
            output = true;
            line.output = TCaptureOutput::Clipboard;
        } else {
            return UsageError("unknown option " + option + " (an image whose name starts with - goes after --)");
        }
    }
    // Checked after the loop, so --capture may come anywhere; options without it, such as
    // --pointer alone, are an error.
    if (!capture) return UsageError("--delay, --pointer, -o and --clipboard go with --capture");
    line.kind = TCommandLineKind::Capture;
    return line;
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    TCommandLine line;
    if (arguments.empty()) return line;
    const std::string& first = arguments.front();
    if (first == "--") {
        // Everything after "--" goes to the window, even names starting with "-".
        line.windowArguments.assign(arguments.begin() + 1, arguments.end());
        line.afterDoubleDash = true;
        return line;
    }
    // Only a first argument starting with "--", or "-h", selects pelko's options; with "-o file"
    // first, the whole list goes to the window, Qt's options included.
    if (first.compare(0, 2, "--") == 0 || first == "-h") return ParseOptions(arguments);
    // As ever: the first argument is the image; the rest are not looked at.
    line.windowArguments = arguments;
    return line;
}

TCaptureRequest CaptureRequestFor(const TCommandLine& line) {
    // Only Window aims at the active window. The delay is rounded to milliseconds, so 1.5 s gives
    // 1500 ms and 0.0004 s gives 0.
    TCaptureRequest request{
        .target = line.what == TCaptureWhat::Window ? TCaptureTarget::ActiveWindow : TCaptureTarget::Desktop,
        .includePointer = line.includePointer,
        .delay = std::chrono::milliseconds(std::lround(line.delaySeconds * 1000))};
    switch (line.what) {
        case TCaptureWhat::Desktop:
        case TCaptureWhat::Window:
            request.screen = TScreenChoice::Primary;
            break;
        case TCaptureWhat::Area:
        case TCaptureWhat::All:
            // Area asks for all screens, as All does; the rectangle is picked from that picture
            // afterwards.
            request.screen = TScreenChoice::All;
            break;
        case TCaptureWhat::Monitor:
            // ParseWhat stores only numbers from 1 up, so 0 here always means plain "monitor".
            request.screen = line.monitorNumber > 0 ? TScreenChoice::Numbered : TScreenChoice::UnderPointer;
            request.monitorNumber = line.monitorNumber;
            break;
    }
    return request;
}
