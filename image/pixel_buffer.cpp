#include "pixel_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugeThreshold = size_t{4} << 20;

uint8_t* Allocate(size_t size) {
    if (size == 0) return nullptr;
    void* p = nullptr;
    if (size >= kHugeThreshold) {
        const size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
        p = std::aligned_alloc(kHugePage, rounded);
        if (p) AdviseHugePages(p, rounded);
    } else {
        p = std::malloc(size);
    }
    if (!p) throw std::bad_alloc();
    return static_cast<uint8_t*>(p);
}

}  // namespace

void AdviseHugePages(void* data, size_t size) {
    if (size < kHugeThreshold) return;
    const auto start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (start + size) & ~(kHugePage - 1);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

TPixelBuffer::TPixelBuffer(size_t size) : data_(Allocate(size)), size_(size) {}

TPixelBuffer::TPixelBuffer(const std::vector<uint8_t>& bytes) : TPixelBuffer(bytes.size()) {
    if (size_) std::memcpy(data_, bytes.data(), size_);
}

TPixelBuffer::TPixelBuffer(const TPixelBuffer& other) : TPixelBuffer(other.size_) {
    if (size_) std::memcpy(data_, other.data_, size_);
}

TPixelBuffer& TPixelBuffer::operator=(const TPixelBuffer& other) {
    if (this != &other) *this = TPixelBuffer(other);
    return *this;
}

TPixelBuffer::TPixelBuffer(TPixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

TPixelBuffer& TPixelBuffer::operator=(TPixelBuffer&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

TPixelBuffer::~TPixelBuffer() { std::free(data_); }

void TPixelBuffer::clear() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
}
