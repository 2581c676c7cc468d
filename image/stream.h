// Byte streams: the common interface the codecs read from and write to,
// memory streams and file streams. The all-or-nothing file writer that every
// save goes through is in atomic_file_stream.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pixel_buffer.h"

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    // Read and Write return how many bytes they moved; 0 at the end.
    virtual size_t Read(void* buffer, size_t count) = 0;
    virtual size_t Write(const void* buffer, size_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
    virtual int64_t Size();
    int64_t Remaining() { return Size() - Position(); }

    // Whole-buffer forms: EReadError / EWriteError when fewer bytes move.
    void ReadBuffer(void* buffer, size_t count);
    void WriteBuffer(const void* buffer, size_t count);

    // A writer's word that count bytes are coming from the current position;
    // a stream that keeps its bytes in memory makes room for them at once.
    // Only a hint: nothing else changes.
    virtual void Reserve(size_t /*count*/) {}
};

// A stream whose bytes lie in memory; readers may look at them in place.
class TCustomMemoryStream : public TStream {
public:
    virtual const uint8_t* Memory() const = 0;
    size_t Read(void* buffer, size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(MemorySize()); }

protected:
    virtual size_t MemorySize() const = 0;
    size_t position_ = 0;
};

// Owns its bytes and grows on write. Its room grows geometrically, so that
// bytes written in small pieces are copied a bounded number of times, and
// lies in the memory pixel stores take (huge pages when large), because
// touching fresh memory page by page costs more than writing into it; a
// writer that knows its size reserves it and is never copied. A write after
// a seek past the end leaves zeros in the gap.
class TMemoryStream : public TCustomMemoryStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(const std::vector<uint8_t>& bytes) : room_(bytes), size_(bytes.size()) {}
    const uint8_t* Memory() const override { return room_.data(); }
    size_t Write(const void* buffer, size_t count) override;
    void Reserve(size_t count) override;
    // The bytes written, valid until the next write.
    std::span<const uint8_t> Bytes() const { return {room_.data(), size_}; }
    // The bytes as a vector of their own (one copy); the stream is left empty.
    std::vector<uint8_t> TakeBytes();
    void Clear();
    void LoadFromFile(const std::string& path);
    void LoadFromStream(TStream& stream);

protected:
    size_t MemorySize() const override { return size_; }

private:
    // Room for at least capacity bytes, the written ones kept.
    void GrowTo(size_t capacity);

    TPixelBuffer room_;  // its size is the room; the first size_ bytes are written
    size_t size_ = 0;
};

// Reads bytes that somebody else owns; refuses writes.
class TPointerStream : public TCustomMemoryStream {
public:
    TPointerStream(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    const uint8_t* Memory() const override { return data_; }
    size_t Write(const void*, size_t) override { return 0; }

protected:
    size_t MemorySize() const override { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

// A regular file opened for reading (others may read it too): EFOpenError
// when it cannot be opened or is no regular file (a folder, a FIFO, a device),
// without waiting on it.
class TFileStream : public TStream {
public:
    explicit TFileStream(const std::string& path);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;
    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void*, size_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;

private:
    int fd_ = -1;
};

// Reads a whole file into memory (EFOpenError / EReadError).
TByteVector ReadWholeFile(const std::string& path);
// Reads the rest of a stream into memory (EReadError).
TByteVector ReadRemaining(TStream& stream);
