#include "dialog_filters.h"

#include <vector>

#include "app_texts.h"

namespace {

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
