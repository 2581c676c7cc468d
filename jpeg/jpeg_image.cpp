#include "jpeg_image.h"

// clang-format off
#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE and size_t without including them
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "pixel_buffer.h"
#include "pixel_limit.h"
#include "pixel_store.h"
#include "stream.h"

// libjpeg reports fatal errors through error_exit, which must not return.
// Ours longjmps back to the Protected() call that started the libjpeg work.
// The jump leaves only libjpeg's C frames, our callbacks, and the bodies
// handed to Protected() with what they call: none of these hold anything
// with a destructor, and the callbacks that read a stream catch what it
// throws before they hand control back to libjpeg. Every C++ object lives
// outside, and the libjpeg objects are destroyed by their owners on every
// path. Each image carries its own error manager, so several images may be
// decoded or encoded on different threads at once.

namespace {

constexpr int kQuantizedColours = 236;
// Rows handed to libjpeg per call when they lie in memory one after another.
constexpr JDIMENSION kRowsPerCall = 16;
constexpr size_t kFirstOutputSize = size_t{64} << 10;
// Each scan of a file costs a pass over the whole image, however few bytes it
// holds, so a crafted file of many near-empty scans decodes for minutes.
// Encoders write a dozen scans or so; past this many the file is refused.
constexpr int kMaxScans = 500;

struct ErrorManager {
    jpeg_error_mgr pub;  // first, so libjpeg's pointer leads back here
    std::jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }
// Warnings (corrupt but skippable data, a file cut short) are not reported,
// and nothing is ever printed.
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}
void FormatNothing(j_common_ptr, char* buffer) { buffer[0] = '\0'; }
void ResetErrorManager(j_common_ptr info) {
    info->err->num_warnings = 0;
    info->err->msg_code = 0;
}

void InitErrorManager(ErrorManager& error) {
    jpeg_std_error(&error.pub);
    error.pub.error_exit = ErrorExit;
    error.pub.emit_message = EmitMessage;
    error.pub.output_message = OutputMessage;
    error.pub.format_message = FormatNothing;
    error.pub.reset_error_mgr = ResetErrorManager;
}

EJPEG JPEGError(int code) { return EJPEG(code); }
EJPEG JPEGError(const ErrorManager& error) { return JPEGError(error.pub.msg_code); }

// libjpeg calls this between the pieces of its work while decoding. It has
// no message of its own for too many scans; the nearest says the progression
// of scans is not valid.
void LimitScans(j_common_ptr info) {
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxScans) ERREXIT(info, JERR_BAD_PROGRESSION);
}

// Runs body, which calls libjpeg; false when libjpeg gave up with an error.
// body must not create objects with destructors (see above).
template <typename Body>
bool Protected(ErrorManager& error, Body&& body) {
    if (setjmp(error.jump)) return false;
    body();
    return true;
}

// ---------------------------------------------------------------- source

// Hands libjpeg the file's bytes: all at once when they lie in memory, or a
// block at a time from a stream. Past the end libjpeg gets an end-of-image
// marker, so a file cut short decodes as far as it goes and the rest is
// filled as libjpeg fills a missing scan; a file with no bytes at all is an
// error. A stream that gives fewer bytes than it said it had left fails as
// reading it whole would (EReadError); what the stream threw waits in
// `failure` while libjpeg unwinds, and the decoder rethrows it.
struct Source {
    jpeg_source_mgr pub{};      // first, so libjpeg's pointer leads back here
    size_t size = 0;            // of the whole file
    TStream* stream = nullptr;  // none when the whole file is in memory
    size_t unread = 0;          // bytes the stream has yet to give
    std::unique_ptr<JOCTET[]> block;
    std::exception_ptr failure;
};

// Large enough that reading costs little per byte, small enough to stay in
// the processor's cache while libjpeg consumes it.
constexpr size_t kReadBlock = size_t{64} << 10;

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}

Source& SourceOf(j_decompress_ptr info) { return *reinterpret_cast<Source*>(info->src); }

// Runs a call to the stream, keeping what it throws; false when it threw.
template <typename Call>
bool StreamCall(Source& source, Call&& call) noexcept {
    try {
        call();
        return true;
    } catch (...) {
        source.failure = std::current_exception();
        return false;
    }
}

boolean FillInputBuffer(j_decompress_ptr info) {
    Source& source = SourceOf(info);
    if (source.unread > 0) {
        size_t got = 0;
        if (!StreamCall(source, [&] {
                got = source.stream->Read(source.block.get(), std::min(source.unread, kReadBlock));
                if (got == 0) throw EReadError(msg::ReadError);
            }))
            ERREXIT(info, JERR_FILE_READ);
        source.unread -= got;
        info->src->next_input_byte = source.block.get();
        info->src->bytes_in_buffer = got;
        return TRUE;
    }
    if (source.size == 0) ERREXIT(info, JERR_INPUT_EMPTY);
    WARNMS(info, JWRN_JPEG_EOF);
    info->src->next_input_byte = kEndOfImage;
    info->src->bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    Source& source = SourceOf(info);
    jpeg_source_mgr& src = *info->src;
    if (static_cast<unsigned long>(count) <= src.bytes_in_buffer) {
        src.next_input_byte += count;
        src.bytes_in_buffer -= static_cast<size_t>(count);
        return;
    }
    // Past what is in hand: the stream skips the rest; past the file's end,
    // libjpeg gets the end of the image at once.
    const size_t beyond = static_cast<size_t>(count) - src.bytes_in_buffer;
    src.bytes_in_buffer = 0;
    if (beyond > source.unread) {
        source.unread = 0;
        FillInputBuffer(info);
        return;
    }
    if (!StreamCall(source, [&] { source.stream->Seek(static_cast<int64_t>(beyond), TSeekOrigin::soCurrent); }))
        ERREXIT(info, JERR_FILE_READ);
    source.unread -= beyond;
}

void TermSource(j_decompress_ptr) {}

// ---------------------------------------------------------------- destination

// Collects the encoded file in a vector. The encoder reserves room for it
// first (room never written costs no memory) and the vector grows within
// that room a step at a time; only past it does it double, which touches
// fresh pages twice (the copy and the new part).
struct MemoryDestination {
    jpeg_destination_mgr pub;
    TByteVector* bytes;
};

bool GrowOutput(TByteVector& bytes) noexcept {
    if (bytes.size() > bytes.max_size() / 2) return false;
    size_t wanted = bytes.size() * 2;
    if (bytes.capacity() > bytes.size())
        wanted = std::min(bytes.capacity(), bytes.size() + std::max(bytes.size() / 8, kFirstOutputSize));
    try {
        bytes.resize(wanted);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Room for the encoded file of any photo at any quality: its 24-bit size
// (quality 100 on a noisy photo takes close to a third of it).
void ReserveOutput(TByteVector& bytes, const TPixelStore& store) {
    const uint64_t estimate = uint64_t{3} * static_cast<uint64_t>(store.width) * static_cast<uint64_t>(store.height);
    try {
        bytes.reserve(static_cast<size_t>(std::max<uint64_t>(estimate, kFirstOutputSize)));
    } catch (const std::exception&) {
        // Without the room the vector simply doubles as it fills.
    }
}

void InitDestination(j_compress_ptr info) {
    TByteVector& bytes = *reinterpret_cast<MemoryDestination*>(info->dest)->bytes;
    info->dest->next_output_byte = bytes.data();
    info->dest->free_in_buffer = bytes.size();
}

boolean EmptyOutputBuffer(j_compress_ptr info) {
    TByteVector& bytes = *reinterpret_cast<MemoryDestination*>(info->dest)->bytes;
    const size_t used = bytes.size();  // libjpeg calls only when all is used
    if (!GrowOutput(bytes)) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    info->dest->next_output_byte = bytes.data() + used;
    info->dest->free_in_buffer = bytes.size() - used;
    return TRUE;
}

void TermDestination(j_compress_ptr info) {
    TByteVector& bytes = *reinterpret_cast<MemoryDestination*>(info->dest)->bytes;
    bytes.resize(bytes.size() - info->dest->free_in_buffer);  // shrinking: never allocates
}

// ---------------------------------------------------------------- coefficient arrays

// Progressive files need every coefficient of the image at once, 128 bytes
// an 8 x 8 block: some 36 MB for 12 megapixels, in libjpeg's block arrays.
// libjpeg takes them from malloc, where each fresh 4 KiB page costs a fault
// that takes longer than the transform that fills it. Ours come from pixel
// buffers instead (huge pages when large) and live as long as the
// compressor or decompressor that asked for them, always in memory, as
// libjpeg keeps its own whenever memory allows.
struct BlockArray {
    TPixelBuffer blocks;
    std::vector<JBLOCKROW> rows;
    JDIMENSION maxAccess = 0;
};

class BlockArrays {
public:
    // Takes over libjpeg's block arrays for info; call after creating it.
    void Install(j_common_ptr info) {
        info->client_data = this;
        info->mem->request_virt_barray = Request;
        info->mem->access_virt_barray = Access;
    }

private:
    // A new array of rowCount rows of blocksPerRow blocks, or nullptr when
    // there is no memory for it.
    BlockArray* Add(JDIMENSION blocksPerRow, JDIMENSION rowCount, bool zeroed, JDIMENSION maxAccess) noexcept {
        size_t rowBytes = 0, bytes = 0;
        if (__builtin_mul_overflow(size_t{blocksPerRow}, sizeof(JBLOCK), &rowBytes) ||
            __builtin_mul_overflow(rowBytes, size_t{rowCount}, &bytes))
            return nullptr;
        try {
            auto array = std::make_unique<BlockArray>();
            array->blocks = TPixelBuffer(bytes);
            if (zeroed && bytes) std::memset(array->blocks.data(), 0, bytes);
            array->rows.resize(rowCount);
            for (JDIMENSION i = 0; i < rowCount; ++i)
                array->rows[i] = reinterpret_cast<JBLOCKROW>(array->blocks.data() + i * rowBytes);
            array->maxAccess = maxAccess;
            arrays_.push_back(std::move(array));
        } catch (const std::exception&) {
            return nullptr;
        }
        return arrays_.back().get();
    }

    static jvirt_barray_ptr Request(j_common_ptr info, int, boolean preZero, JDIMENSION blocksPerRow,
                                    JDIMENSION rowCount, JDIMENSION maxAccess) {
        BlockArray* array =
            static_cast<BlockArrays*>(info->client_data)->Add(blocksPerRow, rowCount, preZero, maxAccess);
        if (!array) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
        return reinterpret_cast<jvirt_barray_ptr>(array);
    }

    // The rows first ... first + count - 1, as libjpeg's own arrays hand them out.
    static JBLOCKARRAY Access(j_common_ptr info, jvirt_barray_ptr handle, JDIMENSION first, JDIMENSION count, boolean) {
        BlockArray& array = *reinterpret_cast<BlockArray*>(handle);
        if (count > array.maxAccess || first > array.rows.size() || count > array.rows.size() - first)
            ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
        return array.rows.data() + first;
    }

    std::vector<std::unique_ptr<BlockArray>> arrays_;
};

// ---------------------------------------------------------------- libjpeg objects

class Decompressor {
public:
    // Decodes the file held in bytes.
    explicit Decompressor(const TByteVector& bytes) {
        Init();
        source.pub.next_input_byte = bytes.data();
        source.pub.bytes_in_buffer = bytes.size();
        source.size = bytes.size();
    }
    // Decodes the file that the rest of stream holds, reading it as it goes.
    explicit Decompressor(TStream& stream) {
        Init();
        const int64_t remaining = stream.Remaining();
        if (remaining < 0) throw EReadError(msg::ReadError);
        source.size = source.unread = static_cast<size_t>(remaining);
        source.stream = &stream;
        try {
            source.block = std::make_unique_for_overwrite<JOCTET[]>(std::min(source.size, kReadBlock));
        } catch (const std::bad_alloc&) {
            throw EOutOfResources(msg::OutOfResources);
        }
    }
    ~Decompressor() { jpeg_destroy_decompress(&info); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Creates the decompressor and reads the file's header.
    void ReadHeader() {
        if (!Protected(error, [this] {
                jpeg_create_decompress(&info);
                arrays.Install(reinterpret_cast<j_common_ptr>(&info));
                info.src = &source.pub;
                info.progress = &progress;
                jpeg_read_header(&info, TRUE);
            }))
            Fail();
    }

    // After libjpeg gave up: what reading the stream threw, or libjpeg's error.
    [[noreturn]] void Fail() const {
        if (source.failure) std::rethrow_exception(source.failure);
        throw JPEGError(error);
    }

    ErrorManager error;
    BlockArrays arrays;
    Source source;
    jpeg_progress_mgr progress{LimitScans, 0, 0, 0, 0};
    jpeg_decompress_struct info;

private:
    void Init() {
        InitErrorManager(error);
        std::memset(&info, 0, sizeof info);  // destroying a half-made object is then harmless
        info.err = &error.pub;
        source.pub.init_source = InitSource;
        source.pub.fill_input_buffer = FillInputBuffer;
        source.pub.skip_input_data = SkipInputData;
        source.pub.resync_to_restart = jpeg_resync_to_restart;
        source.pub.term_source = TermSource;
    }
};

class Compressor {
public:
    explicit Compressor(TByteVector& output) {
        InitErrorManager(error);
        std::memset(&info, 0, sizeof info);
        info.err = &error.pub;
        destination.pub.init_destination = InitDestination;
        destination.pub.empty_output_buffer = EmptyOutputBuffer;
        destination.pub.term_destination = TermDestination;
        destination.bytes = &output;
    }
    ~Compressor() { jpeg_destroy_compress(&info); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    ErrorManager error;
    BlockArrays arrays;
    MemoryDestination destination;
    jpeg_compress_struct info;
};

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

// Reads the header and every pixel; decoder is used up.
TPixelStore DecodePixels(Decompressor& decoder, TJPEGPixelFormat format, const TReadLimits& limits) {
    decoder.ReadHeader();
    jpeg_decompress_struct& info = decoder.info;
    // A picture beyond the read's pixel limit is refused before libjpeg or
    // we allocate anything for it, with libjpeg's own code for too large an image.
    if (!limits.Allows(info.image_width, info.image_height)) throw JPEGError(JERR_IMAGE_TOO_BIG);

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

TByteVector EncodeStore(const TPixelStore& store, int quality, bool progressive) {
    // 24-bit and 32-bit rows go to libjpeg as they lie; any other format is
    // turned into blue-green-red a row at a time (palettes expanded).
    const bool direct = !store.hasMasks && (store.bitCount == 24 || store.bitCount == 32);
    std::vector<uint8_t> converted(direct ? 0 : 3 * static_cast<size_t>(store.width));
    TByteVector output;
    ReserveOutput(output, store);
    output.resize(kFirstOutputSize);
    Compressor encoder(output);
    jpeg_compress_struct& info = encoder.info;
    if (!Protected(encoder.error, [&] {
            jpeg_create_compress(&info);
            encoder.arrays.Install(reinterpret_cast<j_common_ptr>(&info));
            info.dest = &encoder.destination.pub;
            info.image_width = static_cast<JDIMENSION>(store.width);
            info.image_height = static_cast<JDIMENSION>(store.height);
            info.input_components = store.bitCount == 32 && direct ? 4 : 3;
            info.in_color_space = info.input_components == 4 ? JCS_EXT_BGRX : JCS_EXT_BGR;
            jpeg_set_defaults(&info);
            jpeg_set_quality(&info, quality, TRUE);
            if (progressive) jpeg_simple_progression(&info);
            jpeg_start_compress(&info, TRUE);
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
    data->bytes = EncodeStore(bitmap_->Store(), quality_, progressive_);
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

void DecodeJpegInto(TBitmap& target, TStream& stream, const TReadLimits& limits) {
    Decompressor decoder(stream);
    target.ReplaceStore(DecodePixels(decoder, jf24Bit, limits));
}
