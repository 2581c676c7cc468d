// Converting a batch of files, on several threads.
#pragma once

#include <exception>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "options.h"

// Where the converted file of input goes: input with the target's extension
// (the side-file rule), in outDir when one is given.
std::string OutputPath(const std::string& input, const TConvertOptions& options);

// A file that is not converted, and why: its format is not one pelkoconv
// reads, or it holds no picture.
class TRefusedInput : public std::exception {
public:
    explicit TRefusedInput(std::string reason) : reason_(std::move(reason)) {}
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    std::string reason_;
};

// Reads input under the limits, applies the edits and writes the output;
// raises the codec's or the file layer's exception on failure, and
// TRefusedInput for an input it does not convert, writing nothing.
void ConvertFile(const std::string& input, const TConvertOptions& options, const TReadLimits& limits);

// Runs pelkoconv: returns the exit status. Failures go to err as
// "path: message" with control characters escaped; progress goes to err only
// when it is a terminal. An input is refused, unread, when its output is the
// input itself (unless options.inPlace) or the output of an earlier input.
int RunPelkoconv(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool errIsTerminal);
