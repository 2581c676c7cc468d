#include "darvi_main.h"

#include <cerrno>
#include <optional>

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

void Convert(const std::string& input, const std::string& output, const TReadLimits& limits) {
    try {
        ConvertBmpFileToEps(input, output, limits);
    } catch (const EFCreateError& e) {
        // The output side reports the file layer's error for the system's
        // code; a folder named as the output is said to be one.
        if (e.SystemErrorCode() == EISDIR) throw EInOutError(FormatMessage("出力先 %s はフォルダーです", {output}));
        throw EInOutError(InOutErrorMessage(e.SystemErrorCode()));
    }
}

// Run alone, darvi reads under the limit the environment sets. A bad
// setting is reported and leaves the default.
TReadLimits LimitsFromEnvironment(std::ostream& err) {
    if (const std::optional<TReadLimits> limits = ReadLimitsFromEnvironment()) return *limits;
    err << "darvi: " << kMaxPixelsVariable << " は 1 から " << kMaxPixels << " までの画素数ではありません。"
        << "上限は " << kDefaultMaxReadPixels << " のままです\r\n";
    return {};
}

// The limit the option names; EConvertError when it names none.
TReadLimits LimitsOfOption(const std::string& option) {
    const std::optional<int64_t> pixels = ParsePixelLimit(std::string_view(option).substr(kMaxPixelsOption.size()));
    if (!pixels)
        throw EConvertError(
            FormatMessage("%s は 1 から %d までの画素数ではありません", {option, std::to_string(kMaxPixels)}));
    return {*pixels};
}

}  // namespace

int RunDarvi(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    // pelko hands its image over through a file and names the limit to read
    // it under before the file names.
    const bool limitGiven = !arguments.empty() && arguments[0].starts_with(kMaxPixelsOption);
    const std::vector<std::string> files(arguments.begin() + (limitGiven ? 1 : 0), arguments.end());
    if (files.empty()) {
        PrintUsage(out);
        return 0;
    }
    TReadLimits limits;
    if (!limitGiven) limits = LimitsFromEnvironment(err);
    const std::string& input = files[0];
    const std::string output = files.size() >= 2 ? files[1] : DefaultEpsPath(input);
    try {
        if (limitGiven) limits = LimitsOfOption(arguments[0]);
        Convert(input, output, limits);
    } catch (const std::exception& e) {
        // The messages name the files, which may hold any character.
        const TErrorDescription error = DescribeError(e);
        out << error.ClassName << ": " << EscapeControlCharacters(error.Message) << "\r\n";
        return 1;
    }
    return 0;
}
