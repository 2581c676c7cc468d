#include "pixel_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Blocks from one huge page up take huge pages; rounding such a block up to
// whole huge pages adds less than one. (A 4 KiB page touched for the first
// time can cost some 15 us on a virtual machine, so a 3 MB JPEG file read
// into small pages costs more than a tenth of its decoding.)
constexpr size_t kHugeThreshold = kHugePage;

uint8_t* Allocate(size_t size) {
    if (size == 0) return nullptr;
    return static_cast<uint8_t*>(AllocateLargeBlock(size));
}

}  // namespace

void* AllocateLargeBlock(size_t size) {
    void* p = nullptr;
    if (size >= kHugeThreshold) {
        const size_t rounded = HugePageRoom(size);
        p = std::aligned_alloc(kHugePage, rounded);
        if (p) AdviseHugePages(p, rounded);
    } else {
        p = std::malloc(size);
    }
    if (!p) throw std::bad_alloc();
    return p;
}

// The whole memory pages the block touches are advised, not only its whole
// huge pages. A block from malloc lies in a mapping of its own that need not
// start or end on a huge page, so its first and last bytes may lie in small
// pages; those are populated in one call each, which costs a fraction of
// touching them one page at a time (a fault per page).
void AdviseHugePages(void* data, size_t size) {
    if (size < kHugeThreshold) return;
    static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(data) + size;
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    const uintptr_t firstWhole = (start + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t lastWhole = end & ~(kHugePage - 1);
    // Failures are harmless: the pages are then faulted in as they are written.
    if (firstWhole > start) ::madvise(reinterpret_cast<void*>(start), firstWhole - start, MADV_POPULATE_WRITE);
    const uintptr_t tail = std::max(lastWhole, firstWhole);
    if (end > tail)
        ::madvise(reinterpret_cast<void*>(tail), ((end + page - 1) & ~(page - 1)) - tail, MADV_POPULATE_WRITE);
}

size_t HugePageRoom(size_t size) {
    if (size < kHugeThreshold || size > SIZE_MAX - kHugePage) return size;
    return (size + kHugePage - 1) & ~(kHugePage - 1);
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

void TPixelBuffer::Resize(size_t size) {
    if (size == size_) return;
    if (size == 0 || !data_) {
        *this = TPixelBuffer(size);
        return;
    }
    // A large block already has whole huge pages of room.
    const size_t room = HugePageRoom(size);
    if (size_ >= kHugeThreshold && room == HugePageRoom(size_)) {
        size_ = size;
        return;
    }
    void* moved = std::realloc(data_, room);
    if (!moved && size < size_) {
        // Shrinking in place failed: the block stays as large as it was.
        size_ = size;
        return;
    }
    if (!moved) throw std::bad_alloc();
    if (size > size_) AdviseHugePages(moved, room);
    data_ = static_cast<uint8_t*>(moved);
    size_ = size;
}

void TPixelBuffer::clear() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
}
