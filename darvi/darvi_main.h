// The darvi console program: darvi [--max-pixels=N] input [output].
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// The first argument that sets the pixel limit of the read ("--max-pixels=N"),
// as pelko gives it; without it darvi takes the limit from the environment.
inline constexpr std::string_view kMaxPixelsOption = "--max-pixels=";

// The output path for one argument: the input with its extension made ".eps".
std::string DefaultEpsPath(const std::string& input);

// Runs darvi with its arguments (program name not included), writing the
// usage text or the error report to out and warnings to err. Returns the
// exit status.
int RunDarvi(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
