#include "exact_colours.h"

#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "exceptions.h"

namespace {

constexpr int kMostColours = 256;

// Up to 256 colours, each numbered in the order it came: an open-addressed
// table never more than half full.
class TColourNumbers {
public:
    // Adds a colour not yet there; false, adding nothing, when 256 are.
    bool Add(TColor colour) {
        uint32_t slot = SlotOf(colour);
        if (keys_[slot] != 0) return true;
        if (count_ == kMostColours) return false;
        keys_[slot] = Key(colour);
        numbers_[slot] = static_cast<uint8_t>(count_);
        colours_[count_++] = colour;
        return true;
    }
    // The number of a colour that was added.
    uint8_t NumberOf(TColor colour) const { return numbers_[SlotOf(colour)]; }
    int Count() const { return count_; }
    TColor Colour(int number) const { return colours_[number]; }

private:
    static constexpr int kSlotBits = 9;
    static constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
    static uint32_t Key(TColor colour) { return static_cast<uint32_t>(colour) + 1; }
    // The colour's slot, or the free slot where it would go.
    uint32_t SlotOf(TColor colour) const {
        const uint32_t key = Key(colour);
        uint32_t slot = (key * 2654435761u) >> (32 - kSlotBits);
        while (keys_[slot] != 0 && keys_[slot] != key)
            slot = (slot + 1) & kSlotMask;
        return slot;
    }

    std::array<uint32_t, 1 << kSlotBits> keys_{};  // colour + 1; 0 for a free slot
    std::array<uint8_t, 1 << kSlotBits> numbers_{};
    std::array<TColor, kMostColours> colours_{};
    int count_ = 0;
};

// Reads an image's rows as blue-green-red bytes: the store's own bytes where
// it holds them so (24 bits, or 32 with an unused byte), converted otherwise.
class TBgrRows {
public:
    explicit TBgrRows(const TPixelStore& image) : image_(image) {
        const TPixelLayout& layout = image.Layout();
        step_ = layout.bitCount == 24 ? 3 : layout.IsPlainBGRX32() ? 4 : 0;
        if (step_ == 0) scratch_.resize(3 * static_cast<size_t>(layout.width));
    }
    // Blue, green and red of pixel x at row(y) + x * Step().
    const uint8_t* Row(int y) {
        if (step_ != 0) return image_.Row(y);
        ReadRowBGR(image_, y, scratch_.data());
        return scratch_.data();
    }
    int Step() const { return step_ == 0 ? 3 : step_; }

private:
    const TPixelStore& image_;
    int step_;
    std::vector<uint8_t> scratch_;
};

TColor ColourAt(const uint8_t* bgr) { return RGB(bgr[2], bgr[1], bgr[0]); }

// Rows of one byte a pixel in a store's row layout, padding zero.
TPixelBuffer ByteRows(const TPixelLayout& layout) {
    try {
        return TPixelBuffer(RowStride(layout.width, 8) * static_cast<size_t>(layout.height));
    } catch (const std::bad_alloc&) {
        throw EOutOfResources(msg::OutOfResources);
    }
}

// Numbers the image's colours in the order they first appear and writes
// each pixel's number into rows; false at the 257th colour, which leaves
// the rows unfinished (and fresh memory untouched beyond it).
bool NumberColours(const TPixelStore& image, TColourNumbers& numbers, TPixelBuffer& rows) {
    const TPixelLayout& layout = image.Layout();
    const size_t stride = RowStride(layout.width, 8);
    TBgrRows source(image);
    const int step = source.Step();
    TColor last = -1;
    uint8_t number = 0;
    for (int y = 0; y < layout.height; ++y) {
        const uint8_t* pixel = source.Row(y);
        uint8_t* out = rows.data() + static_cast<size_t>(y) * stride;
        for (int x = 0; x < layout.width; ++x, pixel += step) {
            const TColor colour = ColourAt(pixel);
            if (colour != last) {
                if (!numbers.Add(colour)) return false;
                number = numbers.NumberOf(colour);
                last = colour;
            }
            out[x] = number;
        }
        std::memset(out + layout.width, 0, stride - static_cast<size_t>(layout.width));
    }
    return true;
}

int BitsForEntries(int entries) { return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8; }

// The fewest bits of a grey ramp that holds every level exactly (a level
// of n bits stands for level * 255 / (2^n - 1)); 0 when a colour is no grey.
int GreyBits(const TColourNumbers& numbers) {
    int bits = 1;
    for (int i = 0; i < numbers.Count(); ++i) {
        const TColor colour = numbers.Colour(i);
        const int level = GetRValue(colour);
        if (GetGValue(colour) != level || GetBValue(colour) != level) return 0;
        while (level % (255 / ((1 << bits) - 1)) != 0)
            bits *= 2;
    }
    return bits;
}

TColorTable GreyRamp(int bits) {
    TColorTable ramp;
    const int top = (1 << bits) - 1;
    for (int value = 0; value <= top; ++value) {
        const auto level = static_cast<uint8_t>(value * 255 / top);
        ramp.push_back({level, level, level});
    }
    return ramp;
}

// The values, values[number], of the numbered rows packed in the layout's
// bits, the leftmost pixel in the highest bits of a byte.
TPixelStore PackValues(const TPixelBuffer& numbered, const std::array<uint8_t, 256>& values, TPixelLayout layout) {
    const size_t stride = RowStride(layout.width, 8);
    const int bits = layout.bitCount;
    TPixelStore packed(std::move(layout));
    const TPixelLayout& packedLayout = packed.Layout();
    for (int y = 0; y < packedLayout.height; ++y) {
        const uint8_t* number = numbered.data() + static_cast<size_t>(y) * stride;
        uint8_t* out = packed.Row(y);
        uint32_t byte = 0;
        int filled = 0;
        for (int x = 0; x < packedLayout.width; ++x) {
            byte = byte << bits | values[number[x]];
            filled += bits;
            if (filled == 8) {
                *out++ = static_cast<uint8_t>(byte);
                byte = 0;
                filled = 0;
            }
        }
        if (filled > 0) *out = static_cast<uint8_t>(byte << (8 - filled));
    }
    return packed;
}

}  // namespace

std::optional<TExactColours> ExactColours(const TPixelStore& image) {
    if (!image.HasPixels()) return std::nullopt;
    TColourNumbers numbers;
    TPixelBuffer numbered = ByteRows(image.Layout());
    if (!NumberColours(image, numbers, numbered)) return std::nullopt;

    const int paletteBits = BitsForEntries(numbers.Count());
    const int greyBits = GreyBits(numbers);
    const bool grey = greyBits != 0 && greyBits <= paletteBits;
    TPixelLayout layout;
    layout.width = image.Layout().width;
    layout.height = image.Layout().height;
    layout.device = false;
    layout.bitCount = grey ? greyBits : paletteBits;
    std::array<uint8_t, 256> values{};
    for (int number = 0; number < numbers.Count(); ++number) {
        if (grey) {
            values[number] = static_cast<uint8_t>(GetRValue(numbers.Colour(number)) >> (8 - greyBits));
        } else {
            values[number] = static_cast<uint8_t>(number);
            layout.palette.push_back(TPaletteEntry::FromColor(numbers.Colour(number)));
        }
    }
    if (grey) layout.palette = GreyRamp(greyBits);
    if (layout.bitCount < 8) return TExactColours{grey, PackValues(numbered, values, std::move(layout))};

    // A byte a pixel already: the numbers are the palette's indices, or
    // become the grey levels in place (the padding stays zero).
    if (grey) {
        const size_t stride = RowStride(layout.width, 8);
        for (int y = 0; y < layout.height; ++y) {
            uint8_t* row = numbered.data() + static_cast<size_t>(y) * stride;
            for (int x = 0; x < layout.width; ++x)
                row[x] = values[row[x]];
        }
    }
    return TExactColours{grey, TPixelStore(std::move(layout), std::move(numbered))};
}
