#include "svg_work.h"

#include <zlib.h>

#include <QHash>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "app_texts.h"
#include "exceptions.h"
#include "scope_exit.h"

// The budget: 2^33 pixels, 3 to 8 s of drawing the costliest pictures the
// prices allow (full-canvas fills, gradients, circles, dashes, text) on the
// machine measured, behind the progress window. Ordinary pictures stay far
// below: of 898 SVG files of a desktop system (icons, diagrams, logos) the
// most was 1.1e9, a logo of 3,698 shapes in 1,989 style classes that Qt SVG
// took 0.6 s to read; a chart of 10,000 marks at 1920 x 1080 is 6e7, while
// 2,000 rectangles filling 8192 x 8192 are 1.3e11.
const int64_t kSvgWorkBudget = int64_t{1} << 33;

namespace {

// Prices in pixels of a plain colour, from Qt 6.4 on the machine measured:
// Qt SVG read 4.5 µs per element and walked 0.6 µs per drawing of its tree;
// it filled gradients and scaled pictures at a third of the rate of a plain
// colour, and drew a pixel of a dash's edge in the time of 16 plain ones;
// style rules as TStyleCount says.
constexpr int64_t kElementCost = 4096;
constexpr int64_t kDrawingCost = 1024;
constexpr int64_t kStyleRuleCost = 1024;
constexpr int64_t kClassRuleTryCost = 128;
constexpr int64_t kClassCharacterCost = 2;
constexpr int64_t kPatternedPixelCost = 4;
constexpr int64_t kDashEdgeCost = 16;

// A gzip stream packs up to 1032 bytes into one: without a limit a few
// kilobytes would unpack to gigabytes.
constexpr qsizetype kMaxUnpackedBytes = qsizetype{64} << 20;

constexpr int64_t kWorkCap = int64_t{1} << 62;

int64_t TimesWork(int64_t a, int64_t b) {
    if (a == 0 || b == 0) return 0;
    return a > kWorkCap / b ? kWorkCap : std::min(kWorkCap, a * b);
}

int64_t WorkOfArea(double pixels, int64_t pixelCost) {
    const double work = std::ceil(pixels) * static_cast<double>(pixelCost);
    return work >= static_cast<double>(kWorkCap) ? kWorkCap : static_cast<int64_t>(work);
}

[[noreturn]] void RefuseAsTooComplex() { throw EOutOfResources(app_text::VectorPictureTooComplex); }

}  // namespace

int64_t AddWork(int64_t a, int64_t b) { return std::min(kWorkCap, a + b); }

// ---------------------------------------------------------------- unpacking

QByteArray UnpackedSvg(const QByteArray& data) {
    if (!data.startsWith("\x1f\x8b")) return data;
    z_stream stream{};
    if (inflateInit2(&stream, MAX_WBITS + 16) != Z_OK) throw EOutOfResources(msg::OutOfResources);
    TScopeExit end([&stream] { inflateEnd(&stream); });
    auto* next = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    qsizetype left = data.size();
    std::vector<Bytef> chunk(size_t{1} << 16);
    QByteArray unpacked;
    for (;;) {
        if (stream.avail_in == 0 && left > 0) {
            stream.next_in = next;
            stream.avail_in = static_cast<uInt>(std::min<qsizetype>(left, qsizetype{1} << 30));
            next += stream.avail_in;
            left -= stream.avail_in;
        }
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        unpacked.append(reinterpret_cast<const char*>(chunk.data()),
                        static_cast<qsizetype>(chunk.size() - stream.avail_out));
        if (unpacked.size() > kMaxUnpackedBytes) RefuseAsTooComplex();
        // Members may follow one another, as in files joined with cat.
        if (result == Z_STREAM_END && (stream.avail_in > 0 || left > 0) && inflateReset(&stream) == Z_OK) continue;
        // A damaged or cut stream gives what came before the damage, as
        // Qt SVG's own unpacking does.
        if (result != Z_OK) break;
    }
    return unpacked;
}

// ---------------------------------------------------------------- counting

namespace {

bool IsDrawing(QStringView name) {
    static constexpr std::array<QStringView, 10> kNames = {u"path",     u"rect",    u"circle", u"ellipse", u"line",
                                                           u"polyline", u"polygon", u"image",  u"text",    u"textArea"};
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

bool IsText(QStringView name) { return name == u"text" || name == u"textArea"; }

// Every character but blanks is a glyph drawn.
int64_t Glyphs(QStringView text) {
    return std::count_if(text.begin(), text.end(), [](QChar c) { return !c.isSpace(); });
}

// What Qt SVG's style sheets cost it as it reads the elements: it tries
// every rule on every element, in 0.11 µs for a rule of one class that the
// element lacks and in up to 0.7 µs for any other rule or one that applies;
// and it looks for a rule's class in an element's classes a character at
// a time.
class TStyleCount {
public:
    // A <style> element's text.
    void AddSheet(QStringView sheet) {
        QString selectors;
        int depth = 0;
        for (qsizetype i = 0; i < sheet.size(); ++i) {
            if (sheet.mid(i).startsWith(u"/*")) {
                const qsizetype end = sheet.indexOf(u"*/", i + 2);
                if (end < 0) break;
                i = end + 1;
            } else if (sheet[i] == u'{') {
                // Blocks inside blocks (@media) hold rules too.
                if (depth++ == 0)
                    AddSelectors(selectors);
                else
                    ++otherRules_;
                selectors.clear();
            } else if (sheet[i] == u'}') {
                depth = std::max(0, depth - 1);
            } else if (depth == 0) {
                selectors += sheet[i];
            }
        }
    }
    // An element with its class attribute (empty without one).
    void AddElement(QStringView classes) {
        ++elements_;
        classCharacters_ += classes.size();
        for (QStringView name : classes.split(u' ', Qt::SkipEmptyParts))
            ++elementsOfClass_[name.toString()];
    }
    int64_t Work() const {
        int64_t work = TimesWork(
            elements_, AddWork(TimesWork(otherRules_, kStyleRuleCost), TimesWork(classRules_, kClassRuleTryCost)));
        for (auto rules = rulesOfClass_.cbegin(); rules != rulesOfClass_.cend(); ++rules)
            work =
                AddWork(work, TimesWork(TimesWork(elementsOfClass_.value(rules.key()), rules.value()), kStyleRuleCost));
        return AddWork(work,
                       TimesWork(TimesWork(classCharacters_, AddWork(otherRules_, classRules_)), kClassCharacterCost));
    }

private:
    void AddSelectors(QStringView list) {
        for (QStringView selector : list.split(u',')) {
            selector = selector.trimmed();
            if (IsClassSelector(selector)) {
                ++rulesOfClass_[selector.mid(1).toString()];
                ++classRules_;
            } else {
                ++otherRules_;
            }
        }
    }
    static bool IsClassSelector(QStringView selector) {
        return selector.size() > 1 && selector[0] == u'.' &&
               std::all_of(selector.begin() + 1, selector.end(),
                           [](QChar c) { return c.isLetterOrNumber() || c == u'-' || c == u'_'; });
    }

    int64_t elements_ = 0, classCharacters_ = 0, classRules_ = 0, otherRules_ = 0;
    QHash<QString, int64_t> rulesOfClass_, elementsOfClass_;
};

// What each part of a document draws. A node stands for the whole document,
// for an element with an id (which a <use> can draw again) or for a <use>;
// a node draws its own drawings, those of the nodes inside it, and for a
// <use> whatever carries the id it names.
class TDrawingGraph {
public:
    TDrawingGraph() { AddNode(-1); }

    int32_t AddNode(int32_t parent) {
        own_.push_back(0);
        parent_.push_back(parent);
        uses_.emplace_back();
        return static_cast<int32_t>(own_.size() - 1);
    }
    void AddDrawings(int32_t node, int64_t count) { own_[node] = AddWork(own_[node], count); }
    void Name(int32_t node, QStringView id) { named_[id.toString()].push_back(node); }
    void Use(int32_t node, QStringView id) { uses_[node] = id.toString(); }

    // Drawings of the whole document. A <use> that leads back into itself
    // adds nothing, as Qt SVG draws nothing for it.
    int64_t Total() const {
        const std::vector<std::vector<int32_t>> edges = Edges();
        enum TState : uint8_t { kUnseen, kOpen, kDone };
        std::vector<TState> state(own_.size(), kUnseen);
        std::vector<int64_t> total(own_.size(), 0);
        std::vector<std::pair<int32_t, size_t>> path{{0, 0}};
        state[0] = kOpen;
        while (!path.empty()) {
            auto& [node, next] = path.back();
            if (next < edges[node].size()) {
                const int32_t to = edges[node][next++];
                if (state[to] == kUnseen) {
                    state[to] = kOpen;
                    path.emplace_back(to, 0);
                }
                continue;
            }
            int64_t sum = own_[node];
            for (int32_t to : edges[node])
                if (state[to] == kDone) sum = AddWork(sum, total[to]);
            total[node] = sum;
            state[node] = kDone;
            path.pop_back();
        }
        return total[0];
    }

private:
    std::vector<std::vector<int32_t>> Edges() const {
        std::vector<std::vector<int32_t>> edges(own_.size());
        for (size_t node = 1; node < own_.size(); ++node)
            edges[parent_[node]].push_back(static_cast<int32_t>(node));
        for (size_t node = 0; node < own_.size(); ++node) {
            if (uses_[node].isEmpty()) continue;
            const auto named = named_.constFind(uses_[node]);
            if (named == named_.cend()) continue;
            // Of several elements with one id, any may be the one drawn.
            edges[node].insert(edges[node].end(), named->begin(), named->end());
        }
        return edges;
    }

    std::vector<int64_t> own_;
    std::vector<int32_t> parent_;
    std::vector<QString> uses_;
    QHash<QString, std::vector<int32_t>> named_;
};

}  // namespace

TSvgCounts CountSvgDocument(const QByteArray& document) {
    TSvgCounts counts;
    TDrawingGraph graph;
    TStyleCount style;
    std::vector<int32_t> open{0};  // the node of each open element
    int textDepth = 0, styleDepth = 0;
    QString sheet;
    QXmlStreamReader reader(document);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement: {
                const QStringView name = reader.name();
                QStringView id, href, classes;
                for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                    const QStringView attributeName = attribute.name();
                    if (attributeName == u"id" && attribute.prefix().isEmpty()) id = attribute.value();
                    if (attributeName == u"href") href = attribute.value();
                    if (attributeName == u"class") classes = attribute.value();
                }
                const bool use = name == u"use";
                int32_t node = open.back();
                if (!id.isEmpty() || use) node = graph.AddNode(node);
                if (!id.isEmpty()) graph.Name(node, id);
                if (use && href.startsWith(u'#')) graph.Use(node, href.mid(1));
                if (IsDrawing(name)) graph.AddDrawings(node, 1);
                if (textDepth > 0 || IsText(name)) ++textDepth;
                if (styleDepth > 0 || name == u"style") ++styleDepth;
                style.AddElement(classes);
                open.push_back(node);
                ++counts.elements;
                break;
            }
            case QXmlStreamReader::EndElement:
                open.pop_back();
                textDepth = std::max(0, textDepth - 1);
                if (styleDepth > 0 && --styleDepth == 0) {
                    style.AddSheet(sheet);
                    sheet.clear();
                }
                break;
            case QXmlStreamReader::Characters:
                if (textDepth > 0) graph.AddDrawings(open.back(), Glyphs(reader.text()));
                if (styleDepth > 0) sheet += reader.text();
                break;
            default:
                break;
        }
    }
    // A broken document is counted as far as it reads; Qt SVG refuses it.
    counts.drawings = graph.Total();
    counts.styleWork = style.Work();
    return counts;
}

int64_t ReadingWork(const TSvgCounts& counts) {
    return AddWork(AddWork(TimesWork(counts.elements, kElementCost), counts.styleWork),
                   TimesWork(counts.drawings, kDrawingCost));
}

// ---------------------------------------------------------------- measuring

namespace {

// Adds up the pixels of the canvas each drawing covers instead of drawing
// it: the bounds of a filled shape; for a stroke the lesser of its bounds,
// widened by the pen, and its length times the pen's width.
class TCoverageEngine : public QPaintEngine {
public:
    explicit TCoverageEngine(QSize size) : QPaintEngine(AllFeatures), canvas_(QPointF(0, 0), QSizeF(size)) {}

    const TDrawingWork& Work() const { return work_; }

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return User; }
    void updateState(const QPaintEngineState& state) override {
        const DirtyFlags dirty = state.state();
        if (dirty & DirtyTransform) transform_ = state.transform();
        if (dirty & DirtyPen) pen_ = state.pen();
        if (dirty & DirtyBrush) brush_ = state.brush();
    }

    void drawPath(const QPainterPath& path) override { Shape(path, true); }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
        QPainterPath path;
        path.addPolygon(QPolygonF(QList<QPointF>(points, points + count)));
        if (mode != PolylineMode) path.closeSubpath();
        Shape(path, mode != PolylineMode);
    }
    void drawRects(const QRectF* rects, int count) override {
        for (int i = 0; i < count; ++i) {
            QPainterPath path;
            path.addRect(rects[i]);
            Shape(path, true);
        }
    }
    void drawLines(const QLineF* lines, int count) override {
        QPainterPath path;
        for (int i = 0; i < count; ++i) {
            path.moveTo(lines[i].p1());
            path.lineTo(lines[i].p2());
        }
        Shape(path, false);
    }
    void drawEllipse(const QRectF& rect) override {
        QPainterPath path;
        path.addEllipse(rect);
        Shape(path, true);
    }
    void drawPoints(const QPointF* points, int count) override {
        QPainterPath path;
        for (int i = 0; i < count; ++i) {
            path.moveTo(points[i]);
            path.lineTo(points[i]);
        }
        Shape(path, false);
    }
    void drawPixmap(const QRectF& rect, const QPixmap&, const QRectF&) override { Picture(rect); }
    void drawImage(const QRectF& rect, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
        Picture(rect);
    }
    void drawTiledPixmap(const QRectF& rect, const QPixmap&, const QPointF&) override { Picture(rect); }
    void drawTextItem(const QPointF& origin, const QTextItem& text) override {
        const QRectF box(origin.x(), origin.y() - text.ascent(), text.width(), text.ascent() + text.descent());
        Called();
        Drawn(AreaOnCanvas(transform_.mapRect(box)), 1);
    }

private:
    void Shape(const QPainterPath& path, bool filled) {
        Called();
        const QPainterPath onCanvas = transform_.map(path);
        const QRectF bounds = onCanvas.controlPointRect();
        if (filled && brush_.style() != Qt::NoBrush) Drawn(AreaOnCanvas(bounds), PixelCost(brush_));
        if (pen_.style() == Qt::NoPen) return;
        // Half the width, and as far again as a miter may reach out at a
        // corner; one more pixel for the smoothed edge on either side.
        const double width = PenWidthOnCanvas();
        const bool mitered = pen_.joinStyle() == Qt::MiterJoin || pen_.joinStyle() == Qt::SvgMiterJoin;
        const double reach = width / 2 * (mitered ? std::max(1.0, pen_.miterLimit()) : 1.0) + 1;
        const double length = onCanvas.length();
        const double alongPath = (length + 2 * reach) * (width + 2);
        Drawn(std::min(AreaOnCanvas(bounds.adjusted(-reach, -reach, reach, reach)), alongPath),
              PixelCost(pen_.brush()));
        if (pen_.style() != Qt::SolidLine) Drawn(DashEdges(length, width), kDashEdgeCost);
    }
    // A dash is a shape of its own: its edges cost more than the pixels
    // inside them. Qt draws a pattern repeated more than 10,000 times as a
    // solid line.
    double DashEdges(double length, double width) const {
        const QList<qreal> pattern = pen_.dashPattern();
        double repeat = 0;
        for (qreal part : pattern)
            repeat += part * width;
        if (repeat <= 0) return 0;
        const double dashes = std::min(length / repeat, 10000.0) * std::max<qsizetype>(1, pattern.size() / 2);
        return dashes * 2 * (width + 2);
    }
    void Picture(const QRectF& rect) {
        Called();
        Drawn(AreaOnCanvas(transform_.mapRect(rect)), kPatternedPixelCost);
    }

    // Each drawing call is a walk through the tree to it.
    void Called() {
        work_.total = AddWork(work_.total, kDrawingCost);
        work_.walk = AddWork(work_.walk, kDrawingCost);
    }
    void Drawn(double pixels, int64_t pixelCost) { work_.total = AddWork(work_.total, WorkOfArea(pixels, pixelCost)); }

    double AreaOnCanvas(const QRectF& rect) const {
        const QRectF covered = rect.intersected(canvas_);
        return covered.isValid() ? covered.width() * covered.height() : 0;
    }
    double PenWidthOnCanvas() const {
        const double width = pen_.widthF() > 0 ? pen_.widthF() : 1;
        if (pen_.isCosmetic()) return width;
        const double scale =
            std::max(std::hypot(transform_.m11(), transform_.m12()), std::hypot(transform_.m21(), transform_.m22()));
        return width * scale;
    }
    static int64_t PixelCost(const QBrush& brush) {
        return brush.style() == Qt::SolidPattern ? 1 : kPatternedPixelCost;
    }

    QRectF canvas_;
    QTransform transform_;
    QPen pen_;
    QBrush brush_;
    TDrawingWork work_;
};

// A canvas that keeps nothing of what is drawn on it. It measures as an
// image does, so that text is laid out as when drawn.
class TCoverageDevice : public QPaintDevice {
public:
    explicit TCoverageDevice(QSize size)
        : size_(size), engine_(size), image_(1, 1, QImage::Format_ARGB32_Premultiplied) {}
    ~TCoverageDevice() override = default;

    QPaintEngine* paintEngine() const override { return &engine_; }
    const TDrawingWork& Work() const { return engine_.Work(); }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return size_.width();
            case PdmHeight:
                return size_.height();
            case PdmWidthMM:
                return qRound(size_.width() * 25.4 / image_.physicalDpiX());
            case PdmHeightMM:
                return qRound(size_.height() * 25.4 / image_.physicalDpiY());
            case PdmNumColors:
                return image_.colorCount();
            case PdmDepth:
                return image_.depth();
            case PdmDpiX:
                return image_.logicalDpiX();
            case PdmDpiY:
                return image_.logicalDpiY();
            case PdmPhysicalDpiX:
                return image_.physicalDpiX();
            case PdmPhysicalDpiY:
                return image_.physicalDpiY();
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return static_cast<int>(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize size_;
    mutable TCoverageEngine engine_;
    QImage image_;
};

}  // namespace

TDrawingWork MeasureDrawingWork(QSvgRenderer& renderer, QSize size) {
    TCoverageDevice canvas(size);
    {
        QPainter painter(&canvas);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    return canvas.Work();
}
