// Byte streams: the common interface the codecs read from and write to,
// memory streams, file streams, and the all-or-nothing file writer that every
// save goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pixel_buffer.h"

struct stat;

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

// The writer every save goes through. A failed save leaves the file that was
// there as it was; a save never changes which files may be written, nor the
// file as the user knows it.
//
// Construction checks the target before anything is written: a target the
// process may not open for writing (read-only, someone else's without write
// permission, a FIFO nobody reads, a folder) is EFCreateError with the
// system's code, and nothing changes. The kernel decides, so root may write
// a read-only file, which stays read-only. A symbolic link is followed to the file
// it names, which is written; the link stays a link.
//
// Where it keeps the file as it is (a regular file of ours with one link, no
// access ACL, whose group and mode the new file can take, in a folder we may
// write) or where there is no file yet, the bytes go to an unnamed file in the
// target's folder, which Commit flushes to disk and only then puts in the
// target's place. A process killed before that leaves nothing behind. File
// systems without unnamed files get a short hidden name (".pelko-" and six
// characters) instead, removed unless Commit finished.
//
// Any other target (a writable file in a folder we may not write, a hard-linked
// file, someone else's, a FIFO, a device) is written in place: the bytes are
// kept in memory, and Commit reserves room for them before it overwrites the
// old content, so a full disk or the file size limit stops it while the old
// content is whole. A FIFO's reader gets the complete bytes on Commit; one
// that goes away makes Commit fail (no SIGPIPE).
//
// Without Commit nothing changes. Write, Seek and Commit throw EInOutError with
// the system's reason (full disk, file too large, ...).
class TAtomicFileStream : public TStream {
public:
    explicit TAtomicFileStream(const std::string& targetPath);
    ~TAtomicFileStream() override;
    TAtomicFileStream(const TAtomicFileStream&) = delete;
    TAtomicFileStream& operator=(const TAtomicFileStream&) = delete;
    size_t Read(void*, size_t) override { return 0; }
    size_t Write(const void* buffer, size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void Commit();
    const std::string& TargetPath() const { return target_; }

private:
    // A file descriptor closed when its owner goes.
    class TDescriptor {
    public:
        TDescriptor() = default;
        ~TDescriptor();
        TDescriptor(const TDescriptor&) = delete;
        TDescriptor& operator=(const TDescriptor&) = delete;
        void Reset(int fd = -1);
        int Get() const { return fd_; }
        explicit operator bool() const { return fd_ >= 0; }

    private:
        int fd_ = -1;
    };

    [[noreturn]] void CreateError(int code) const;
    // Makes the new file in the target's folder, with the old file's group
    // and mode when there is one; 0 or the system's code.
    int OpenTemporary(const struct stat* old);
    void DiscardTemporary();
    void FlushBuffer();
    void CommitReplacement();
    void CommitInPlace();

    std::string target_;
    TDescriptor folder_;      // the folder of the file the target names
    std::string name_;        // that file's name in it
    TDescriptor existing_;    // the old file, open for writing
    bool replacing_ = false;  // a file stands at the name
    bool inPlace_ = false;
    TDescriptor temporary_;      // the new file, when replacing by rename
    std::string temporaryName_;  // its hidden name, when it has one
    int64_t position_ = 0;
    std::vector<uint8_t> buffer_;
    TMemoryStream staged_;  // the whole new content, when in place
    bool committed_ = false;
};

// Programs call this first thing: a write past the file size limit then fails
// with an error the save reports, instead of a signal that kills the program.
void IgnoreFileSizeLimitSignal();

// Reads a whole file into memory (EFOpenError / EReadError).
std::vector<uint8_t> ReadWholeFile(const std::string& path);
// Reads the rest of a stream into memory (EReadError).
std::vector<uint8_t> ReadRemaining(TStream& stream);
