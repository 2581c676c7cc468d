#include "atomic_file_stream.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <random>

#include "exceptions.h"

namespace {

constexpr size_t kBufferSize = 64 * 1024;
// As many links as the kernel follows in one path before it gives up.
constexpr int kMaxLinkHops = 40;
// Hidden names are tried until one is free; 62^6 names make a clash rare.
constexpr int kHiddenNameAttempts = 100;

[[noreturn]] void ThrowInOut(int code) { throw EInOutError(InOutErrorMessage(code), code); }

// The path of the file at the end of a chain of symbolic links, whether that
// file exists or not; the path itself when it is no link. A loop or a broken
// folder is left for the open that follows to report.
std::string FollowLinks(std::string path) {
    std::vector<char> target(PATH_MAX);
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) == target.size()) return path;
        std::string next(target.data(), static_cast<size_t>(n));
        const size_t slash = path.find_last_of('/');
        if (next.front() != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
        path = std::move(next);
    }
    return path;
}

std::string HiddenName() {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    std::string name = ".pelko-";
    for (int i = 0; i < 6; ++i)
        name += kLetters[pick(random)];
    return name;
}

// Creates a file of a free hidden name in the folder; -1 and errno on failure.
int CreateHiddenFile(int folder, mode_t mode, std::string& name) {
    for (int attempt = 0; attempt < kHiddenNameAttempts; ++attempt) {
        name = HiddenName();
        const int fd = ::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Gives an unnamed file a free hidden name in the folder; false and errno on failure.
bool LinkHidden(int fd, int folder, std::string& name) {
    for (int attempt = 0; attempt < kHiddenNameAttempts; ++attempt) {
        name = HiddenName();
        if (::linkat(AT_FDCWD, ProcPath(fd).c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) break;
    }
    name.clear();
    return false;
}

// Permissions beyond the mode bits, which a new file would not carry.
bool HasAccessAcl(int fd) { return ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) > 0; }

// Writes all bytes at the descriptor's position; 0 or the system's code.
int WriteAll(int fd, const uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, std::min<size_t>(count - done, SSIZE_MAX));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Holds the given signals back from this thread while it lives; they arrive
// when it ends.
class TSignalsHeld {
public:
    explicit TSignalsHeld(std::initializer_list<int> signals) {
        sigemptyset(&set_);
        for (int s : signals)
            sigaddset(&set_, s);
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    }
    ~TSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    TSignalsHeld(const TSignalsHeld&) = delete;
    TSignalsHeld& operator=(const TSignalsHeld&) = delete;
    // Drops one of the held signals raised meanwhile, so it never arrives.
    void Drop(int signal) {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        const timespec now{};
        while (::sigtimedwait(&one, nullptr, &now) < 0 && errno == EINTR) {
        }
    }

private:
    sigset_t set_{}, previous_{};
};

// Forces what is written in a folder (a new name) to disk; a folder we may not
// read is left to the file system.
void SyncFolder(int folder) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// ---------------------------------------------------------------- descriptor

TAtomicFileStream::TDescriptor::~TDescriptor() { Reset(); }

void TAtomicFileStream::TDescriptor::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// ---------------------------------------------------------------- writer

TAtomicFileStream::TAtomicFileStream(const std::string& targetPath) : target_(targetPath) {
    const std::string path = FollowLinks(targetPath);
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name_.empty()) CreateError(EISDIR);
    folder_.Reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_) CreateError(errno);

    struct stat old {};
    if (::fstatat(folder_.Get(), name_.c_str(), &old, 0) != 0) {
        if (errno != ENOENT) CreateError(errno);
        if (const int code = OpenTemporary(nullptr)) CreateError(code);
        buffer_.reserve(kBufferSize);
        return;
    }
    if (S_ISDIR(old.st_mode)) CreateError(EISDIR);
    // Whether we may write the file is the kernel's answer to opening it.
    // Non-blocking, so a FIFO that nobody reads is refused at once instead of
    // hanging the save.
    existing_.Reset(::openat(folder_.Get(), name_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!existing_) CreateError(errno);
    replacing_ = true;

    // A new file in its place keeps the file as the user knows it only when
    // it can have the same owner, group, mode and permissions, and no other
    // name shares the old one. A link still at the name (one too long to
    // follow) stays too.
    struct stat atName {};
    const bool replaceable = ::fstatat(folder_.Get(), name_.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
                             S_ISREG(atName.st_mode) && old.st_nlink == 1 && old.st_uid == ::geteuid() &&
                             !HasAccessAcl(existing_.Get());
    if (replaceable && OpenTemporary(&old) == 0) {
        existing_.Reset();
        buffer_.reserve(kBufferSize);
        return;
    }
    inPlace_ = true;
    // From here on, a FIFO's reader sets the pace.
    ::fcntl(existing_.Get(), F_SETFL, ::fcntl(existing_.Get(), F_GETFL) & ~O_NONBLOCK);
}

TAtomicFileStream::~TAtomicFileStream() {
    if (!temporaryName_.empty()) ::unlinkat(folder_.Get(), temporaryName_.c_str(), 0);
}

void TAtomicFileStream::CreateError(int code) const { throw EFCreateError(FileCreateErrorMessage(target_), code); }

int TAtomicFileStream::OpenTemporary(const struct stat* old) {
    const mode_t mode = old ? old->st_mode & 07777 : 0666;  // a new file's mode is left to the umask
    temporary_.Reset(::openat(folder_.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 0777));
    // Linking an unnamed file in goes through /proc.
    struct stat linkable {};
    if (temporary_ && ::stat(ProcPath(temporary_.Get()).c_str(), &linkable) != 0) {
        temporary_.Reset();
        errno = EOPNOTSUPP;
    }
    // Older kernels and some file systems (FAT, network file systems) have no unnamed files.
    if (!temporary_ && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
        temporary_.Reset(CreateHiddenFile(folder_.Get(), mode & 0777, temporaryName_));
    if (!temporary_) return errno;
    if (!old) return 0;
    // The group first: a change of group drops the set-group-ID bit.
    struct stat made {};
    const bool same =
        ::fstat(temporary_.Get(), &made) == 0 &&
        (made.st_gid == old->st_gid || ::fchown(temporary_.Get(), static_cast<uid_t>(-1), old->st_gid) == 0) &&
        ::fchmod(temporary_.Get(), mode) == 0;
    if (same) return 0;
    const int code = errno;
    DiscardTemporary();
    return code;
}

void TAtomicFileStream::DiscardTemporary() {
    if (!temporaryName_.empty()) ::unlinkat(folder_.Get(), temporaryName_.c_str(), 0);
    temporaryName_.clear();
    temporary_.Reset();
}

void TAtomicFileStream::FlushBuffer() {
    const int code = WriteAll(temporary_.Get(), buffer_.data(), buffer_.size());
    buffer_.clear();
    if (code != 0) ThrowInOut(code);
}

size_t TAtomicFileStream::Write(const void* buffer, size_t count) {
    if (committed_) return 0;
    if (inPlace_) return staged_.Write(buffer, count);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    if (count >= kBufferSize) {
        FlushBuffer();
        if (const int code = WriteAll(temporary_.Get(), bytes, count)) ThrowInOut(code);
    } else {
        if (buffer_.size() + count > kBufferSize) FlushBuffer();
        buffer_.insert(buffer_.end(), bytes, bytes + count);
    }
    position_ += static_cast<int64_t>(count);
    return count;
}

int64_t TAtomicFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (inPlace_) return staged_.Seek(offset, origin);
    if (origin == TSeekOrigin::soCurrent && offset == 0) return position_;
    FlushBuffer();
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t result = ::lseek(temporary_.Get(), offset, whence);
    if (result < 0) ThrowInOut(errno);
    position_ = result;
    return result;
}

void TAtomicFileStream::Commit() {
    if (committed_) return;
    if (inPlace_)
        CommitInPlace();
    else
        CommitReplacement();
    committed_ = true;
}

void TAtomicFileStream::CommitReplacement() {
    FlushBuffer();
    // On disk before it takes the old file's place, so a crash afterwards
    // cannot leave an empty file under the name.
    if (::fsync(temporary_.Get()) != 0) ThrowInOut(errno);
    if (temporaryName_.empty() && !replacing_) {
        if (::linkat(AT_FDCWD, ProcPath(temporary_.Get()).c_str(), folder_.Get(), name_.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            temporary_.Reset();
            SyncFolder(folder_.Get());
            return;
        }
        if (errno != EEXIST) ThrowInOut(errno);  // somebody made the file meanwhile: replace it
    }
    // A link cannot take the place of a file; the unnamed file gets a hidden
    // name and is renamed over the old one at once. Ctrl-C and the like are
    // held back from this thread until that is done, so they cannot leave the
    // hidden name behind (unless another thread of the program takes them).
    TSignalsHeld held{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    if (temporaryName_.empty() && !LinkHidden(temporary_.Get(), folder_.Get(), temporaryName_)) ThrowInOut(errno);
    if (::renameat(folder_.Get(), temporaryName_.c_str(), folder_.Get(), name_.c_str()) != 0) {
        const int code = errno;
        DiscardTemporary();
        ThrowInOut(code);
    }
    temporaryName_.clear();
    temporary_.Reset();
    SyncFolder(folder_.Get());
}

// Writing in place cannot be all-or-nothing. The new content is complete in
// memory before the old is touched, and the room for it is reserved first, so
// the common failures (full disk, quota, file size limit, an encoder error)
// leave the old content whole; only an I/O error in the middle of the
// overwrite leaves a mix.
void TAtomicFileStream::CommitInPlace() {
    const std::span<const uint8_t> bytes = staged_.Bytes();
    const int fd = existing_.Get();
    struct stat info {};
    if (::fstat(fd, &info) != 0) ThrowInOut(errno);
    if (!S_ISREG(info.st_mode)) {
        // A FIFO or a device takes the bytes as a stream. A reader that goes
        // away makes the write fail; the signal it raises must not end the program.
        TSignalsHeld held{SIGPIPE};
        sigset_t pending;
        const bool pipeSignalPending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
        const int code = WriteAll(fd, bytes.data(), bytes.size());
        if (code == EPIPE && !pipeSignalPending) held.Drop(SIGPIPE);
        if (code != 0) ThrowInOut(code);
        existing_.Reset();
        return;
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && bytes.size() > limit.rlim_cur)
        ThrowInOut(EFBIG);
    if (!bytes.empty() && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        ThrowInOut(errno);
    if (::lseek(fd, 0, SEEK_SET) != 0) ThrowInOut(errno);
    if (const int code = WriteAll(fd, bytes.data(), bytes.size())) ThrowInOut(code);
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0) ThrowInOut(errno);
    existing_.Reset();
}

void IgnoreFileSizeLimitSignal() { std::signal(SIGXFSZ, SIG_IGN); }
