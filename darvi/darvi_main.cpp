#include "darvi_main.h"

#include <cerrno>

#include "control_characters.h"
#include "eps_writer.h"
#include "exceptions.h"
#include "file_names.h"
#include "pixel_limit.h"
#include "pixel_store.h"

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
        // The output side reports the file layer's error for the system's
        // code; a folder named as the output is said to be one.
        if (e.SystemErrorCode() == EISDIR) throw EInOutError(FormatMessage("出力先 %s はフォルダーです", {output}));
        throw EInOutError(InOutErrorMessage(e.SystemErrorCode()));
    }
}

// pelko hands its image over through a file: darvi reads it under the same
// pixel limit. A bad setting is reported and leaves the limit as it is.
void TakePixelLimitFromEnvironment(std::ostream& err) {
    if (SetMaxReadPixelsFromEnvironment()) return;
    err << "darvi: " << kMaxPixelsVariable << " は 1 から " << kMaxPixels << " までの画素数ではありません。"
        << "上限は " << MaxReadPixels() << " のままです\r\n";
}

}  // namespace

int RunDarvi(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.empty()) {
        PrintUsage(out);
        return 0;
    }
    TakePixelLimitFromEnvironment(err);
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
