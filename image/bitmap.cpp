#include "bitmap.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bmp_file.h"
#include "canvas.h"
#include "exceptions.h"
#include "stream.h"

namespace {

// Copies the top-left width x height pixels of from into to, which have the
// same bit count; map (when given) translates sub-byte values.
void CopyTopLeft(const TPixelStore& from, TPixelStore& to, int width, int height, const uint32_t* map) {
    const int bits = from.BitCount();
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = from.Row(y);
        uint8_t* dst = to.Row(y);
        if (bits >= 8 && !map) {
            std::memcpy(dst, src, static_cast<size_t>(width) * static_cast<size_t>(bits / 8));
        } else {
            for (int x = 0; x < width; ++x) {
                const uint32_t v = GetValue(src, x, bits);
                SetValue(dst, x, bits, map ? map[v] : v);
            }
        }
    }
}

#if defined(__SSE2__)
// Byte-equality masks of the 48 bytes at p against pattern (b, g, r repeated
// over 48 bytes).
struct Equal48 {
    __m128i part[3];
};

Equal48 CompareBytes48(const uint8_t* p, const __m128i pattern[3]) {
    const auto equal = [&](int i) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), pattern[i]);
    };
    return {{equal(0), equal(1), equal(2)}};
}

// Bit 15 - k of the result is set where byte-triple k of the 48 compared
// bytes matched whole.
[[gnu::always_inline]] inline uint16_t MatchedTriples16(Equal48 e) {
    // Three 16-bit masks, one bit per byte that matches.
    const uint64_t m = static_cast<uint64_t>(_mm_movemask_epi8(e.part[0])) |
                       static_cast<uint64_t>(_mm_movemask_epi8(e.part[1])) << 16 |
                       static_cast<uint64_t>(_mm_movemask_epi8(e.part[2])) << 32;
    const uint64_t all = m & (m >> 1) & (m >> 2);  // bit 3k: the whole triple k matches
    constexpr uint64_t kTriples = 0x249249249249;  // bits 0, 3, 6, ... 45
    if ((all & kTriples) == 0) return 0;
    if ((all & kTriples) == kTriples) return 0xFFFF;
    // Bits 0, 3, 6, ... 45 into bits 15 .. 0 (leftmost pixel highest), four
    // at a time: times 0x1111, bits 0, 3, 6 and 9 land on bits 12, 11, 10
    // and 9, and no two partial products meet, so nothing carries.
    const auto four = [all](int first) {
        return static_cast<unsigned>((((all >> (3 * first)) & 0x249) * 0x1111) >> 9) & 0xF;
    };
    return static_cast<uint16_t>(four(0) << 12 | four(4) << 8 | four(8) << 4 | four(12));
}

// Whether none of the 96 bytes at p is 0xFF, so that none of their 32
// pixels is white: one byte-wise maximum, half the work of comparing
// against a colour.
bool NoByteIsFF96(const uint8_t* p) {
    const auto at = [p](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)); };
    const __m128i most =
        _mm_max_epu8(_mm_max_epu8(_mm_max_epu8(at(0), at(1)), at(2)), _mm_max_epu8(_mm_max_epu8(at(3), at(4)), at(5)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(most, _mm_set1_epi8(-1))) == 0;
}

// Marks the background pixels among the 32 at p into the 4 bytes at out
// where they mix with others; the bytes are compared afresh, which keeps the
// common case's registers free of what only this one needs.
[[gnu::noinline]] void MarkMixed32(const uint8_t* p, const __m128i pattern[3], uint8_t* out) {
    const uint16_t first = MatchedTriples16(CompareBytes48(p, pattern));
    const uint16_t second = MatchedTriples16(CompareBytes48(p + 48, pattern));
    const uint8_t bytes[4] = {static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first),
                              static_cast<uint8_t>(second >> 8), static_cast<uint8_t>(second)};
    std::memcpy(out, bytes, 4);
}

// Marks the background pixels among the 32 at p into the 4 bytes at out.
void MarkBackground32(const uint8_t* p, const __m128i pattern[3], uint8_t* out) {
    // Runs of pixels that all differ (a photo) or all match (a page) are the
    // common case: no byte matching at all, or every byte.
    const Equal48 left = CompareBytes48(p, pattern), right = CompareBytes48(p + 48, pattern);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_or_si128(left.part[0], left.part[1]), left.part[2]),
                                     _mm_or_si128(_mm_or_si128(right.part[0], right.part[1]), right.part[2]));
    if (_mm_movemask_epi8(any) == 0) {
        std::memset(out, 0x00, 4);
        return;
    }
    const __m128i every = _mm_and_si128(_mm_and_si128(_mm_and_si128(left.part[0], left.part[1]), left.part[2]),
                                        _mm_and_si128(_mm_and_si128(right.part[0], right.part[1]), right.part[2]));
    if (_mm_movemask_epi8(every) == 0xFFFF) {
        std::memset(out, 0xFF, 4);
        return;
    }
    MarkMixed32(p, pattern, out);
}
#endif

// Sets bit x of out (leftmost pixel in the top bit) where pixel x of row y
// has exactly the background colour. Direct-colour rows compare their
// bytes; everything else compares colours.
void MarkBackground(const TPixelStore& store, int y, TColor background, TColor* scratch, uint8_t* out) {
    const int w = store.Width();
    const uint8_t* row = store.Row(y);
    const uint8_t b = GetBValue(background), g = GetGValue(background), r = GetRValue(background);
    if (store.BitCount() == 24) {
        int x0 = 0;
#if defined(__SSE2__)
        alignas(16) uint8_t bytes[48];
        for (int i = 0; i < 48; i += 3) {
            bytes[i] = b;
            bytes[i + 1] = g;
            bytes[i + 2] = r;
        }
        const __m128i pattern[3] = {_mm_load_si128(reinterpret_cast<const __m128i*>(bytes)),
                                    _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16)),
                                    _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 32))};
        const bool white = background == clWhite;  // the monochrome rule's colour
        for (; x0 + 32 <= w; x0 += 32) {
            const uint8_t* p = row + 3 * static_cast<size_t>(x0);
            if (white && NoByteIsFF96(p))
                std::memset(out + (x0 >> 3), 0x00, 4);
            else
                MarkBackground32(p, pattern, out + (x0 >> 3));
        }
        for (; x0 + 16 <= w; x0 += 16) {
            const uint16_t bits = MatchedTriples16(CompareBytes48(row + 3 * static_cast<size_t>(x0), pattern));
            out[x0 >> 3] = static_cast<uint8_t>(bits >> 8);
            out[(x0 >> 3) + 1] = static_cast<uint8_t>(bits);
        }
#endif
        for (int x = x0; x < w; ++x) {
            const uint8_t* p = row + 3 * static_cast<size_t>(x);
            if (p[0] == b && p[1] == g && p[2] == r)
                out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (0x80 >> (x & 7)));
        }
        return;
    }
    if (store.IsPlainBGRX32()) {
        const uint32_t wanted = b | (g << 8) | (static_cast<uint32_t>(r) << 16);
        for (int x0 = 0; x0 < w; x0 += 8) {
            unsigned byte = 0;
            const int n = std::min(8, w - x0);
            for (int k = 0; k < n; ++k) {
                uint32_t v;
                std::memcpy(&v, row + 4 * static_cast<size_t>(x0 + k), 4);
                byte |= static_cast<unsigned>((v & 0xFFFFFF) == wanted) << (7 - k);
            }
            out[x0 >> 3] = static_cast<uint8_t>(byte);
        }
        return;
    }
    ReadRowColours(store, y, scratch);
    for (int x = 0; x < w; ++x)
        if (scratch[x] == background) out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (0x80 >> (x & 7)));
}

}  // namespace

void MarkColourInRow(const TPixelStore& store, int y, TColor colour, TColor* scratch, uint8_t* bits) {
    MarkBackground(store, y, colour, scratch, bits);
}

TBitmap::TBitmap() : store_(std::make_shared<TPixelStore>()), bmpFile_(std::make_unique<TBmpFileMemory>()) {}

TBitmap::~TBitmap() = default;

TPixelStore& TBitmap::MutableStore() {
    if (store_.use_count() > 1) store_ = std::make_shared<TPixelStore>(*store_);
    bmpFile_->keptRleBytes.reset();
    photo_.NoteChange();
    return *store_;
}

void TBitmap::ReplaceStore(TPixelStore store) { ReplaceImage(std::move(store), {}); }

void TBitmap::ReplacePixels(TPixelStore store, bool quarterTurn) {
    TBmpFileMemory bmpFile = *bmpFile_;
    bmpFile.keptRleBytes.reset();
    if (quarterTurn) std::swap(bmpFile.xPelsPerMeter, bmpFile.yPelsPerMeter);
    ReplaceImage(std::move(store), std::move(bmpFile));
}

void TBitmap::ReplaceImage(TPixelStore store, TBmpFileMemory bmpFile) {
    store_ = std::make_shared<TPixelStore>(std::move(store));
    *bmpFile_ = std::move(bmpFile);
    photo_.NoteChange();
    Changed();
}

void TBitmap::TurnPixels(const std::function<void()>& turnPixels) {
    TPhotoMemory photo = photo_;
    try {
        turnPixels();
    } catch (...) {
        // The pixels stayed as they were, whatever the attempt noted.
        photo_ = std::move(photo);
        throw;
    }
    photo.NoteTurn();
    photo_ = std::move(photo);
}

void TBitmap::SetWidth(int width) { ResizeTo(width, Height()); }
void TBitmap::SetHeight(int height) { ResizeTo(Width(), height); }
void TBitmap::SetSize(int width, int height) { ResizeTo(width, height); }

void TBitmap::ResizeTo(int width, int height) {
    if (width == Width() && height == Height()) return;
    if (width < 0 || height < 0) throw EInvalidGraphicOperation("ビットマップの大きさが不正です");
    const TPixelStore& old = *store_;
    TPixelStore store(old.Layout().WithSize(width, height));
    // A 1-bit image comes out black (0) and white (1); its pixels keep the
    // colour nearest to their own.
    uint32_t map[2] = {0, 1};
    const bool remap = old.BitCount() == 1 && old.Palette() != BlackWhitePalette();
    if (old.BitCount() == 1) {
        TNearestColour nearest(BlackWhitePalette());
        for (uint32_t v = 0; v < 2; ++v)
            map[v] = nearest.Index(ValueToColour(old, v));
        store.SetPalette(BlackWhitePalette());
    }
    FillValue(store, WhiteValue(store));
    if (store.HasPixels() && old.HasPixels())
        CopyTopLeft(old, store, std::min(width, old.Width()), std::min(height, old.Height()), remap ? map : nullptr);
    // What a BMP file said stays, but for the bytes of the old pixels.
    TBmpFileMemory bmpFile = *bmpFile_;
    bmpFile.keptRleBytes.reset();
    ReplaceImage(std::move(store), std::move(bmpFile));
}

namespace {

// 24-bit rows as 32-bit blue-green-red-unused ones, the commonest conversion
// (a decoded photo or screenshot made a device image), without going through
// one colour at a time.
void WidenRows(const TPixelStore& bgr, TPixelStore& bgrx) {
    for (int y = 0; y < bgr.Height(); ++y) {
        const uint8_t* in = bgr.Row(y);
        uint8_t* out = bgrx.Row(y);
        for (int x = 0; x < bgr.Width(); ++x, in += 3, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 0;
        }
    }
}

}  // namespace

void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format == PixelFormat()) return;
    if (format == pfCustom) throw EInvalidGraphic(msg::InvalidPixelFormat);
    const TPixelStore& old = *store_;
    TPixelStore store = WhiteStore(FormatLayout(format, old.Width(), old.Height()));
    if (store.HasPixels() && old.HasPixels() && old.BitCount() == 24 && store.BitCount() == 32 && !store.HasMasks()) {
        WidenRows(old, store);
    } else if (store.HasPixels() && old.HasPixels()) {
        TNearestColour nearest(store.Palette());
        std::vector<TColor> colours(static_cast<size_t>(old.Width()));
        for (int y = 0; y < old.Height(); ++y) {
            ReadRowColours(old, y, colours.data());
            WriteRowColours(store, y, colours.data(), &nearest);
        }
    }
    // The resolution stays; the rest a BMP file said was about the old layout.
    TBmpFileMemory bmpFile;
    bmpFile.xPelsPerMeter = bmpFile_->xPelsPerMeter;
    bmpFile.yPelsPerMeter = bmpFile_->yPelsPerMeter;
    ReplaceImage(std::move(store), std::move(bmpFile));
}

void TBitmap::SetMonochrome(bool value) {
    if (!value) {
        if (Monochrome()) SetPixelFormat(pfDevice);
        return;
    }
    if (Monochrome()) return;
    const TPixelStore& old = *store_;
    TPixelLayout layout = FormatLayout(pf1bit, old.Width(), old.Height());
    layout.device = true;
    TPixelStore store(std::move(layout));
    if (store.HasPixels()) std::memset(store.Data(), 0, store.ByteSize());
    if (store.HasPixels() && old.HasPixels()) {
        const TColor background = BackgroundColour() & 0xFFFFFF;
        std::vector<TColor> colours(static_cast<size_t>(old.Width()));
        for (int y = 0; y < old.Height(); ++y)
            MarkBackground(old, y, background, colours.data(), store.Row(y));
    }
    ReplaceStore(std::move(store));
}

void TBitmap::SetPalette(const TColorTable& table) {
    const TPixelStore& old = *store_;
    if (old.BitCount() > 8) {
        MutableStore().SetPalette(table);
        Changed();
        return;
    }
    TColorTable newTable = table;
    const size_t capacity = size_t{1} << old.BitCount();
    if (newTable.size() > capacity) newTable.resize(capacity);
    if (newTable.empty()) newTable.push_back({0, 0, 0});
    // Every pixel is redrawn by colour: map each old index to the new entry
    // nearest to its colour.
    uint32_t map[256];
    TNearestColour nearest(newTable);
    bool identity = true;
    for (uint32_t i = 0; i < capacity; ++i) {
        map[i] = nearest.Index(ValueToColour(old, i));
        identity = identity && map[i] == i;
    }
    TPixelStore& store = MutableStore();
    store.SetPalette(std::move(newTable));
    if (!identity && store.HasPixels()) {
        for (int y = 0; y < store.Height(); ++y) {
            uint8_t* row = store.Row(y);
            if (store.BitCount() == 8) {
                for (int x = 0; x < store.Width(); ++x)
                    row[x] = static_cast<uint8_t>(map[row[x]]);
            } else {
                for (int x = 0; x < store.Width(); ++x)
                    SetValue(row, x, store.BitCount(), map[GetValue(row, x, store.BitCount())]);
            }
        }
    }
    Changed();
}

uint8_t* TBitmap::ScanLine(int row) {
    if (row < 0 || row >= Height() || !store_->HasPixels()) throw EInvalidGraphicOperation(msg::ScanLineOutOfRange);
    uint8_t* line = MutableStore().Row(row);
    Changed();
    return line;
}

const uint8_t* TBitmap::ConstScanLine(int row) const {
    if (row < 0 || row >= Height() || !store_->HasPixels()) throw EInvalidGraphicOperation(msg::ScanLineOutOfRange);
    return store_->Row(row);
}

TColor TBitmap::Pixels(int x, int y) const {
    const TPixelStore& s = *store_;
    if (!s.HasPixels() || x < 0 || y < 0 || x >= s.Width() || y >= s.Height()) return -1;
    return ValueToColour(s, GetValue(s.Row(y), x, s.BitCount()));
}

void TBitmap::SetPixel(int x, int y, TColor colour) {
    if (!store_->HasPixels() || x < 0 || y < 0 || x >= Width() || y >= Height()) return;
    TPixelStore& s = MutableStore();
    SetValue(s.Row(y), x, s.BitCount(), ColourToValue(s, colour, nullptr));
    Changed();
}

TCanvas& TBitmap::Canvas() {
    if (!canvas_) canvas_ = std::make_unique<TCanvas>(*this);
    return *canvas_;
}

TColor TBitmap::BackgroundColour() const { return canvas_ ? canvas_->Brush.Color : clWhite; }

void TBitmap::AdoptDeviceImage(int width, int height, std::vector<uint8_t> bgrxRows) {
    AdoptDeviceImage(width, height, bgrxRows.empty() ? TPixelBuffer() : TPixelBuffer(bgrxRows));
}

void TBitmap::AdoptDeviceImage(int width, int height, TPixelBuffer bgrxRows) {
    ReplaceStore(TPixelStore(FormatLayout(pfDevice, width, height), std::move(bgrxRows)));
    photo_ = {};
}

void TBitmap::Assign(const TGraphic* source) {
    if (!source) {
        store_ = std::make_shared<TPixelStore>();
        *bmpFile_ = {};
        photo_ = {};
        transparent_ = false;
        transparentColor_ = kTransparentColorUnset;
        Changed();
        return;
    }
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(source)) {
        if (bitmap == this) return;
        store_ = bitmap->store_;
        *bmpFile_ = *bitmap->bmpFile_;
        photo_ = bitmap->photo_;
        transparent_ = bitmap->transparent_;
        transparentColor_ = bitmap->transparentColor_;
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

bool TBitmap::AssignTo(TGraphic&) const { return false; }

TColor TBitmap::TransparentColor() const {
    TColor colour = transparentColor_;
    if (colour == kTransparentColorUnset) {
        if (Monochrome() || Empty())
            colour = clWhite;
        else
            colour = Pixels(0, Height() - 1);
    }
    return colour | 0x02000000;
}

void TBitmap::LoadFromStream(TStream& stream) {
    TBmpImage image = ReadBmp(stream, ReadLimits);
    ReplaceImage(std::move(image.pixels), std::move(image.file));
    photo_ = {};
}

void TBitmap::SaveToStream(TStream& stream) { WriteBmp(*store_, *bmpFile_, stream); }

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) {
    if (Empty() || rect.Width() <= 0 || rect.Height() <= 0) return;
    // Holding the source store keeps it intact even when drawing onto itself.
    const std::shared_ptr<const TPixelStore> source = store_;
    TBitmap& target = canvas.Bitmap();
    if (target.Empty()) return;
    TPixelStore& dest = target.MutableStore();

    std::vector<TColor> lookup;
    if (source->IsDevice() && source->BitCount() == 1) lookup = {canvas.Font.Color, canvas.Brush.Color};
    const bool skip = Transparent();
    // A transparent colour in palette-index form (0x01000000 + index) names an entry.
    TColor transparentColour = TransparentColor();
    if ((transparentColour & 0x01000000) && source->BitCount() <= 8 &&
        static_cast<size_t>(transparentColour & 0xFF) < source->Palette().size())
        transparentColour = source->Palette()[transparentColour & 0xFF].Color();
    transparentColour &= 0xFFFFFF;

    const int x0 = std::max(rect.Left, 0), x1 = std::min(rect.Right, dest.Width());
    const int y0 = std::max(rect.Top, 0), y1 = std::min(rect.Bottom, dest.Height());
    if (x0 >= x1 || y0 >= y1) return;
    std::vector<TColor> sourceRow(static_cast<size_t>(source->Width()));
    TNearestColour nearest(dest.Palette());
    int loadedRow = -1;
    for (int y = y0; y < y1; ++y) {
        const int sy = static_cast<int>(static_cast<int64_t>(y - rect.Top) * source->Height() / rect.Height());
        if (sy != loadedRow) {
            ReadRowColours(*source, sy, sourceRow.data());
            if (!lookup.empty())
                for (int x = 0; x < source->Width(); ++x)
                    sourceRow[x] = lookup[GetValue(source->Row(sy), x, 1)];
            loadedRow = sy;
        }
        uint8_t* row = dest.Row(y);
        for (int x = x0; x < x1; ++x) {
            const int sx = static_cast<int>(static_cast<int64_t>(x - rect.Left) * source->Width() / rect.Width());
            const TColor colour = sourceRow[sx];
            if (skip && colour == transparentColour) continue;
            SetValue(row, x, dest.BitCount(), ColourToValue(dest, colour, &nearest));
        }
    }
    target.NotifyChanged();
}
