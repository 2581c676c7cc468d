// What the window and the batch converter do to files, in one Qt-free place:
// the format loads, the writers of each save, the extension rules and the
// side files of a drop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TBitmap;
class TStream;

enum class TImageFormat { None, Bmp, Jpeg, Png, Eps };

// Makes TPicture know the JPEG and PNG extensions (BMP it knows already).
// Call once at start; safe to call again.
void RegisterFileFormats();

// ".bmp", ".jpg" / ".jpeg", ".png" and ".eps" in any letter case; None otherwise.
TImageFormat FormatOfExtension(const std::string& extension);
// The format the path's extension stands for (the extension rule).
TImageFormat FormatOfPath(const std::string& path);

// Reads the file in the given format and makes target its picture; target is
// unchanged when the load fails.
void LoadBmp(TBitmap& target, const std::string& path);
void LoadJpeg(TBitmap& target, const std::string& path);
void LoadPng(TBitmap& target, const std::string& path);
// One of the three loads above by format (Bmp, Jpeg or Png).
void LoadImageAs(TBitmap& target, const std::string& path, TImageFormat format);

// Decodes a whole file held in memory (clipboard data) in the given format.
void DecodeImageBytes(TBitmap& target, const uint8_t* data, size_t size, TImageFormat format);
// The image as a PNG file written to out, or in memory, at the given
// CompressionLevel.
void WritePng(const TBitmap& image, TStream& out, int compressionLevel);
std::vector<uint8_t> EncodePng(const TBitmap& image, int compressionLevel);

// The saves' extension rule: the path when its extension (any case) is one
// the format keeps (".bmp"; ".jpg", ".jpeg"; ".png"; ".eps"), else the path
// with its extension replaced by the format's own (appended when it has none).
std::string ForceExtension(const std::string& path, TImageFormat format);

// The writers. Each writes a new file next to the target and puts it in the
// target's place only when complete, so a failure leaves the old file.
void SaveBmp(const TBitmap& image, const std::string& path);
// Progressive JPEG at the given quality (1..100).
void SaveJpeg(const TBitmap& image, const std::string& path, int quality);
// PNG with the given CompressionLevel (0..3) and all other options at their defaults.
void SavePng(const TBitmap& image, const std::string& path, int compressionLevel);

// The batch options of a drop.
enum class TSideFileOption { None, Bmp, Jpeg, Png };
// The dropped path with its extension changed to the option's (".bmp",
// ".jpg", ".png"); the dropped path itself when it already has exactly that
// extension. Empty for None.
std::string SideFilePath(const std::string& dropped, TSideFileOption option);
// Writes the side file of a dropped file with the option's fixed settings:
// BMP as it is, JPEG at quality 100 progressive, PNG at CompressionLevel 3.
void WriteSideFile(const TBitmap& image, const std::string& dropped, TSideFileOption option);
