// The memory behind a pixel store or a memory stream: uninitialised on
// allocation, and backed by huge pages when large, because touching fresh
// memory page by page costs more than decoding or writing into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Asks for huge pages behind a large block of fresh memory that was
// allocated elsewhere (a toolkit's buffer), before it is written. Small
// blocks are left as they are.
void AdviseHugePages(void* data, size_t size);
// The room to allocate for size bytes: large sizes rounded up to whole huge
// pages, so that the last bytes do not lie in small pages after the last
// whole huge page.
size_t HugePageRoom(size_t size);

class TPixelBuffer {
public:
    TPixelBuffer() = default;
    // size bytes, contents undefined. Throws std::bad_alloc.
    explicit TPixelBuffer(size_t size);
    explicit TPixelBuffer(const std::vector<uint8_t>& bytes);
    TPixelBuffer(const TPixelBuffer& other);
    TPixelBuffer& operator=(const TPixelBuffer& other);
    TPixelBuffer(TPixelBuffer&& other) noexcept;
    TPixelBuffer& operator=(TPixelBuffer&& other) noexcept;
    ~TPixelBuffer();

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear();

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
