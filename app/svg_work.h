// How much work a vector picture is to read and draw, found before it is
// drawn, so that a picture of a few kilobytes cannot keep pelko busy for
// minutes.
//
// Work is counted in pixels: one pixel filled with a plain colour is one
// unit, and everything else Qt SVG does is priced in that unit from what it
// took on a desktop machine (the prices and the budget are in svg_work.cpp).
#pragma once

#include <QByteArray>
#include <QSize>
#include <cstdint>

class QSvgRenderer;

// The most work one picture may take.
extern const int64_t kSvgWorkBudget;

// Adds work counts, saturating far above any budget.
int64_t AddWork(int64_t a, int64_t b);

// The document as Qt SVG reads it: gzip-compressed data unpacked, anything
// else as it is. EOutOfResources "図が複雑すぎるため貼り付けできません"
// when it unpacks to more than 64 MiB.
QByteArray UnpackedSvg(const QByteArray& data);

// What a streaming read of a document finds before Qt SVG builds its tree.
struct TSvgCounts {
    int64_t elements = 0;
    // Shapes, pictures and text characters, each as often as it is drawn:
    // what a <use> element draws counts again for every use.
    int64_t drawings = 0;
    // What trying the rules of the document's style sheets on its elements takes.
    int64_t styleWork = 0;
};
TSvgCounts CountSvgDocument(const QByteArray& document);

// The work of building the tree of a document so counted and of walking it
// once for each drawing.
int64_t ReadingWork(const TSvgCounts& counts);

// What drawing the picture at `size` takes: the renderer draws it into a
// paint engine that only adds up the pixels each drawing covers.
struct TDrawingWork {
    int64_t total = 0;  // covering those pixels, and walking the tree once
    int64_t walk = 0;   // walking the tree to every drawing, which drawing in bands repeats for each band
};
TDrawingWork MeasureDrawingWork(QSvgRenderer& renderer, QSize size);
