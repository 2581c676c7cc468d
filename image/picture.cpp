/*
 * Holds one graphic for the window and keeps a process-wide table from lower-cased extension to a
 * description and a factory. LoadFromFile looks up the path's extension, lets a fresh graphic read
 * the file, and only then adopts it. Adopt routes the graphic's OnChange to the picture's own, so
 * pixel changes and replacements reach one callback.
 */
#include "picture.h"

#include <map>
#include <mutex>

#include "bitmap.h"
#include "exceptions.h"
#include "file_names.h"

namespace {

struct Registration {
    std::string description;
    TGraphicFactory factory;
};

struct FormatTable {
    std::mutex lock;
    std::map<std::string, Registration> formats;
};

FormatTable& Formats() {
    // A function-local static is built on its first call, whatever order static objects start in;
    // the mutex guards every access to the map.
    static FormatTable table;
    return table;
}

}  // namespace

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  TGraphicFactory factory) {
    FormatTable& table = Formats();
    std::lock_guard guard(table.lock);
    // Registering an extension again, in any case, replaces its description and factory.
    table.formats[LowerAscii(extension)] = {description, std::move(factory)};
}

std::vector<TPicture::TFileFormat> TPicture::FileFormats() {
    FormatTable& table = Formats();
    std::lock_guard guard(table.lock);
    std::vector<TFileFormat> formats;
    // std::map keeps its keys sorted, so the list comes in extension order.
    for (const auto& [extension, registration] : table.formats)
        formats.push_back({extension, registration.description});
    return formats;
}

std::unique_ptr<TGraphic> TPicture::CreateGraphicFor(const std::string& extension) {
    FormatTable& table = Formats();
    std::lock_guard guard(table.lock);
    const auto found = table.formats.find(LowerAscii(extension));
    if (found == table.formats.end()) return nullptr;
    return found->second.factory();
}

void TPicture::Adopt(std::unique_ptr<TGraphic> graphic) {
    graphic_ = std::move(graphic);
    if (graphic_)
        graphic_->OnChange = [this](TGraphic&) {
            if (OnChange) OnChange();
        };
    if (OnChange) OnChange();
}

void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic) { Adopt(std::move(graphic)); }

TBitmap& TPicture::Bitmap() {
    // Any other graphic held is destroyed and replaced by an empty TBitmap, which raises OnChange.
    if (!dynamic_cast<TBitmap*>(graphic_.get())) Adopt(std::make_unique<TBitmap>());
    return static_cast<TBitmap&>(*graphic_);
}

void TPicture::SetBitmap(const TBitmap* source) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->Assign(source);
    Adopt(std::move(bitmap));
}

void TPicture::LoadFromFile(const std::string& path) {
    std::string extension = ExtractFileExt(path);
    // ".JPG" becomes "JPG", which is looked up as "jpg".
    if (!extension.empty()) extension.erase(0, 1);
    std::unique_ptr<TGraphic> graphic = CreateGraphicFor(extension);
    if (!graphic) throw EInvalidGraphic(UnknownExtensionMessage(extension));
    // The new graphic reads before Adopt, so a failed read leaves the held graphic untouched and
    // raises no OnChange.
    graphic->LoadFromFile(path);
    Adopt(std::move(graphic));
}

void TPicture::SaveToFile(const std::string& path) {
    if (graphic_) graphic_->SaveToFile(path);
}
