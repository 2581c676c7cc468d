// The rules the programs apply to file names: the extension of a path, and
// the path with another extension. Paths from anywhere (typed, dropped, from
// other systems) are taken apart the same way: "/", "\" and ":" all end a
// folder or a drive.
#pragma once

#include <string>

// The extension rule: the part of a path from the last "." after the last
// "/", "\" or ":", dot included; empty when there is none.
std::string ExtractFileExt(const std::string& path);
// A-Z lowered; other bytes (UTF-8 included) unchanged.
std::string LowerAscii(std::string text);
// The path with its extension replaced (or appended when it has none).
std::string ChangeFileExt(const std::string& path, const std::string& extension);
