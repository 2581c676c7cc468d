// A vector picture from the clipboard (SVG), drawn at its natural size.
#pragma once

#include <QByteArray>
#include <memory>

#include "graphic.h"

class QSvgRenderer;

class TSvgGraphic : public TGraphic {
public:
    // EInvalidGraphic "未対応のクリップボード データです" when the data is
    // not a picture Qt SVG can render, EOutOfResources when its size is
    // beyond the limits.
    TSvgGraphic(const QByteArray& data, const TReadLimits& limits);
    ~TSvgGraphic() override;

    const char* ClassName() const override { return "TSvgGraphic"; }
    int Width() const override;
    int Height() const override;
    bool Empty() const override { return Width() <= 0 || Height() <= 0; }
    // Renders into rect, blending over what the canvas holds there, so
    // transparent parts keep the background.
    void Draw(TCanvas& canvas, const TRect& rect) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

private:
    QByteArray data_;
    std::unique_ptr<QSvgRenderer> renderer_;
};
