// The all-or-nothing file writer that every save goes through.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stream.h"

// The writer every save goes through. A failed save leaves the file that was
// there as it was; a save never changes which files may be written, nor the
// file as the user knows it.
//
// Construction checks the target before anything is written: a target the
// process may not open for writing (read-only, someone else's without write
// permission, a FIFO nobody reads, a folder) is EFCreateError with the
// system's code, and nothing changes. The kernel decides, opening the target
// as the shell's ">" would, so root may write a read-only file, which stays
// read-only, and the kernel's rules for sticky folders such as /tmp
// (fs.protected_symlinks, fs.protected_regular) refuse another user's link or
// file there. A symbolic link is followed, only as the kernel follows it, to
// the file it names, which is written; the link stays a link.
//
// Where it keeps the file as it is (a regular file of ours with one link, no
// access ACL, whose group and mode the new file can take, in a folder we may
// write that is neither append-only nor immutable) or where there is no file yet, the bytes go to an unnamed file in
// the target's folder, which Commit flushes to disk and only then puts in the target's place, with exactly the old
// file's rights (a folder's default ACL is not added). A process killed before that leaves nothing behind. File systems
// without unnamed files get a short hidden name (".pelko-" and six characters) instead, removed unless Commit finished;
// there, and for the instant between naming the file and renaming it, only SIGKILL or a crash can leave that name
// behind.
//
// Any other target (a writable file in a folder we may not write, a hard-linked
// file, someone else's, a FIFO, a device) is written in place: the bytes are
// kept in memory, and Commit reserves room for them before it overwrites the
// old content, so a full disk or the file size limit stops it while the old
// content is whole, and a failed Commit gives the reserved room back. A FIFO's reader gets the complete bytes on
// Commit; one that goes away makes Commit fail (no SIGPIPE).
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
    // The path of the file the link at the target names, made empty if it
    // does not exist; empty when it cannot be found by a path.
    std::string FileNamedByLink();
    void OpenInPlaceThroughLink();
    void WriteInPlace();
    // Makes the new file in the target's folder, with the old file's group
    // and mode when there is one; 0 or the system's code.
    int OpenTemporary(const struct stat* old);
    void DiscardTemporary();
    void FlushBuffer();
    void CommitReplacement();
    void CommitInPlace();

    std::string target_;
    TDescriptor folder_;             // the folder of the file the target names
    std::string name_;               // that file's name in it
    bool folderKeepsNames_ = false;  // append-only or immutable
    bool createdThroughLink_ = false;
    struct stat created_ {};  // the file made through a link to nothing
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

// Programs call this first thing, before they start any thread: a write past
// the file size limit then fails with an error the save reports, instead of a
// signal that kills the program; and Ctrl-C, SIGTERM, SIGHUP and SIGQUIT are
// taken by a thread of their own, which lets every save in progress put its
// new file in place (or remove it) before the signal ends the program as it
// would have. Child processes inherit those signals blocked: a program started
// from one calls this too, or unblocks them.
void PrepareSignalsForSaving();
