#include "webp_image.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "bitmap.h"
#include "pixel_buffer.h"
#include "pixel_store.h"
#include "stream.h"

namespace {

std::string MessageOf(TWebPFailure failure) {
    switch (failure) {
        case TWebPFailure::Invalid:
            break;
        case TWebPFailure::CutShort:
            return msg::WebPCutShort;
        case TWebPFailure::Animated:
            return msg::WebPAnimated;
        case TWebPFailure::TooLarge:
            return FormatMessage(msg::WebPTooLarge, {std::to_string(kWebPMaxSide)});
    }
    return msg::WebPInvalid;
}

[[noreturn]] void FailWith(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY:
            throw EOutOfResources(msg::OutOfResources);
        case VP8_STATUS_NOT_ENOUGH_DATA:
            throw EWebP(TWebPFailure::CutShort);
        default:
            throw EWebP(TWebPFailure::Invalid);
    }
}

// ---------------------------------------------------------------- decoding

// The rest of a stream's bytes: looked at in place when they lie in memory
// already (a paste), else read (a file).
class TInputBytes {
public:
    explicit TInputBytes(TStream& stream) {
        if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&stream)) {
            const int64_t position = memory->Position();
            data_ = memory->Memory() + position;
            size_ = static_cast<size_t>(memory->Size() - position);
            memory->Seek(0, TSeekOrigin::soEnd);
            return;
        }
        try {
            copy_ = ReadRemaining(stream);
        } catch (const std::bad_alloc&) {
            throw EOutOfResources(msg::OutOfResources);
        }
        data_ = copy_.data();
        size_ = copy_.size();
    }
    const uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }

private:
    TByteVector copy_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Whether the bytes begin as much of a WebP file's "RIFF", size, "WEBP" as
// they hold: libwebp finds too few bytes in both a file cut short and any
// short file of something else.
bool StartsLikeWebP(const uint8_t* data, size_t size) {
    static constexpr char kRiff[] = "RIFF", kWebP[] = "WEBP";
    return std::memcmp(data, kRiff, std::min<size_t>(size, 4)) == 0 &&
           (size <= 8 || std::memcmp(data + 8, kWebP, std::min<size_t>(size - 8, 4)) == 0);
}

// Blue, green, red and alpha made blue, green, red and an unused zero: each
// colour weighed by its alpha against white, rounded to the nearest value.
void LayOverWhite(TPixelStore& store) {
    const TPixelLayout& layout = store.Layout();
    for (int y = 0; y < layout.height; ++y) {
        uint8_t* pixel = store.Row(y);
        for (int x = 0; x < layout.width; ++x, pixel += 4) {
            const unsigned alpha = pixel[3];
            if (alpha != 255)
                for (int channel = 0; channel < 3; ++channel)
                    pixel[channel] =
                        static_cast<uint8_t>((pixel[channel] * alpha + 255u * (255u - alpha) + 127u) / 255u);
            pixel[3] = 0;
        }
    }
}

TPixelStore DecodePixels(const uint8_t* data, size_t size, const TReadLimits& limits) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw EWebP(TWebPFailure::Invalid);
    const VP8StatusCode header = WebPGetFeatures(data, size, &config.input);
    if (header == VP8_STATUS_NOT_ENOUGH_DATA && !StartsLikeWebP(data, size)) throw EWebP(TWebPFailure::Invalid);
    if (header != VP8_STATUS_OK) FailWith(header);
    // libwebp decodes single pictures only; rather than show a first frame
    // that may cover a part of the canvas alone, an animation is refused.
    if (config.input.has_animation) throw EWebP(TWebPFailure::Animated);
    limits.Check(config.input.width, config.input.height);

    const bool alpha = config.input.has_alpha != 0;
    TPixelStore store(FormatLayout(alpha ? pf32bit : pf24bit, config.input.width, config.input.height));
    const TPixelLayout& layout = store.Layout();
    const size_t stride = RowStride(layout.width, layout.bitCount);
    // Decoded straight into the store's rows.
    config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = store.Row(0);
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = stride * static_cast<size_t>(layout.height);
    const VP8StatusCode status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) FailWith(status);
    if (alpha) LayOverWhite(store);
    return store;
}

// ---------------------------------------------------------------- encoding

class TWebPPicture {
public:
    TWebPPicture() {
        if (!WebPPictureInit(&picture)) throw EWebP(TWebPFailure::Invalid);
    }
    ~TWebPPicture() { WebPPictureFree(&picture); }
    TWebPPicture(const TWebPPicture&) = delete;
    TWebPPicture& operator=(const TWebPPicture&) = delete;
    WebPPicture picture;
};

class TWebPOutput {
public:
    TWebPOutput() { WebPMemoryWriterInit(&writer); }
    ~TWebPOutput() { WebPMemoryWriterClear(&writer); }
    TWebPOutput(const TWebPOutput&) = delete;
    TWebPOutput& operator=(const TWebPOutput&) = delete;
    WebPMemoryWriter writer;
};

// Hands the store's pixels to the picture: 24-bit and 32-bit rows as they
// lie; any other format as blue-green-red rows made for it (palettes
// expanded).
bool ImportPixels(const TPixelStore& store, WebPPicture& picture) {
    const TPixelLayout& layout = store.Layout();
    const int stride = static_cast<int>(RowStride(layout.width, layout.bitCount));
    if (layout.IsPlainBGRX32()) return WebPPictureImportBGRX(&picture, store.Row(0), stride);
    if (layout.bitCount == 24 && !layout.hasMasks) return WebPPictureImportBGR(&picture, store.Row(0), stride);
    const size_t rowBytes = size_t{3} * static_cast<size_t>(layout.width);
    TPixelBuffer bgr(rowBytes * static_cast<size_t>(layout.height));
    for (int y = 0; y < layout.height; ++y)
        ReadRowBGR(store, y, bgr.data() + rowBytes * static_cast<size_t>(y));
    return WebPPictureImportBGR(&picture, bgr.data(), static_cast<int>(rowBytes));
}

[[noreturn]] void FailWith(WebPEncodingError error) {
    if (error == VP8_ENC_ERROR_OUT_OF_MEMORY || error == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY)
        throw EOutOfResources(msg::OutOfResources);
    if (error == VP8_ENC_ERROR_BAD_DIMENSION) throw EWebP(TWebPFailure::TooLarge);
    throw EWebP(TWebPFailure::Invalid);
}

}  // namespace

EWebP::EWebP(TWebPFailure failure) : EInvalidGraphic(MessageOf(failure)), failure_(failure) {}

void DecodeWebpInto(TBitmap& target, TStream& stream, const TReadLimits& limits) {
    const TInputBytes bytes(stream);
    // Nothing at all is no picture, as an empty BMP or PNG file is.
    if (bytes.Size() == 0) {
        target.ReplaceStore(TPixelStore());
        return;
    }
    target.ReplaceStore(DecodePixels(bytes.Data(), bytes.Size(), limits));
}

void EncodeWebp(const TBitmap& image, TStream& out, int quality) {
    if (image.Empty()) return;
    const TPixelStore& store = image.Store();
    const TPixelLayout& layout = store.Layout();
    if (layout.width > kWebPMaxSide || layout.height > kWebPMaxSide) throw EWebP(TWebPFailure::TooLarge);
    quality = std::clamp(quality, 1, kWebPLossless);

    WebPConfig config;
    if (!WebPConfigInit(&config)) throw EWebP(TWebPFailure::Invalid);
    if (quality == kWebPLossless) {
        // At the effort cwebp -lossless takes by default (quality 75, method 4).
        config.lossless = 1;
    } else {
        config.quality = static_cast<float>(quality);
    }
    TWebPPicture picture;
    TWebPOutput output;
    picture.picture.use_argb = config.lossless;
    picture.picture.width = layout.width;
    picture.picture.height = layout.height;
    picture.picture.writer = WebPMemoryWrite;
    picture.picture.custom_ptr = &output.writer;
    try {
        if (!ImportPixels(store, picture.picture)) FailWith(picture.picture.error_code);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources(msg::OutOfResources);
    }
    if (!WebPEncode(&config, &picture.picture)) FailWith(picture.picture.error_code);
    out.WriteBuffer(output.writer.mem, output.writer.size);
}
