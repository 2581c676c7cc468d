// Reading back what the PNG writer produced: the chunk list (with CRCs
// checked) and the inflated image data.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

inline uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The chunks of a PNG file; a bad signature, a chunk running past the end or
// a wrong CRC fails the test.
inline std::vector<Chunk> ParseChunks(std::span<const uint8_t> file) {
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<Chunk> chunks;
    EXPECT_GE(file.size(), 8u);
    if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) {
        ADD_FAILURE() << "no PNG signature";
        return chunks;
    }
    size_t at = 8;
    while (at < file.size()) {
        if (file.size() - at < 12) {
            ADD_FAILURE() << "truncated chunk at " << at;
            break;
        }
        const uint32_t length = BigEndian32(&file[at]);
        if (file.size() - at - 12 < length) {
            ADD_FAILURE() << "chunk runs past the end at " << at;
            break;
        }
        Chunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
        chunk.data.assign(file.begin() + at + 8, file.begin() + at + 8 + length);
        const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, Z_NULL, 0), &file[at + 4], length + 4));
        EXPECT_EQ(BigEndian32(&file[at + 8 + length]), crc) << chunk.type;
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    return chunks;
}

inline std::vector<std::string> ChunkTypes(const std::vector<Chunk>& chunks) {
    std::vector<std::string> types;
    for (const Chunk& c : chunks)
        types.push_back(c.type);
    return types;
}

// Data of the only chunk of a type; empty (and a failure) when there is not exactly one.
inline std::vector<uint8_t> OnlyChunk(const std::vector<Chunk>& chunks, const std::string& type) {
    const Chunk* found = nullptr;
    int count = 0;
    for (const Chunk& c : chunks)
        if (c.type == type) {
            found = &c;
            ++count;
        }
    EXPECT_EQ(count, 1) << type;
    return count == 1 ? found->data : std::vector<uint8_t>{};
}

inline bool HasChunk(const std::vector<Chunk>& chunks, const std::string& type) {
    for (const Chunk& c : chunks)
        if (c.type == type) return true;
    return false;
}

inline std::vector<uint8_t> IdatStream(const std::vector<Chunk>& chunks) {
    std::vector<uint8_t> stream;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
    return stream;
}

// The filtered rows the IDAT chunks carry (the zlib stream must be complete).
inline std::vector<uint8_t> InflatedImageData(const std::vector<Chunk>& chunks) {
    const std::vector<uint8_t> compressed = IdatStream(chunks);
    std::vector<uint8_t> out;
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    uint8_t buffer[16384];
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    }
    EXPECT_EQ(result, Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u);
    inflateEnd(&z);
    return out;
}
