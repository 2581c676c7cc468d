/*
 * Takes paths apart by the extension rule of file_names.h; bytes other than A-Z and the separators
 * are never interpreted.
 */
#include "file_names.h"

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string ExtractFileExt(const std::string& path) {
    const size_t dot = path.find_last_of(".\\/:");
    // For "dir.v2/file" the last of ".\/:" is "/", so there is no extension; "a.tar.gz" gives
    // ".gz".
    if (dot == std::string::npos || path[dot] != '.') return {};
    return path.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
    return path.substr(0, path.size() - ExtractFileExt(path).size()) + extension;
}
