#include "format_texts.h"

#include <vector>

#include "app_texts.h"

namespace {

// "BMP、JPEG、PNG"; two are "BMPかJPEG".
std::string NamesOf(const std::vector<TImageFormat>& formats) {
    const char* separator = formats.size() == 2 ? app_text::EitherFormat : app_text::FormatNameSeparator;
    std::string names;
    for (const TImageFormat format : formats)
        names += (names.empty() ? "" : separator) + std::string(FormatName(format));
    return names;
}

// "BMP、JPEGファイル|*.bmp;*.jpg;*.jpeg"
std::string FilterOf(const std::vector<TImageFormat>& formats) {
    std::string names, patterns;
    for (const TImageFormat format : formats) {
        names += (names.empty() ? "" : app_text::FormatNameSeparator) + std::string(FormatName(format));
        for (const std::string& extension : FormatExtensions(format))
            patterns += (patterns.empty() ? "*" : ";*") + extension;
    }
    return names + app_text::FilesOfFormats + "|" + patterns;
}

}  // namespace

std::string OpenDialogFilter() {
    return FilterOf(FormatsOpenedBy(TOpenPath::OpenCommand)) + "|" + app_text::AllFilesFilter;
}

std::string SaveDialogFilter(TImageFormat format) {
    const std::string own = FilterOf({format});
    return SaveDialogListsAllFiles(format) ? own + "|" + app_text::AllFilesFilter : own;
}

std::string OpenRefusal(TOpenPath path) {
    if (path == TOpenPath::OpenCommand) return app_text::UnsupportedFileFormat;
    return NamesOf(FormatsOpenedBy(path)) + app_text::OnlyTheseOpen;
}
