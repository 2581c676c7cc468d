// Small PNG files made chunk by chunk, so that tests can break them on purpose.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

// SerializePng writes the type string as it stands and feeds its first four bytes into the CRC.
struct PngChunk {
    std::string type;
    std::vector<uint8_t> data;
};

// Most significant byte first, as PNG lengths and sizes are stored. For example, 258 gives {0, 0,
// 1, 2}.
inline std::vector<uint8_t> BigEndian32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// Builds the 13 data bytes of an IHDR chunk. interlace comes third among the defaulted arguments
// but is stored last, after compression and filter.
inline PngChunk Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, uint8_t interlace = 0,
                     uint8_t compression = 0, uint8_t filter = 0) {
    std::vector<uint8_t> data = BigEndian32(width);
    const std::vector<uint8_t> h = BigEndian32(height);
    data.insert(data.end(), h.begin(), h.end());
    data.insert(data.end(), {depth, colourType, compression, filter, interlace});
    return {"IHDR", data};
}

// Rows already filtered: each starts with its filter-type byte.
inline PngChunk Idat(const std::vector<uint8_t>& filteredRows) {
    // compressBound sizes the buffer for the worst case; after compress, size holds the actual
    // length, and resize trims the buffer to it.
    uLongf size = compressBound(static_cast<uLong>(filteredRows.size()));
    std::vector<uint8_t> out(size);
    compress(out.data(), &size, filteredRows.data(), static_cast<uLong>(filteredRows.size()));
    out.resize(size);
    return {"IDAT", out};
}

// The keyword, one NUL byte, then the text with no terminator.
inline PngChunk Text(const std::string& keyword, const std::string& text) {
    std::vector<uint8_t> data(keyword.begin(), keyword.end());
    data.push_back(0);
    data.insert(data.end(), text.begin(), text.end());
    return {"tEXt", data};
}

inline PngChunk Iend() { return {"IEND", {}}; }

// Writes the eight-byte signature, then for each chunk its length, type, data and a CRC over type
// and data. zeroCrcs writes 0 for every CRC, giving files with wrong checksums on purpose.
inline std::vector<uint8_t> SerializePng(const std::vector<PngChunk>& chunks, bool zeroCrcs = false) {
    std::vector<uint8_t> bytes = {137, 80, 78, 71, 13, 10, 26, 10};
    for (const PngChunk& c : chunks) {
        const std::vector<uint8_t> length = BigEndian32(static_cast<uint32_t>(c.data.size()));
        bytes.insert(bytes.end(), length.begin(), length.end());
        bytes.insert(bytes.end(), c.type.begin(), c.type.end());
        bytes.insert(bytes.end(), c.data.begin(), c.data.end());
        uLong crc = crc32(0, nullptr, 0);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(c.type.data()), 4);
        // Empty data is left out of the CRC, so data() of an empty vector is never passed to zlib.
        if (!c.data.empty()) crc = crc32(crc, c.data.data(), static_cast<uInt>(c.data.size()));
        const std::vector<uint8_t> tail = BigEndian32(zeroCrcs ? 0 : static_cast<uint32_t>(crc));
        bytes.insert(bytes.end(), tail.begin(), tail.end());
    }
    return bytes;
}

// Splits every IDAT chunk into pieces of at most size bytes.
inline std::vector<PngChunk> SplitIdat(const std::vector<PngChunk>& chunks, size_t size) {
    std::vector<PngChunk> out;
    for (const PngChunk& c : chunks) {
        if (c.type != "IDAT") {
            out.push_back(c);
            continue;
        }
        for (size_t at = 0; at < c.data.size(); at += size)
            out.push_back({"IDAT", std::vector<uint8_t>(
                                       c.data.begin() + static_cast<ptrdiff_t>(at),
                                       c.data.begin() + static_cast<ptrdiff_t>(std::min(at + size, c.data.size())))});
    }
    return out;
}
