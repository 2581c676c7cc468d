// A vector picture from the clipboard (SVG), drawn at its natural size.
#pragma once

#include <QByteArray>
#include <functional>
#include <memory>

#include "graphic.h"
#include "svg_work.h"

class QSvgRenderer;

// Told the rows of the picture drawn so far after each band; false stops
// the drawing.
using TBandDone = std::function<bool(int rowsDone)>;

// Qt SVG's renderer is reentrant: a picture may be made, drawn and destroyed
// on any one thread.
class TSvgGraphic : public TGraphic {
public:
    // EInvalidGraphic "未対応のクリップボード データです" when the data is
    // not a picture Qt SVG can render (gzip-compressed or not);
    // EOutOfResources when its size is beyond the limits, or it would take
    // more work than kSvgWorkBudget to read and draw
    // ("図が複雑すぎるため貼り付けできません"), found before it is drawn.
    TSvgGraphic(const QByteArray& data, const TReadLimits& limits);
    ~TSvgGraphic() override;

    const char* ClassName() const override { return "TSvgGraphic"; }
    int Width() const override;
    int Height() const override;
    bool Empty() const override { return Width() <= 0 || Height() <= 0; }
    // Renders into rect, blending over what the canvas holds there, so
    // transparent parts keep the background.
    void Draw(TCanvas& canvas, const TRect& rect) override;
    // The same in horizontal bands, as many as keep each to a fraction of a
    // second; bandDone hears of each. False when it stopped the drawing,
    // which leaves the rows of the bands not drawn as they were.
    bool Draw(TCanvas& canvas, const TRect& rect, const TBandDone& bandDone);
    // The same in bands of at most bandRows rows.
    bool DrawInBands(TCanvas& canvas, const TRect& rect, int bandRows, const TBandDone& bandDone);
    // Rows of the bands Draw uses for rect.
    int BandRows(const TRect& rect) const;

    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

private:
    void Load(const QByteArray& data);

    QByteArray data_;
    std::unique_ptr<QSvgRenderer> renderer_;
    TDrawingWork work_;
};
