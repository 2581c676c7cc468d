#include "darvi_main.h"

#include "control_characters.h"
#include "eps_writer.h"
#include "exceptions.h"
#include "file_names.h"
#include "pixel_limit.h"

std::string DefaultEpsPath(const std::string& input) { return ChangeFileExt(input, ".eps"); }

namespace {

void PrintUsage(std::ostream& out) {
    out << "DARVI(Version1.1)\r\n"
        << "\r\n"
        << "darvi.exe BMP EPS\r\n"
        << "BMPファイルをEPSファイルに変換します。\r\n"
        << "ただし、白黒画像になります。\r\n";
}

void Convert(const std::string& input, const std::string& output) {
    try {
        ConvertBmpFileToEps(input, output);
    } catch (const EFCreateError& e) {
        // The output side reports the file layer's error for the system's code.
        throw EInOutError(InOutErrorMessage(e.SystemErrorCode()));
    }
}

}  // namespace

int RunDarvi(const std::vector<std::string>& arguments, std::ostream& out) {
    if (arguments.empty()) {
        PrintUsage(out);
        return 0;
    }
    // pelko hands its image over through a file: darvi reads it under the
    // same pixel limit, which a bad setting leaves as it is.
    SetMaxReadPixelsFromEnvironment();
    const std::string& input = arguments[0];
    const std::string output = arguments.size() >= 2 ? arguments[1] : DefaultEpsPath(input);
    try {
        Convert(input, output);
    } catch (const std::exception& e) {
        // The messages name the files, which may hold any character.
        const TErrorDescription error = DescribeError(e);
        out << error.ClassName << ": " << EscapeControlCharacters(error.Message) << "\r\n";
        return 1;
    }
    return 0;
}
