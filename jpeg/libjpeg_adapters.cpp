#include "libjpeg_adapters.h"

#include <jerror.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "exceptions.h"
#include "stream.h"

namespace libjpeg_adapters {

namespace {

// Each scan of a file costs a pass over the whole image, however few bytes it
// holds, so a crafted file of many near-empty scans decodes for minutes.
// Encoders write a dozen scans or so; past this many the file is refused.
constexpr int kMaxScans = 500;

// ---------------------------------------------------------------- errors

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

// libjpeg calls this between the pieces of its work while decoding. It has
// no message of its own for too many scans; the nearest says the progression
// of scans is not valid.
void LimitScans(j_common_ptr info) {
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxScans) ERREXIT(info, JERR_BAD_PROGRESSION);
}

// ---------------------------------------------------------------- source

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

}  // namespace

EJPEG JPEGError(int code) { return EJPEG(code); }
EJPEG JPEGError(const ErrorManager& error) { return JPEGError(error.pub.msg_code); }

// ---------------------------------------------------------------- coefficient arrays

void BlockArrays::Install(j_common_ptr info) {
    info->client_data = this;
    info->mem->request_virt_barray = Request;
    info->mem->access_virt_barray = Access;
}

// A new array of rowCount rows of blocksPerRow blocks, or nullptr when there
// is no memory for it.
BlockArray* BlockArrays::Add(JDIMENSION blocksPerRow, JDIMENSION rowCount, bool zeroed, JDIMENSION maxAccess) noexcept {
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

jvirt_barray_ptr BlockArrays::Request(j_common_ptr info, int, boolean preZero, JDIMENSION blocksPerRow,
                                      JDIMENSION rowCount, JDIMENSION maxAccess) {
    BlockArray* array = static_cast<BlockArrays*>(info->client_data)->Add(blocksPerRow, rowCount, preZero, maxAccess);
    if (!array) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    return reinterpret_cast<jvirt_barray_ptr>(array);
}

// The rows first ... first + count - 1, as libjpeg's own arrays hand them out.
JBLOCKARRAY BlockArrays::Access(j_common_ptr info, jvirt_barray_ptr handle, JDIMENSION first, JDIMENSION count,
                                boolean) {
    BlockArray& array = *reinterpret_cast<BlockArray*>(handle);
    if (count > array.maxAccess || first > array.rows.size() || count > array.rows.size() - first)
        ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
    return array.rows.data() + first;
}

// ---------------------------------------------------------------- libjpeg objects

Decompressor::Decompressor(const TByteVector& bytes) {
    Init();
    source.pub.next_input_byte = bytes.data();
    source.pub.bytes_in_buffer = bytes.size();
    source.size = bytes.size();
}

Decompressor::Decompressor(TStream& stream) {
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

Decompressor::~Decompressor() { jpeg_destroy_decompress(&info); }

void Decompressor::ReadHeader() {
    if (!Protected(error, [this] {
            jpeg_create_decompress(&info);
            arrays.Install(reinterpret_cast<j_common_ptr>(&info));
            info.src = &source.pub;
            info.progress = &progress;
            if (keepMetadataSegments)
                for (const int marker : {JPEG_APP0 + 1, JPEG_APP0 + 2, JPEG_COM})
                    jpeg_save_markers(&info, marker, 0xFFFF);
            jpeg_read_header(&info, TRUE);
        }))
        Fail();
}

void Decompressor::Fail() const {
    if (source.failure) std::rethrow_exception(source.failure);
    throw JPEGError(error);
}

void Decompressor::Init() {
    InitErrorManager(error);
    progress = {LimitScans, 0, 0, 0, 0};
    std::memset(&info, 0, sizeof info);  // destroying a half-made object is then harmless
    info.err = &error.pub;
    source.pub.init_source = InitSource;
    source.pub.fill_input_buffer = FillInputBuffer;
    source.pub.skip_input_data = SkipInputData;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = TermSource;
}

Compressor::Compressor(TByteVector& output) {
    InitErrorManager(error);
    std::memset(&info, 0, sizeof info);
    info.err = &error.pub;
    destination.pub.init_destination = InitDestination;
    destination.pub.empty_output_buffer = EmptyOutputBuffer;
    destination.pub.term_destination = TermDestination;
    destination.bytes = &output;
}

Compressor::~Compressor() { jpeg_destroy_compress(&info); }

}  // namespace libjpeg_adapters
