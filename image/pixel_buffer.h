// The memory behind a pixel store or a memory stream: uninitialised on
// allocation, and backed by huge pages when large, because touching fresh
// memory page by page costs more than decoding or writing into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// Asks for huge pages behind a large block of fresh memory that was
// allocated elsewhere (a toolkit's buffer), before it is written. Small
// blocks are left as they are.
void AdviseHugePages(void* data, size_t size);
// The room to allocate for size bytes: large sizes rounded up to whole huge
// pages, so that the last bytes do not lie in small pages after the last
// whole huge page.
size_t HugePageRoom(size_t size);
// A block of size bytes (not 0), contents undefined, from the same memory as
// pixel buffers: huge pages when large. Freed with std::free. Throws
// std::bad_alloc.
void* AllocateLargeBlock(size_t size);

// Gives a vector the memory of pixel buffers. Elements the vector makes
// without a value (resize) are left uninitialised, as in a pixel buffer: the
// vector is written right after (a file read into it, an encoder's output).
template <class T>
struct TLargeBlockAllocator {
    using value_type = T;
    TLargeBlockAllocator() = default;
    template <class U>
    TLargeBlockAllocator(const TLargeBlockAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(AllocateLargeBlock(n * sizeof(T)));
    }
    void deallocate(T* p, size_t) noexcept { std::free(p); }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const TLargeBlockAllocator&, const TLargeBlockAllocator&) { return true; }
};

// Bytes that may run to megabytes: whole files, encoded images.
using TByteVector = std::vector<uint8_t, TLargeBlockAllocator<uint8_t>>;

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
    // Changes the size, keeping the bytes both sizes hold; new bytes are
    // undefined and the memory may move. Throws std::bad_alloc.
    void Resize(size_t size);

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
