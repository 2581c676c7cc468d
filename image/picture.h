// TPicture: holds at most one graphic (the main window's current image), and
// the table of graphic classes by file extension.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graphic.h"

class TBitmap;

using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

class TPicture {
public:
    TPicture() = default;
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    TGraphic* Graphic() const { return graphic_.get(); }
    // Takes ownership of graphic (nullptr: holds nothing).
    void SetGraphic(std::unique_ptr<TGraphic> graphic);

    // The held TBitmap; anything else (or nothing) is replaced by a new empty one.
    TBitmap& Bitmap();
    // Holds a new TBitmap assigned from source (which stays the caller's).
    void SetBitmap(const TBitmap* source);

    // Reads the file with the graphic class registered for its extension;
    // the held graphic is replaced only when that succeeds.
    void LoadFromFile(const std::string& path);
    // The held graphic writes the file in its own format; nothing held, nothing written.
    void SaveToFile(const std::string& path);

    // Called whenever the held graphic or its pixels change.
    std::function<void()> OnChange;

    // Registers a graphic class for an extension (without the dot, any case)
    // with a description of the format.
    static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                   TGraphicFactory factory);
    // The registered formats: extension (lower case, without the dot) and description.
    struct TFileFormat {
        std::string Extension;
        std::string Description;
        friend bool operator==(const TFileFormat&, const TFileFormat&) = default;
    };
    static std::vector<TFileFormat> FileFormats();
    // A new graphic for the extension, or nullptr when none is registered.
    static std::unique_ptr<TGraphic> CreateGraphicFor(const std::string& extension);

private:
    void Adopt(std::unique_ptr<TGraphic> graphic);
    std::unique_ptr<TGraphic> graphic_;
};
