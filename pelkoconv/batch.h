// Converting a batch of files, on several threads.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "options.h"

// Where the converted file of input goes: input with the target's extension
// (the side-file rule), in outDir when one is given.
std::string OutputPath(const std::string& input, const TConvertOptions& options);

// What a failure says of a file that holds no picture.
inline constexpr const char* kNoPictureMessage = "no picture";

// Reads input, applies the edits and writes the output; raises the codec's
// or the file layer's exception on failure, and EInvalidGraphic with
// kNoPictureMessage for an input without a picture, writing nothing.
void ConvertFile(const std::string& input, const TConvertOptions& options);

// Runs pelkoconv: returns the exit status. Failures go to err as
// "path: message" with control characters escaped; progress goes to err only
// when it is a terminal.
int RunPelkoconv(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool errIsTerminal);
