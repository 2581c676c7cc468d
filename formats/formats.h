// What the window and the batch converter do to files, in one Qt-free place:
// which formats each way of opening takes, the format loads, the writers of
// each save, the extension rules and the converted files of a drop.
//
// Every rule and every list of formats here comes from one table of the
// formats (formats.cpp): their names, extensions and MIME types, where they
// may be opened from, how they are read and written and what TPicture knows
// them by. Adding a format is a row of that table and its codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pixel_limit.h"

class TBitmap;
class TStream;

enum class TImageFormat { None, Bmp, Jpeg, Png, Webp, Eps };

// Makes TPicture know the extensions of the formats it opens, each with its
// graphic class and description. Call once at start; safe to call again.
void RegisterFileFormats();

// What the front ends list, in the table's order (BMP, JPEG, PNG, WebP, EPS).
// The format's name as dialogs and messages call it ("BMP", "JPEG", ...).
const char* FormatName(TImageFormat format);
// Its extensions, lower case with the dot; the first is its own.
std::vector<std::string> FormatExtensions(TImageFormat format);
// Its MIME type; empty for a format no other program is given or asked for.
std::string FormatMimeType(TImageFormat format);
// The format of a MIME type; None for any other.
TImageFormat FormatOfMimeType(std::string_view type);
// Every format that can be written.
std::vector<TImageFormat> WritableFormats();
// The writable format whose extension, without the dot and in lower case,
// is name ("jpg" and "jpeg" are JPEG); None for any other.
TImageFormat WritableFormatNamed(std::string_view name);
// The save dialog of the format lists all files besides its own.
bool SaveDialogListsAllFiles(TImageFormat format);

// The clipboard: the formats a copy offers (those kept without loss), and
// those a paste takes, by preference: the ones kept without loss first.
std::vector<TImageFormat> CopiedFormats();
std::vector<TImageFormat> PastedFormats();

// ".bmp", ".jpg" / ".jpeg", ".png", ".webp" and ".eps" in any letter case; None otherwise.
TImageFormat FormatOfExtension(const std::string& extension);
// The format the path's extension stands for (the extension rule).
TImageFormat FormatOfPath(const std::string& path);

// The ways a name is opened, each with the formats it takes: a name on the
// command line BMP and JPEG; the Open command, a drop and the batch
// converter BMP, JPEG, PNG and WebP. Each front end words its refusal of
// others.
enum class TOpenPath { CommandLine, OpenCommand, Drop };
bool CanOpen(TOpenPath path, TImageFormat format);
std::vector<TImageFormat> FormatsOpenedBy(TOpenPath path);

// How a load treats the orientation a photo's EXIF data records (JPEG's APP1
// segment, PNG's eXIf chunk): the picture is turned and mirrored to show the
// way it was taken, or its pixels are kept as the file stores them. EXIF data
// that can't be read leaves the pixels as stored; it never fails a load.
enum class TOrientationRule { AsMeant, AsStored };

struct TLoadOptions {
    TOrientationRule orientation = TOrientationRule::AsMeant;
};

// Reads the file in the given format and makes target its picture, with
// the metadata the file carries (EXIF and XMP data, its colour profile and
// comments: TBitmap::Photo); target is unchanged when the load fails. The
// reader refuses an image beyond the limits, with its own error. A format
// that can't be read (None, Eps) is EInvalidGraphic naming the path's
// extension as given.
void LoadImageAs(TBitmap& target, const std::string& path, TImageFormat format, const TReadLimits& limits,
                 const TLoadOptions& options = {});
// The same from the stream's position to its end (a file in memory, as the
// clipboard holds it); a format that can't be read is EInvalidGraphic.
void DecodeImage(TBitmap& target, TStream& stream, TImageFormat format, const TReadLimits& limits,
                 const TLoadOptions& options = {});
void DecodeImageBytes(TBitmap& target, const uint8_t* data, size_t size, TImageFormat format, const TReadLimits& limits,
                      const TLoadOptions& options = {});

// The picture keeps no metadata of its file for its saves (EXIF data with
// the camera and the place, the profile, XMP data, comments).
void StripMetadata(TBitmap& image);

// How a save writes: progressive JPEG at jpegQuality (1..100), WebP
// losslessly at webpQuality 100 and lossily at 1..99, PNG at
// CompressionLevel pngLevel (0..3) with the row filter pngFilter (FilterType:
// 0 adaptive, 1 None, 2 Sub, 3 Up, 4 Average, 5 Paeth), the adaptive choice
// by entropy when pngEntropyScore, the deflate strategy pngStrategy (the PNG
// writer's kStrategy... values), in the fewest bits that keep the image's
// colours when pngExactColourType, and all other options at their defaults.
// The defaults are the drop conversion's fixed settings.
struct TSaveSettings {
    int jpegQuality = 100;
    int webpQuality = 100;
    int pngLevel = 3;
    int pngFilter = 1;
    bool pngEntropyScore = false;
    int pngStrategy = 0;
    bool pngExactColourType = false;
};

// Writes the image in the format. SaveImage writes a new file next to the
// target and puts it in the target's place only when complete, so a failure
// leaves the old file; EncodeImage writes the file's bytes to out from its
// position, or gives them. EPS is written by the converter's code, as darvi
// writes it (the monochrome rule, then the EPS text).
//
// JPEG and PNG files get the metadata the picture carries, made true to its
// pixels (saved_metadata.h): JPEG all of it, PNG its EXIF data (eXIf) and
// colour profile (iCCP). A picture without metadata is written as the
// encoders write its pixels alone.
void SaveImage(const TBitmap& image, const std::string& path, TImageFormat format, const TSaveSettings& settings = {});
void EncodeImage(const TBitmap& image, TStream& out, TImageFormat format, const TSaveSettings& settings = {});
std::vector<uint8_t> EncodeImage(const TBitmap& image, TImageFormat format, const TSaveSettings& settings = {});

// The saves' extension rule: the path when its extension (any case) is one
// the format keeps (".bmp"; ".jpg", ".jpeg"; ".png"; ".webp"; ".eps"), else the path
// with its extension replaced by the format's own (appended when it has none).
std::string ForceExtension(const std::string& path, TImageFormat format);

// Where a file converted to the format goes: the source path with its
// extension changed to the format's own (".bmp", ".jpg", ".png", ".webp", ".eps"),
// appended when it has none; the source itself when it already has exactly
// that extension.
std::string ConvertedPath(const std::string& source, TImageFormat format);
// Writes the converted file of a dropped file next to it, with the drop's
// fixed settings.
void WriteSideFile(const TBitmap& image, const std::string& dropped, TImageFormat format);
