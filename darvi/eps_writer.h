// Black-and-white Encapsulated PostScript: one point per pixel, drawn by the
// `image` operator from hexadecimal rows, bottom row first, CR LF lines.
#pragma once

#include <string>

class TBitmap;
class TStream;
struct TReadLimits;

// Writes the EPS text of an image that has one bit per pixel. A bit is 1
// (white) exactly where the pixel reads as pure white; padding bits are 1.
void WriteEps(const TBitmap& monochrome, TStream& out);

// Applies the monochrome rule to a copy of image and writes it as EPS to out
// from its position.
void EncodeEps(const TBitmap& image, TStream& out);

// The same to path; the file appears only when complete.
void SaveAsEps(const TBitmap& image, const std::string& path);

// Reads the BMP file at input under the limits and writes it as EPS to
// output, with the same bytes as loading it and SaveAsEps, a block of rows at
// a time instead of holding the image and a monochrome copy of it.
void ConvertBmpFileToEps(const std::string& input, const std::string& output, const TReadLimits& limits);
