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
// ... of a file whose output would be the file itself.
inline constexpr const char* kReplacesInputMessage = "would replace the input; use --in-place";
// ... of a file whose output an earlier input of the batch has; the earlier
// input's path, or "list entry N", follows.
inline constexpr const char* kSameOutputMessage = "same output as ";

// Reads input, applies the edits and writes the output; raises the codec's
// or the file layer's exception on failure, and EInvalidGraphic with
// kNoPictureMessage for an input without a picture, writing nothing.
void ConvertFile(const std::string& input, const TConvertOptions& options);

// Runs pelkoconv: returns the exit status. Failures go to err as
// "path: message" with control characters escaped; progress goes to err only
// when it is a terminal. An input is refused, unread, when its output is the
// input itself (unless options.inPlace) or the output of an earlier input.
int RunPelkoconv(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool errIsTerminal);
