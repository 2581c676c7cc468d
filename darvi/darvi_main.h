// The darvi console program: darvi input [output].
#pragma once

#include <ostream>
#include <string>
#include <vector>

// The output path for one argument: the input with its extension made ".eps".
std::string DefaultEpsPath(const std::string& input);

// Runs darvi with its arguments (program name not included), writing the
// usage text or the error report to out and warnings to err. Returns the
// exit status.
int RunDarvi(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
