#include "jpeg_image.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "jpeg_metadata.h"
#include "libjpeg_adapters.h"
#include "pixel_buffer.h"
#include "pixel_limit.h"
#include "pixel_store.h"
#include "stream.h"

// After jpeglib.h, which libjpeg_adapters.h includes.
#include <jerror.h>

using libjpeg_adapters::Compressor;
using libjpeg_adapters::Decompressor;
using libjpeg_adapters::JPEGError;
using libjpeg_adapters::kFirstOutputSize;
using libjpeg_adapters::Protected;

// Every libjpeg call below runs in a Protected() body, under the rules
// libjpeg_adapters.h states for what such a body may hold.

namespace {

constexpr int kQuantizedColours = 236;
// Rows handed to libjpeg per call when they lie in memory one after another.
constexpr JDIMENSION kRowsPerCall = 16;

// ---------------------------------------------------------------- decoding

enum class DecodedRows { Colour24, Quantized, Cmyk };

// Four-component files come out of libjpeg as CMYK; Adobe's files store
// every sample inverted (255 = no ink), others store the ink itself.
void CmykRowToBgr(const JSAMPLE* cmyk, uint8_t* bgr, JDIMENSION width, bool inverted) {
    const unsigned flip = inverted ? 0 : 255;
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const unsigned k = cmyk[3] ^ flip;
        bgr[0] = static_cast<uint8_t>(((cmyk[2] ^ flip) * k + 127) / 255);
        bgr[1] = static_cast<uint8_t>(((cmyk[1] ^ flip) * k + 127) / 255);
        bgr[2] = static_cast<uint8_t>(((cmyk[0] ^ flip) * k + 127) / 255);
    }
}

// Reads every output row into the store; CMYK rows pass through one row of
// libjpeg's own memory on the way.
void ReadRows(jpeg_decompress_struct& info, TPixelStore& store, DecodedRows kind) {
    JSAMPARRAY cmyk = nullptr;
    if (kind == DecodedRows::Cmyk)
        cmyk = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, info.output_width * 4, 1);
    JSAMPROW rows[kRowsPerCall];
    while (info.output_scanline < info.output_height) {
        const JDIMENSION first = info.output_scanline;
        JDIMENSION read = 0;
        if (kind == DecodedRows::Cmyk) {
            read = jpeg_read_scanlines(&info, cmyk, 1);
            if (read == 1)
                CmykRowToBgr(cmyk[0], store.Row(static_cast<int>(first)), info.output_width, info.saw_Adobe_marker);
        } else {
            const JDIMENSION count = std::min(kRowsPerCall, info.output_height - first);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = store.Row(static_cast<int>(first + i));
            read = jpeg_read_scanlines(&info, rows, count);
        }
        // Our source never suspends, so every call makes progress; this
        // guards the loop all the same.
        if (read == 0) ERREXIT(&info, JERR_INPUT_EOF);
    }
}

// Reads the header and every pixel, and the header's metadata into metadata
// when given; decoder is used up.
TPixelStore DecodePixels(Decompressor& decoder, TJPEGPixelFormat format, const TReadLimits& limits,
                         TPhotoMetadata* metadata = nullptr) {
    decoder.keepMetadataSegments = metadata != nullptr;
    decoder.ReadHeader();
    jpeg_decompress_struct& info = decoder.info;
    // Kept segments live in libjpeg's memory only until the decoding ends.
    if (metadata) *metadata = ReadJpegMetadata(info);
    // A picture beyond the read's pixel limit is refused before libjpeg or
    // we allocate anything for it.
    limits.Check(info.image_width, info.image_height);

    // libjpeg chose greyscale output for greyscale files, CMYK for CMYK and
    // YCCK files, RGB for the rest; colour rows go out blue-green-red as the
    // bitmap stores them.
    DecodedRows kind = DecodedRows::Colour24;
    if (info.out_color_space == JCS_GRAYSCALE || (format == jf8Bit && info.out_color_space == JCS_RGB))
        kind = DecodedRows::Quantized;
    else if (info.out_color_space == JCS_CMYK)
        kind = DecodedRows::Cmyk;
    if (!Protected(decoder.error, [&] {
            info.scale_num = 1;
            info.scale_denom = 1;
            info.do_block_smoothing = TRUE;
            info.buffered_image = FALSE;
            if (kind == DecodedRows::Quantized) {
                info.quantize_colors = TRUE;
                info.desired_number_of_colors = kQuantizedColours;
            } else if (kind == DecodedRows::Colour24) {
                info.out_color_space = JCS_EXT_BGR;
            }
            jpeg_start_decompress(&info);
        }))
        decoder.Fail();

    TPixelLayout layout =
        FormatLayout(kind == DecodedRows::Quantized ? pf8bit : pf24bit, static_cast<int32_t>(info.output_width),
                     static_cast<int32_t>(info.output_height));
    if (kind == DecodedRows::Quantized) {
        // The colours the quantizer chose, in place of the standard table.
        layout.palette.clear();
        const bool grey = info.out_color_components == 1;
        for (int i = 0; i < info.actual_number_of_colors; ++i) {
            const JSAMPLE r = info.colormap[0][i];
            layout.palette.push_back(grey ? TPaletteEntry{r, r, r}
                                          : TPaletteEntry{r, info.colormap[1][i], info.colormap[2][i]});
        }
    }
    TPixelStore store(std::move(layout));

    if (!Protected(decoder.error, [&] {
            ReadRows(info, store, kind);
            jpeg_finish_decompress(&info);
        }))
        decoder.Fail();
    return store;
}

// ---------------------------------------------------------------- encoding

// Room for the encoded file of any photo at any quality: its 24-bit size
// (quality 100 on a noisy photo takes close to a third of it).
void ReserveOutput(TByteVector& bytes, const TPixelStore& store) {
    const uint64_t estimate =
        uint64_t{3} * static_cast<uint64_t>(store.Width()) * static_cast<uint64_t>(store.Height());
    try {
        bytes.reserve(static_cast<size_t>(std::max<uint64_t>(estimate, kFirstOutputSize)));
    } catch (const std::exception&) {
        // Without the room the vector simply doubles as it fills.
    }
}

TByteVector EncodeStore(const TPixelStore& store, int quality, bool progressive,
                        const std::vector<TJpegSegment>& segments) {
    // 24-bit and 32-bit rows go to libjpeg as they lie; any other format is
    // turned into blue-green-red a row at a time (palettes expanded).
    const bool direct = (store.BitCount() == 24 && !store.HasMasks()) || store.IsPlainBGRX32();
    std::vector<uint8_t> converted(direct ? 0 : 3 * static_cast<size_t>(store.Width()));
    TByteVector output;
    ReserveOutput(output, store);
    output.resize(kFirstOutputSize);
    Compressor encoder(output);
    jpeg_compress_struct& info = encoder.info;
    if (!Protected(encoder.error, [&] {
            jpeg_create_compress(&info);
            encoder.arrays.Install(reinterpret_cast<j_common_ptr>(&info));
            info.dest = &encoder.destination.pub;
            info.image_width = static_cast<JDIMENSION>(store.Width());
            info.image_height = static_cast<JDIMENSION>(store.Height());
            info.input_components = store.IsPlainBGRX32() ? 4 : 3;
            info.in_color_space = info.input_components == 4 ? JCS_EXT_BGRX : JCS_EXT_BGR;
            jpeg_set_defaults(&info);
            jpeg_set_quality(&info, quality, TRUE);
            if (progressive) jpeg_simple_progression(&info);
            jpeg_start_compress(&info, TRUE);
            WriteJpegSegments(info, segments);
            JSAMPROW rows[kRowsPerCall];
            while (info.next_scanline < info.image_height) {
                const JDIMENSION first = info.next_scanline;
                JDIMENSION count = 1;
                if (direct) {
                    // libjpeg only reads input rows, whatever the pointer type says.
                    count = std::min(kRowsPerCall, info.image_height - first);
                    for (JDIMENSION i = 0; i < count; ++i)
                        rows[i] = const_cast<JSAMPROW>(store.Row(static_cast<int>(first + i)));
                } else {
                    ReadRowBGR(store, static_cast<int>(first), converted.data());
                    rows[0] = converted.data();
                }
                if (jpeg_write_scanlines(&info, rows, count) == 0) ERREXIT(&info, JERR_CANT_SUSPEND);
            }
            jpeg_finish_compress(&info);
        }))
        throw JPEGError(encoder.error);
    return output;
}

const TByteVector& NoBytes() {
    static const TByteVector none;
    return none;
}

}  // namespace

// ---------------------------------------------------------------- TJPEGImage

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

int TJPEGImage::Width() const {
    if (bitmap_) return bitmap_->Width();
    return data_ ? data_->width : 0;
}

int TJPEGImage::Height() const {
    if (bitmap_) return bitmap_->Height();
    return data_ ? data_->height : 0;
}

bool TJPEGImage::Empty() const {
    if (bitmap_) return bitmap_->Empty();
    return !data_ || data_->width == 0;
}

void TJPEGImage::SetWidth(int) { throw EInvalidGraphicOperation(msg::JPEGSizeFixed); }
void TJPEGImage::SetHeight(int) { throw EInvalidGraphicOperation(msg::JPEGSizeFixed); }

void TJPEGImage::SetQuality(int quality) { quality_ = std::clamp(quality, 1, 100); }

void TJPEGImage::SetPixelFormat(TJPEGPixelFormat format) {
    if (format != pixelFormat_ && data_) bitmap_.reset();
    pixelFormat_ = format;
}

void TJPEGImage::LoadFromStream(TStream& stream) {
    auto data = std::make_shared<TJPEGData>();
    try {
        data->bytes = ReadRemaining(stream);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources(msg::OutOfResources);
    }
    if (!data->bytes.empty()) {
        Decompressor decoder(data->bytes);
        decoder.ReadHeader();
        data->width = static_cast<int>(decoder.info.image_width);
        data->height = static_cast<int>(decoder.info.image_height);
        data->grayscale = decoder.info.jpeg_color_space == JCS_GRAYSCALE;
        data->multiScan = jpeg_has_multiple_scans(&decoder.info);
    }
    progressive_ = data->multiScan;
    data_ = std::move(data);
    bitmap_.reset();
    Changed();
}

void TJPEGImage::SaveToStream(TStream& stream) {
    Compress();
    const TByteVector& bytes = Data();
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), bytes.size());
}

void TJPEGImage::Compress() {
    if (data_ || !bitmap_ || bitmap_->Empty()) return;
    auto data = std::make_shared<TJPEGData>();
    data->bytes = EncodeStore(bitmap_->Store(), quality_, progressive_, JpegMetadataSegments(Metadata));
    data->width = bitmap_->Width();
    data->height = bitmap_->Height();
    data->multiScan = progressive_;
    data_ = std::move(data);
}

const TByteVector& TJPEGImage::Data() const { return data_ ? data_->bytes : NoBytes(); }

void TJPEGImage::Decode() const {
    if (bitmap_) return;
    auto bitmap = std::make_unique<TBitmap>();
    if (data_) {
        Decompressor decoder(data_->bytes);
        bitmap->ReplaceStore(DecodePixels(decoder, pixelFormat_, ReadLimits));
    }
    bitmap_ = std::move(bitmap);
}

const TBitmap& TJPEGImage::Bitmap() const {
    Decode();
    return *bitmap_;
}

void TJPEGImage::Assign(const TGraphic* source) {
    if (source == this) return;
    if (!source) {
        data_.reset();
        bitmap_.reset();
        Changed();
        return;
    }
    if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(source)) {
        std::unique_ptr<TBitmap> bitmap;
        if (jpeg->bitmap_) {
            bitmap = std::make_unique<TBitmap>();
            bitmap->Assign(jpeg->bitmap_.get());
        }
        data_ = jpeg->data_;
        bitmap_ = std::move(bitmap);
        quality_ = jpeg->quality_;
        progressive_ = jpeg->progressive_;
        Metadata = jpeg->Metadata;
        pixelFormat_ = jpeg->pixelFormat_;
        Changed();
        return;
    }
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(source)) {
        auto copy = std::make_unique<TBitmap>();
        copy->Assign(bitmap);  // shares the pixels until one side changes them
        data_.reset();
        bitmap_ = std::move(copy);
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

bool TJPEGImage::AssignTo(TGraphic& dest) const {
    auto* bitmap = dynamic_cast<TBitmap*>(&dest);
    if (!bitmap) return false;
    bitmap->Assign(&Bitmap());
    return true;
}

void TJPEGImage::Draw(TCanvas& canvas, const TRect& rect) {
    Decode();
    bitmap_->Draw(canvas, rect);
}

void DecodeJpegInto(TBitmap& target, TStream& stream, const TReadLimits& limits, TPhotoMetadata* metadata) {
    Decompressor decoder(stream);
    target.ReplaceStore(DecodePixels(decoder, jf24Bit, limits, metadata));
}
