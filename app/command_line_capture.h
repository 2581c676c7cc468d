// A capture asked for on the command line, taken without showing the window
// (an area shows only the frozen screen to drag over), then written to a
// file or standard output, offered on the clipboard, or opened in the window.
#pragma once

#include "command_line.h"
#include "pixel_limit.h"

// Runs the capture and returns the exit status: 0 done, 1 failed or
// cancelled (the reason on standard error). A picture the desktop hands over
// as a file is read under `limits`. Qt is started only where the
// capture or its output needs it; argc and argv are Qt's to read then.
int RunCommandLineCapture(const TCommandLine& line, const TReadLimits& limits, int& argc, char** argv);
