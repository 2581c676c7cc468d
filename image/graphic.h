// TGraphic: the common base of every picture class (bitmap, JPEG, PNG, and
// pelko's vector paste), with the events the codecs raise.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pixel_limit.h"

class TCanvas;
class TStream;

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

class TGraphic;

enum class TProgressStage { psStarting, psRunning, psEnding };

using TProgressEvent = std::function<void(TGraphic& sender, TProgressStage stage, uint8_t percentDone, bool redrawNow,
                                          const TRect& rect, const std::string& message)>;
using TNotifyEvent = std::function<void(TGraphic& sender)>;

class TGraphic {
public:
    TGraphic() = default;
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;
    virtual ~TGraphic() = default;

    virtual const char* ClassName() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual bool Empty() const = 0;

    // Draws the picture into rect of the canvas, scaled when rect differs
    // from its own size.
    virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;

    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) = 0;
    // Reads the file through LoadFromStream (EFOpenError when it cannot be opened).
    virtual void LoadFromFile(const std::string& path);
    // Writes through SaveToStream into a new file that replaces the target
    // only when the whole picture was written.
    virtual void SaveToFile(const std::string& path);

    // Takes over the picture of source; nullptr empties. Classes that can't
    // take a source raise EConvertError.
    virtual void Assign(const TGraphic* source);
    // Hands this picture to dest in dest's terms; false when it can't.
    virtual bool AssignTo(TGraphic& dest) const;

    bool Transparent() const { return transparent_; }
    virtual void SetTransparent(bool value) { transparent_ = value; }

    TProgressEvent OnProgress;
    TNotifyEvent OnChange;
    // What a load into this picture is held to: a setting of its reader, as
    // its other options are, and no part of the picture (Assign leaves it).
    TReadLimits ReadLimits;

    void Progress(TProgressStage stage, uint8_t percentDone, bool redrawNow, const TRect& rect,
                  const std::string& message);

protected:
    void Changed();
    bool transparent_ = false;
};
