/*
 * Implements the streams declared in stream.h. The base stream builds Size, Remaining and the
 * whole-buffer reads and writes on each subclass's Read, Write and Seek. Memory streams keep a
 * position into bytes held in memory, and the file stream wraps a read-only descriptor.
 * LoadFromStream, ReadWholeFile and ReadRemaining size one buffer from Remaining and fill it with
 * a single ReadBuffer, so a short read throws instead of returning fewer bytes.
 */
#include "stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "exceptions.h"

// Seeks to the end for the size, then back to where it was, so the position is left as found.
int64_t TStream::Size() {
    const int64_t here = Position();
    const int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(here, TSeekOrigin::soBeginning);
    return end;
}

void TStream::ReadBuffer(void* buffer, size_t count) {
    // A zero count never reaches Read, so an empty buffer never throws.
    if (count != 0 && Read(buffer, count) != count) throw EReadError(msg::ReadError);
}

void TStream::WriteBuffer(const void* buffer, size_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError(msg::WriteError);
}

// ---------------------------------------------------------------- memory

namespace {

// The least room a memory stream takes, so that small writes do not
// allocate again and again.
constexpr size_t kLeastRoom = 256;

}  // namespace

size_t TCustomMemoryStream::Read(void* buffer, size_t count) {
    const size_t size = MemorySize();
    // A position left past the end by a seek reads nothing, which keeps size - position_ from
    // wrapping.
    if (position_ >= size) return 0;
    const size_t n = std::min(count, size - position_);
    std::memcpy(buffer, Memory() + position_, n);
    position_ += n;
    return n;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) base = static_cast<int64_t>(position_);
    if (origin == TSeekOrigin::soEnd) base = static_cast<int64_t>(MemorySize());
    const int64_t target = base + offset;
    // Targets before the start clamp to 0, and targets past the end are kept. For example, at
    // position 10, Seek(-20, soCurrent) gives 0.
    position_ = target < 0 ? 0 : static_cast<size_t>(target);
    return static_cast<int64_t>(position_);
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
    if (count == 0) return 0;
    // The end position must fit in size_t.
    if (count > SIZE_MAX - position_) throw std::bad_alloc();
    const size_t end = position_ + count;
    // Room grows to the largest of the needed end, double the room and 256. Writing 10 bytes into
    // an empty stream gives room 256, and writing up to byte 300 with room 256 gives 512.
    if (end > room_.size()) GrowTo(std::max({end, room_.size() * 2, kLeastRoom}));
    // After a seek past the written bytes, the gap up to the position becomes zeros.
    if (position_ > size_) std::memset(room_.data() + size_, 0, position_ - size_);
    std::memcpy(room_.data() + position_, buffer, count);
    position_ = end;
    size_ = std::max(size_, end);
    return count;
}

void TMemoryStream::Reserve(size_t count) {
    // Grows to exactly the needed end, not geometrically. A count whose end would overflow is
    // ignored, as befits a hint.
    if (count <= SIZE_MAX - position_ && position_ + count > room_.size()) GrowTo(position_ + count);
}

void TMemoryStream::GrowTo(size_t capacity) {
    TPixelBuffer larger(capacity);
    // Only the first size_ bytes are carried over.
    if (size_) std::memcpy(larger.data(), room_.data(), size_);
    room_ = std::move(larger);
}

std::vector<uint8_t> TMemoryStream::TakeBytes() {
    std::vector<uint8_t> bytes(room_.data(), room_.data() + size_);
    Clear();
    return bytes;
}

void TMemoryStream::Clear() {
    room_.clear();
    size_ = 0;
    position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& path) {
    TFileStream file(path);
    LoadFromStream(file);
}

void TMemoryStream::LoadFromStream(TStream& stream) {
    // Reads from the stream's current position, so bytes already read are not loaded.
    const int64_t remaining = stream.Remaining();
    if (remaining < 0) throw EReadError(msg::ReadError);
    TPixelBuffer bytes(static_cast<size_t>(remaining));
    stream.ReadBuffer(bytes.data(), bytes.size());
    room_ = std::move(bytes);
    size_ = room_.size();
    position_ = 0;
}

// ---------------------------------------------------------------- files

// Only regular files are read. Opening a FIFO would wait for a writer for
// ever, and opening a device may do something by itself, so the name is
// looked at before it is opened; the open itself does not wait, and what was
// opened is looked at again in case the name changed in between.
TFileStream::TFileStream(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ >= 0) {
        // O_NONBLOCK only kept the open from waiting. Clearing it gives blocking reads, and if
        // that fails the file is closed.
        const int flags = ::fcntl(fd_, F_GETFL);
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
            ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    if (fd_ < 0) throw EFOpenError(FileOpenErrorMessage(path));
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

size_t TFileStream::Read(void* buffer, size_t count) {
    size_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
        // Retries when interrupted and stops at end of file or on an error, returning the bytes
        // read so far. Each call asks for at most SSIZE_MAX.
        const ssize_t n = ::read(fd_, out + done, std::min<size_t>(count - done, SSIZE_MAX));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t result = ::lseek(fd_, offset, whence);
    // Seek failures surface as read errors, including through Position and SetPosition.
    if (result < 0) throw EReadError(msg::ReadError);
    return result;
}

int64_t TFileStream::Size() {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) throw EReadError(msg::ReadError);
    // Uses fstat, so the size comes without moving the file offset.
    return info.st_size;
}

TByteVector ReadWholeFile(const std::string& path) {
    TFileStream file(path);
    return ReadRemaining(file);
}

TByteVector ReadRemaining(TStream& stream) {
    const int64_t remaining = stream.Remaining();
    if (remaining < 0) throw EReadError(msg::ReadError);
    TByteVector bytes(static_cast<size_t>(remaining));
    stream.ReadBuffer(bytes.data(), bytes.size());
    return bytes;
}
