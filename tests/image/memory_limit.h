// Running an edit where memory runs out: in a child process whose address
// space may grow by only a little, so that the edit's new pixels cannot be
// allocated however much memory the machine has.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "bitmap.h"
#include "exceptions.h"

// AddressSanitizer reserves terabytes of address space for its shadow
// memory and aborts when an allocation fails, so a limit on the address
// space cannot be tried under it.
#if defined(__SANITIZE_ADDRESS__)
#define PELKO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELKO_ADDRESS_SANITIZER 1
#endif
#endif

// The address space this process holds now, in bytes.
inline size_t AddressSpaceInUse() {
    size_t pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// In a child process whose address space may grow by `room` bytes only,
// the edit fails with EOutOfResources and leaves the image's size and
// stored bytes as they were.
inline void ExpectOutOfResourcesLeavesImage(TBitmap& image, const std::function<void(TBitmap&)>& edit, size_t room,
                                            const std::string& label) {
    const auto child = [&] {
        const TPixelStore& store = image.Store();
        const int width = store.Width(), height = store.Height();
        const std::vector<uint8_t> before(store.Data(), store.Data() + store.ByteSize());
        const rlimit limit{AddressSpaceInUse() + room, AddressSpaceInUse() + room};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(10);
        try {
            edit(image);
            std::_Exit(11);  // accepted
        } catch (const EOutOfResources&) {
        } catch (...) {
            std::_Exit(12);
        }
        const TPixelStore& after = image.Store();
        const bool same = after.Width() == width && after.Height() == height && after.ByteSize() == before.size() &&
                          std::memcmp(after.Data(), before.data(), before.size()) == 0;
        std::_Exit(same ? 0 : 13);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "") << label;
}
