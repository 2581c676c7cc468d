#include "formats.h"

#include "bitmap.h"
#include "exceptions.h"
#include "MOKPNG.h"
#include "jpeg_image.h"
#include "picture.h"
#include "stream.h"

void RegisterFileFormats() {
    RegisterJPEGFileFormat();
    RegisterPngFileFormat();
}

TImageFormat FormatOfExtension(const std::string& extension) {
    const std::string e = LowerAscii(extension);
    if (e == ".bmp") return TImageFormat::Bmp;
    if (e == ".jpg" || e == ".jpeg") return TImageFormat::Jpeg;
    if (e == ".png") return TImageFormat::Png;
    if (e == ".eps") return TImageFormat::Eps;
    return TImageFormat::None;
}

TImageFormat FormatOfPath(const std::string& path) { return FormatOfExtension(ExtractFileExt(path)); }

void LoadBmp(TBitmap& target, const std::string& path) {
    TBitmap loaded;
    loaded.LoadFromFile(path);
    target.Assign(&loaded);
}

void LoadJpeg(TBitmap& target, const std::string& path) {
    TJPEGImage jpeg;
    jpeg.LoadFromFile(path);
    target.Assign(&jpeg);
}

void LoadPng(TBitmap& target, const std::string& path) {
    // The alpha mask a file may carry stays behind in the PNG object.
    VIVEZEZ png;
    png.LoadFromFile(path);
    target.Assign(&png.Bitmap());
}

void LoadImageAs(TBitmap& target, const std::string& path, TImageFormat format) {
    switch (format) {
    case TImageFormat::Bmp:
        return LoadBmp(target, path);
    case TImageFormat::Jpeg:
        return LoadJpeg(target, path);
    case TImageFormat::Png:
        return LoadPng(target, path);
    default: {
        // Named as given, without the dot.
        const std::string extension = ExtractFileExt(path);
        throw EInvalidGraphic(UnknownExtensionMessage(extension.empty() ? extension : extension.substr(1)));
    }
    }
}

void DecodeImageBytes(TBitmap& target, const uint8_t* data, size_t size, TImageFormat format) {
    TPointerStream stream(data, size);
    TBitmap decoded;
    switch (format) {
    case TImageFormat::Bmp:
        decoded.LoadFromStream(stream);
        break;
    case TImageFormat::Jpeg: {
        TJPEGImage jpeg;
        jpeg.LoadFromStream(stream);
        decoded.Assign(&jpeg);
        break;
    }
    case TImageFormat::Png: {
        VIVEZEZ png;
        png.LoadFromStream(stream);
        decoded.Assign(&png.Bitmap());
        break;
    }
    default:
        throw EInvalidGraphic(msg::InvalidBitmap);
    }
    target.Assign(&decoded);
}

void WritePng(const TBitmap& image, TStream& out, int compressionLevel) {
    VIVEZEZ png;
    png.CompressionLevel = static_cast<uint8_t>(compressionLevel);
    png.Assign(&image);
    png.SaveToStream(out);
}

std::vector<uint8_t> EncodePng(const TBitmap& image, int compressionLevel) {
    TMemoryStream out;
    WritePng(image, out, compressionLevel);
    return out.TakeBytes();
}

namespace {

const char* OwnExtension(TImageFormat format) {
    switch (format) {
    case TImageFormat::Bmp:
        return ".bmp";
    case TImageFormat::Jpeg:
        return ".jpg";
    case TImageFormat::Png:
        return ".png";
    case TImageFormat::Eps:
        return ".eps";
    case TImageFormat::None:
        break;
    }
    return "";
}

}  // namespace

std::string ForceExtension(const std::string& path, TImageFormat format) {
    if (FormatOfPath(path) == format) return path;
    return ChangeFileExt(path, OwnExtension(format));
}

void SaveBmp(const TBitmap& image, const std::string& path) {
    TBitmap copy;
    copy.Assign(&image);
    copy.SaveToFile(path);
}

void SaveJpeg(const TBitmap& image, const std::string& path, int quality) {
    TJPEGImage jpeg;
    jpeg.SetProgressive(true);
    jpeg.SetQuality(quality);
    jpeg.Assign(&image);
    jpeg.SaveToFile(path);
}

void SavePng(const TBitmap& image, const std::string& path, int compressionLevel) {
    TAtomicFileStream file(path);
    WritePng(image, file, compressionLevel);
    file.Commit();
}

std::string SideFilePath(const std::string& dropped, TSideFileOption option) {
    switch (option) {
    case TSideFileOption::Bmp:
        return ChangeFileExt(dropped, ".bmp");
    case TSideFileOption::Jpeg:
        return ChangeFileExt(dropped, ".jpg");
    case TSideFileOption::Png:
        return ChangeFileExt(dropped, ".png");
    case TSideFileOption::None:
        break;
    }
    return {};
}

void WriteSideFile(const TBitmap& image, const std::string& dropped, TSideFileOption option) {
    const std::string path = SideFilePath(dropped, option);
    switch (option) {
    case TSideFileOption::Bmp:
        return SaveBmp(image, path);
    case TSideFileOption::Jpeg:
        return SaveJpeg(image, path, 100);
    case TSideFileOption::Png:
        return SavePng(image, path, 3);
    case TSideFileOption::None:
        return;
    }
}
