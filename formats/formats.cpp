/*
 * Keeps one table of image formats whose rows hold each format's names, extensions, MIME type, the
 * ways of opening that take it, and the functions that read and write it. Every public query walks
 * that table, so the row order is the order of every list built from it. Reading goes through
 * DecodeImage: a row's reader fills a fresh bitmap, which is turned as its EXIF data says when
 * asked, and only then assigned to the target. Saving finds its row through WritableRulesOf, which
 * throws for a format without a writer. The writer then runs into an atomic file stream that is
 * committed only after it returns.
 */
#include "formats.h"

#include <array>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "atomic_file_stream.h"
#include "bitmap.h"
#include "eps_writer.h"
#include "exceptions.h"
#include "exif_data.h"
#include "file_names.h"
#include "jpeg_image.h"
#include "picture.h"
#include "png_image.h"
#include "saved_metadata.h"
#include "stream.h"
#include "webp_image.h"

namespace {

// ---------------------------------------------------------------- readers and writers

// Each reader gives the picture the metadata its file carries (none for
// BMP).

std::shared_ptr<const TPhotoMetadata> Shared(TPhotoMetadata metadata) {
    // Empty metadata gives a null pointer, so a picture without any holds no record at all rather
    // than an empty one.
    if (metadata.Empty()) return nullptr;
    return std::make_shared<const TPhotoMetadata>(std::move(metadata));
}

// The limits go on the bitmap itself, as BMP reading is the bitmap's own; any turn the options ask
// for is applied later, in DecodeImage.
void DecodeBmp(TBitmap& decoded, TStream& stream, const TReadLimits& limits, const TLoadOptions&) {
    decoded.ReadLimits = limits;
    decoded.LoadFromStream(stream);
}

// The decoder fills metadata as it reads; SetPhoto then gives the picture a memory of its file
// with that metadata, its other fields left at their defaults.
void DecodeJpeg(TBitmap& decoded, TStream& stream, const TReadLimits& limits, const TLoadOptions&) {
    TPhotoMetadata metadata;
    DecodeJpegInto(decoded, stream, limits, &metadata);
    decoded.SetPhoto({.metadata = Shared(std::move(metadata))});
}

void DecodePng(TBitmap& decoded, TStream& stream, const TReadLimits& limits, const TLoadOptions&) {
    // The alpha mask a file may carry stays behind in the PNG object.
    TPngImage png;
    png.ReadLimits = limits;
    png.LoadFromStream(stream);
    // Only the bitmap is copied out; the EXIF and ICC blocks are moved into the metadata rather
    // than copied.
    decoded.Assign(&png.Bitmap());
    TPhotoMetadata metadata;
    metadata.exif = std::move(png.Exif);
    metadata.icc = std::move(png.Icc);
    decoded.SetPhoto({.metadata = Shared(std::move(metadata))});
}

void DecodeWebp(TBitmap& decoded, TStream& stream, const TReadLimits& limits, const TLoadOptions&) {
    DecodeWebpInto(decoded, stream, limits);
}

void EncodeBmp(const TBitmap& image, TStream& out, const TSaveSettings&) {
    TBitmap copy;
    copy.Assign(&image);
    copy.SaveToStream(out);
}

void EncodeJpeg(const TBitmap& image, TStream& out, const TSaveSettings& settings) {
    TJPEGImage jpeg;
    jpeg.SetProgressive(true);
    jpeg.SetQuality(settings.jpegQuality);
    // The metadata written comes from MetadataToWrite, not straight from the picture's memory of
    // its file.
    jpeg.Metadata = MetadataToWrite(image);
    jpeg.Assign(&image);
    jpeg.SaveToStream(out);
}

void EncodePng(const TBitmap& image, TStream& out, const TSaveSettings& settings) {
    TPngImage png;
    png.CompressionLevel = static_cast<uint8_t>(settings.pngLevel);
    png.FilterType = static_cast<uint8_t>(settings.pngFilter);
    png.EntropyScore = settings.pngEntropyScore;
    png.Strategy = static_cast<uint8_t>(settings.pngStrategy);
    png.ExactColourType = settings.pngExactColourType;
    TPhotoMetadata metadata = MetadataToWrite(image);
    png.Exif = std::move(metadata.exif);
    png.Icc = std::move(metadata.icc);
    png.Assign(&image);
    png.SaveToStream(out);
}

// Adapts the WebP writer to the table's signature; only the WebP quality of the settings reaches
// it.
void EncodeWebpImage(const TBitmap& image, TStream& out, const TSaveSettings& settings) {
    EncodeWebp(image, out, settings.webpQuality);
}

// EPS takes no settings: the image goes through the monochrome rule, so only pure white pixels
// stay white.
void EncodeEpsImage(const TBitmap& image, TStream& out, const TSaveSettings&) { EncodeEps(image, out); }

// The factory TPicture is handed for each extension RegisterFileFormats registers.
template <typename Graphic>
std::unique_ptr<TGraphic> NewGraphic() {
    return std::make_unique<Graphic>();
}

// ---------------------------------------------------------------- the table

struct TFormatRules {
    // RulesOf returns the first row with this format, so a second row for the same format would
    // never be found.
    TImageFormat format;
    // As dialogs and messages call it.
    const char* name;
    // Lower case, dot included; the first is the format's own, which forced
    // and converted names get.
    std::array<std::string_view, 2> extensions;
    // What other programs know it by (the clipboard, the desktop); none for a
    // format that is never handed over.
    const char* mimeType;
    // A file keeps every pixel of the image as it was.
    bool lossless;
    // Which ways of opening take it.
    bool commandLine, openCommand, drop;
    // Whether its save dialog also lists all files.
    bool saveDialogListsAllFiles;
    // How it is read and written here; none for a format that is never read.
    void (*read)(TBitmap& decoded, TStream& stream, const TReadLimits& limits, const TLoadOptions& options);
    void (*write)(const TBitmap& image, TStream& out, const TSaveSettings& settings);
    // What TPicture knows it by; none for a format TPicture never opens.
    const char* pictureDescription;
    // In every row this is set exactly where pictureDescription is, and only rows with a
    // description are registered.
    std::unique_ptr<TGraphic> (*newGraphic)();
};

// The order here decides list order. CopiedFormats gives BMP, PNG: JPEG and WebP are lossy, and
// EPS has no MIME type. PastedFormats gives BMP, PNG, JPEG, WebP. A row with a single extension
// leaves the second one empty, and every lookup skips it.
const TFormatRules kFormats[] = {
    {.format = TImageFormat::Bmp,
     .name = "BMP",
     .extensions = {".bmp"},
     .mimeType = "image/bmp",
     .lossless = true,
     .commandLine = true,
     .openCommand = true,
     .drop = true,
     .saveDialogListsAllFiles = true,
     .read = DecodeBmp,
     .write = EncodeBmp,
     .pictureDescription = "ビットマップ",
     .newGraphic = NewGraphic<TBitmap>},
    {.format = TImageFormat::Jpeg,
     .name = "JPEG",
     .extensions = {".jpg", ".jpeg"},
     .mimeType = "image/jpeg",
     .lossless = false,
     .commandLine = true,
     .openCommand = true,
     .drop = true,
     .saveDialogListsAllFiles = true,
     .read = DecodeJpeg,
     .write = EncodeJpeg,
     .pictureDescription = "JPEG イメージファイル",
     .newGraphic = NewGraphic<TJPEGImage>},
    {.format = TImageFormat::Png,
     .name = "PNG",
     .extensions = {".png"},
     .mimeType = "image/png",
     .lossless = true,
     .commandLine = false,
     .openCommand = true,
     .drop = true,
     .saveDialogListsAllFiles = true,
     .read = DecodePng,
     .write = EncodePng,
     .pictureDescription = "PNG Format",
     .newGraphic = NewGraphic<TPngImage>},
    // A file may be lossy (the writer's default is not), so a copy does not
    // offer it and a paste takes it after the lossless formats.
    {.format = TImageFormat::Webp,
     .name = "WebP",
     .extensions = {".webp"},
     .mimeType = "image/webp",
     .lossless = false,
     .commandLine = false,
     .openCommand = true,
     .drop = true,
     .saveDialogListsAllFiles = true,
     .read = DecodeWebp,
     .write = EncodeWebpImage,
     .pictureDescription = nullptr,
     .newGraphic = nullptr},
    {.format = TImageFormat::Eps,
     .name = "EPS",
     .extensions = {".eps"},
     .mimeType = nullptr,
     .lossless = false,
     .commandLine = false,
     .openCommand = false,
     .drop = false,
     .saveDialogListsAllFiles = false,
     .read = nullptr,
     .write = EncodeEpsImage,
     .pictureDescription = nullptr,
     .newGraphic = nullptr},
};

// A linear search; null for a format without a row, such as TImageFormat::None.
const TFormatRules* RulesOf(TImageFormat format) {
    for (const TFormatRules& rules : kFormats)
        if (rules.format == format) return &rules;
    return nullptr;
}

// The formats whose rows pass the test, in the table's order.
template <typename Test>
std::vector<TImageFormat> FormatsWhere(Test&& test) {
    std::vector<TImageFormat> formats;
    for (const TFormatRules& rules : kFormats)
        if (test(rules)) formats.push_back(rules.format);
    return formats;
}

bool OpensBy(const TFormatRules& rules, TOpenPath path) {
    switch (path) {
        case TOpenPath::CommandLine:
            return rules.commandLine;
        case TOpenPath::OpenCommand:
            return rules.openCommand;
        case TOpenPath::Drop:
            return rules.drop;
    }
    // Reached only for a value outside the three enumerators, which opens nothing.
    return false;
}

// Only the formats of the table's writers are ever saved here.
const TFormatRules& WritableRulesOf(TImageFormat format) {
    const TFormatRules* rules = RulesOf(format);
    // Throwing here, before any stream exists, means SaveImage creates no file for a format it
    // cannot write.
    if (!rules || !rules->write) throw std::invalid_argument("no writer for this image format");
    return *rules;
}

}  // namespace

void RegisterFileFormats() {
    for (const TFormatRules& rules : kFormats) {
        // Only the BMP, JPEG and PNG rows carry a description, so WebP and EPS stay unknown to
        // TPicture.
        if (!rules.pictureDescription) continue;
        // Each extension is registered without its dot: ".jpeg" as "jpeg", beside "jpg".
        for (const std::string_view extension : rules.extensions)
            if (!extension.empty())
                TPicture::RegisterFileFormat(std::string(extension.substr(1)), rules.pictureDescription,
                                             rules.newGraphic);
    }
}

const char* FormatName(TImageFormat format) {
    const TFormatRules* rules = RulesOf(format);
    return rules ? rules->name : "";
}

// The format's own extension comes first, dot included; empty for a format without a row.
std::vector<std::string> FormatExtensions(TImageFormat format) {
    std::vector<std::string> extensions;
    if (const TFormatRules* rules = RulesOf(format))
        for (const std::string_view extension : rules->extensions)
            if (!extension.empty()) extensions.emplace_back(extension);
    return extensions;
}

std::string FormatMimeType(TImageFormat format) {
    const TFormatRules* rules = RulesOf(format);
    // EPS has a row but no MIME type, so it gives an empty string, as an unknown format does.
    return rules && rules->mimeType ? rules->mimeType : "";
}

// Compares exactly and with case: "image/jpeg" gives Jpeg, while "image/JPEG" gives None.
TImageFormat FormatOfMimeType(std::string_view type) {
    for (const TFormatRules& rules : kFormats)
        if (rules.mimeType && type == rules.mimeType) return rules.format;
    return TImageFormat::None;
}

std::vector<TImageFormat> WritableFormats() {
    return FormatsWhere([](const TFormatRules& rules) { return rules.write != nullptr; });
}

// Unlike FormatOfExtension, the name is taken without its dot and is not lower-cased: "jpeg" gives
// Jpeg, but ".jpeg" and "JPEG" give None.
TImageFormat WritableFormatNamed(std::string_view name) {
    for (const TFormatRules& rules : kFormats)
        for (const std::string_view extension : rules.extensions)
            if (rules.write && !extension.empty() && extension.substr(1) == name) return rules.format;
    return TImageFormat::None;
}

bool SaveDialogListsAllFiles(TImageFormat format) {
    const TFormatRules* rules = RulesOf(format);
    return rules && rules->saveDialogListsAllFiles;
}

std::vector<TImageFormat> CopiedFormats() {
    return FormatsWhere([](const TFormatRules& rules) { return rules.mimeType && rules.write && rules.lossless; });
}

// Lossless formats first, then lossy ones, each group in table order: BMP, PNG, JPEG, WebP. EPS
// has no reader.
std::vector<TImageFormat> PastedFormats() {
    std::vector<TImageFormat> formats =
        FormatsWhere([](const TFormatRules& rules) { return rules.mimeType && rules.read && rules.lossless; });
    const std::vector<TImageFormat> lossy =
        FormatsWhere([](const TFormatRules& rules) { return rules.mimeType && rules.read && !rules.lossless; });
    formats.insert(formats.end(), lossy.begin(), lossy.end());
    return formats;
}

// Lower-cased, then compared with the dot: ".JPG" gives Jpeg, but "jpg" gives None.
TImageFormat FormatOfExtension(const std::string& extension) {
    const std::string lower = LowerAscii(extension);
    for (const TFormatRules& rules : kFormats)
        for (const std::string_view known : rules.extensions)
            if (!known.empty() && lower == known) return rules.format;
    return TImageFormat::None;
}

TImageFormat FormatOfPath(const std::string& path) { return FormatOfExtension(ExtractFileExt(path)); }

bool CanOpen(TOpenPath path, TImageFormat format) {
    const TFormatRules* rules = RulesOf(format);
    return rules && OpensBy(*rules, path);
}

std::vector<TImageFormat> FormatsOpenedBy(TOpenPath path) {
    return FormatsWhere([path](const TFormatRules& rules) { return OpensBy(rules, path); });
}

void LoadImageAs(TBitmap& target, const std::string& path, TImageFormat format, const TReadLimits& limits,
                 const TLoadOptions& options) {
    const TFormatRules* rules = RulesOf(format);
    // Checked before the file is opened, so EPS or an unknown format is reported by its extension
    // rather than by any error of the file.
    if (!rules || !rules->read) {
        // Named as given, without the dot.
        const std::string extension = ExtractFileExt(path);
        // A path without an extension gives an empty name; substr(1) on an empty string would
        // throw out_of_range.
        throw EInvalidGraphic(UnknownExtensionMessage(extension.empty() ? extension : extension.substr(1)));
    }
    TFileStream file(path);
    DecodeImage(target, file, format, limits, options);
}

void DecodeImage(TBitmap& target, TStream& stream, TImageFormat format, const TReadLimits& limits,
                 const TLoadOptions& options) {
    const TFormatRules* rules = RulesOf(format);
    // The same check for callers that come with a stream instead of a path.
    if (!rules || !rules->read) throw EInvalidGraphic(msg::InvalidBitmap);
    TBitmap decoded;
    rules->read(decoded, stream, limits, options);
    // The turn is noted in the picture's memory of its file, as any turn.
    const std::shared_ptr<const TPhotoMetadata>& metadata = decoded.Photo().metadata;
    // The turn happens only when asked and only when the file carried EXIF data; a picture without
    // any stays as stored.
    if (options.orientation == TOrientationRule::AsMeant && metadata && !metadata->exif.empty())
        ShowAsMeant(decoded, ExifOrientation(metadata->exif.data(), metadata->exif.size()));
    // The target is assigned only once the read and the turn are done, so a reader that throws
    // leaves the target as it was.
    target.Assign(&decoded);
}

void DecodeImageBytes(TBitmap& target, const uint8_t* data, size_t size, TImageFormat format, const TReadLimits& limits,
                      const TLoadOptions& options) {
    // The bytes take the same path as a file read.
    TPointerStream stream(data, size);
    DecodeImage(target, stream, format, limits, options);
}

void StripMetadata(TBitmap& image) {
    // Works on a copy of the memory so that every part of it except the metadata is kept when it
    // is set back.
    TPhotoMemory photo = image.Photo();
    photo.metadata.reset();
    image.SetPhoto(std::move(photo));
}

void SaveImage(const TBitmap& image, const std::string& path, TImageFormat format, const TSaveSettings& settings) {
    const TFormatRules& rules = WritableRulesOf(format);
    // Commit comes only after the writer returns; a writer that throws never reaches it.
    TAtomicFileStream file(path);
    rules.write(image, file, settings);
    file.Commit();
}

void EncodeImage(const TBitmap& image, TStream& out, TImageFormat format, const TSaveSettings& settings) {
    WritableRulesOf(format).write(image, out, settings);
}

std::vector<uint8_t> EncodeImage(const TBitmap& image, TImageFormat format, const TSaveSettings& settings) {
    TMemoryStream out;
    EncodeImage(image, out, format, settings);
    return out.TakeBytes();
}

// The path is kept when its extension already names the format, in either spelling: "a.JPEG" stays
// for Jpeg, while "a.png" becomes "a.jpg".
std::string ForceExtension(const std::string& path, TImageFormat format) {
    if (FormatOfPath(path) == format) return path;
    return ConvertedPath(path, format);
}

std::string ConvertedPath(const std::string& source, TImageFormat format) {
    const TFormatRules* rules = RulesOf(format);
    // Always the format's own extension, the first in its row: Jpeg gives ".jpg", never ".jpeg".
    return ChangeFileExt(source, rules ? std::string(rules->extensions[0]) : std::string());
}

void WriteSideFile(const TBitmap& image, const std::string& dropped, TImageFormat format) {
    // The file is written beside the dropped one under its converted name, with SaveImage's
    // default settings.
    SaveImage(image, ConvertedPath(dropped, format), format);
}
