#include "atomic_file_stream.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "exceptions.h"

namespace {

constexpr size_t kBufferSize = 64 * 1024;
// How an existing target is opened: as the shell's ">" opens it, without
// emptying it, and without waiting for a FIFO's reader.
constexpr int kOpenToWrite = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// Hidden names are tried until one is free; 62^6 names make a clash rare.
constexpr int kHiddenNameAttempts = 100;

[[noreturn]] void ThrowInOut(int code) { throw EInOutError(InOutErrorMessage(code), code); }

// Counts the hidden names that saves have made and not yet renamed or
// removed. The thread that takes the termination signals waits until there
// are none, and keeps new ones from being made, before a signal ends the program.
class THiddenNameCount {
public:
    void Enter() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !ending_; });
        ++count_;
    }
    void Leave() {
        std::lock_guard lock(mutex_);
        --count_;
        changed_.notify_all();
    }
    void EndWhenNone() {
        std::unique_lock lock(mutex_);
        ending_ = true;
        changed_.wait(lock, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    bool ending_ = false;
};

THiddenNameCount& HiddenNames() {
    static THiddenNameCount count;
    return count;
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

// Creates a file of a free hidden name in the folder, counted among the
// hidden names; -1 and errno on failure.
int CreateHiddenFile(int folder, mode_t mode, std::string& name) {
    HiddenNames().Enter();
    for (int attempt = 0; attempt < kHiddenNameAttempts; ++attempt) {
        name = HiddenName();
        const int fd = ::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    const int code = errno;
    name.clear();
    HiddenNames().Leave();
    errno = code;
    return -1;
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool IsSymbolicLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The path by which the kernel knows an open file, if that path still names
// it; empty otherwise (the file was moved or removed meanwhile, or /proc is
// not there).
std::string PathOfOpenFile(int fd) {
    std::vector<char> path(PATH_MAX + 1);
    const ssize_t n = ::readlink(ProcPath(fd).c_str(), path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size() || path[0] != '/') return {};
    std::string result(path.data(), static_cast<size_t>(n));
    struct stat opened {
    }, named{};
    if (::fstat(fd, &opened) != 0 || ::lstat(result.c_str(), &named) != 0 || !SameFile(opened, named)) return {};
    return result;
}

// Whether the folder lets names be created but never moved or removed
// (append-only or immutable): a file put there by a rename would leave its
// hidden name behind.
bool FolderKeepsNames(int folder) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    return known && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// Gives an unnamed file a free hidden name in the folder, counted among the
// hidden names; false and errno on failure.
bool LinkHidden(int fd, int folder, std::string& name) {
    HiddenNames().Enter();
    const std::string procPath = ProcPath(fd);
    for (int attempt = 0; attempt < kHiddenNameAttempts; ++attempt) {
        name = HiddenName();
        if (::linkat(AT_FDCWD, procPath.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) break;
    }
    const int code = errno;
    name.clear();
    HiddenNames().Leave();
    errno = code;
    return false;
}

// Removes a hidden name, if the folder lets it, and stops counting it.
void RemoveHiddenName(int folder, std::string& name) {
    if (name.empty()) return;
    ::unlinkat(folder, name.c_str(), 0);
    name.clear();
    HiddenNames().Leave();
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
    std::string path = targetPath;
    if (IsSymbolicLink(targetPath)) {
        path = FileNamedByLink();
        if (path.empty()) {
            OpenInPlaceThroughLink();
            return;
        }
    }
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name_.empty()) CreateError(EISDIR);
    folder_.Reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_) CreateError(errno);
    folderKeepsNames_ = FolderKeepsNames(folder_.Get());

    struct stat old {};
    if (::fstatat(folder_.Get(), name_.c_str(), &old, 0) != 0) {
        if (errno != ENOENT) CreateError(errno);
        if (const int code = OpenTemporary(nullptr)) CreateError(code);
        buffer_.reserve(kBufferSize);
        return;
    }
    if (S_ISDIR(old.st_mode)) CreateError(EISDIR);
    // Whether we may write the file is the kernel's answer to opening it as
    // the shell's ">" would, so its rules for sticky folders
    // (fs.protected_regular, fs.protected_fifos) apply as well. Non-blocking,
    // so a FIFO that nobody reads is refused at once instead of hanging the save.
    existing_.Reset(::openat(folder_.Get(), name_.c_str(), kOpenToWrite, 0666));
    if (!existing_ || ::fstat(existing_.Get(), &old) != 0) CreateError(errno);
    replacing_ = true;

    // A new file in its place keeps the file as the user knows it only when
    // it can have the same owner, group, mode and permissions, and no other
    // name shares the old one. A link still at the name (one too long to
    // follow) stays too.
    struct stat atName {};
    const bool replaceable = ::fstatat(folder_.Get(), name_.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
                             S_ISREG(atName.st_mode) && SameFile(atName, old) && old.st_nlink == 1 &&
                             old.st_uid == ::geteuid() && !HasAccessAcl(existing_.Get()) && !folderKeepsNames_;
    if (replaceable && OpenTemporary(&old) == 0) {
        existing_.Reset();
        buffer_.reserve(kBufferSize);
        return;
    }
    WriteInPlace();
}

// A symbolic link is followed only as the kernel follows it, so that its
// protections apply (fs.protected_symlinks refuses another user's link in a
// sticky folder such as /tmp): the file is opened through the link and found
// again by the path the kernel gives it. A link to nothing gets the file it
// names made by the kernel, as the shell's ">" does; a failed save removes it.
std::string TAtomicFileStream::FileNamedByLink() {
    TDescriptor file;
    file.Reset(::open(target_.c_str(), O_PATH | O_CLOEXEC));
    if (!file) {
        if (errno != ENOENT) CreateError(errno);
        file.Reset(::open(target_.c_str(), kOpenToWrite, 0666));
        if (!file) CreateError(errno);
        createdThroughLink_ = ::fstat(file.Get(), &created_) == 0 && created_.st_size == 0;
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) CreateError(errno);
    if (S_ISDIR(info.st_mode)) CreateError(EISDIR);
    return PathOfOpenFile(file.Get());
}

// Where the file a link names cannot be found by a path, it is written
// through the link.
void TAtomicFileStream::OpenInPlaceThroughLink() {
    existing_.Reset(::open(target_.c_str(), kOpenToWrite, 0666));
    if (!existing_) CreateError(errno);
    replacing_ = true;
    WriteInPlace();
}

void TAtomicFileStream::WriteInPlace() {
    inPlace_ = true;
    // From here on, a FIFO's reader sets the pace.
    ::fcntl(existing_.Get(), F_SETFL, ::fcntl(existing_.Get(), F_GETFL) & ~O_NONBLOCK);
}

TAtomicFileStream::~TAtomicFileStream() {
    RemoveHiddenName(folder_.Get(), temporaryName_);
    // The empty file made through a link goes again unless the save finished.
    struct stat atName {};
    if (createdThroughLink_ && !committed_ && folder_ &&
        ::fstatat(folder_.Get(), name_.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(atName, created_) &&
        atName.st_size == 0)
        ::unlinkat(folder_.Get(), name_.c_str(), 0);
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
    // A folder's default ACL would give the new file rights the old one did
    // not have. The group first: a change of group drops the set-group-ID bit.
    struct stat made {};
    const bool same =
        (::fremovexattr(temporary_.Get(), "system.posix_acl_access") == 0 || errno == ENODATA || errno == EOPNOTSUPP) &&
        ::fstat(temporary_.Get(), &made) == 0 &&
        (made.st_gid == old->st_gid || ::fchown(temporary_.Get(), static_cast<uid_t>(-1), old->st_gid) == 0) &&
        ::fchmod(temporary_.Get(), mode) == 0;
    if (same) return 0;
    const int code = errno;
    DiscardTemporary();
    return code;
}

void TAtomicFileStream::DiscardTemporary() {
    RemoveHiddenName(folder_.Get(), temporaryName_);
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
        // Somebody made the file meanwhile: replace it, where the folder lets
        // the hidden name go again.
        if (errno != EEXIST || folderKeepsNames_) ThrowInOut(errno);
    }
    // A link cannot take the place of a file; the unnamed file gets a hidden
    // name and is renamed over the old one at once. A termination signal
    // waits for the rename (see PrepareSignalsForSaving); only a kill between
    // the two calls leaves the hidden name.
    if (temporaryName_.empty() && !LinkHidden(temporary_.Get(), folder_.Get(), temporaryName_)) ThrowInOut(errno);
    if (::renameat(folder_.Get(), temporaryName_.c_str(), folder_.Get(), name_.c_str()) != 0) {
        const int code = errno;
        DiscardTemporary();
        ThrowInOut(code);
    }
    temporaryName_.clear();
    HiddenNames().Leave();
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
    // A reservation that failed may still hold what it got before the disk
    // was full, and one that the save does not use holds it too: whatever
    // stops the save gives back the room past the end of the file.
    const auto fail = [fd](int code) {
        struct stat now {};
        // Nothing more to do when even that fails.
        if (::fstat(fd, &now) == 0 && ::ftruncate(fd, now.st_size) != 0) {
        }
        ThrowInOut(code);
    };
    if (!bytes.empty() && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        fail(errno);
    if (::lseek(fd, 0, SEEK_SET) != 0) fail(errno);
    if (const int code = WriteAll(fd, bytes.data(), bytes.size())) fail(code);
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0) fail(errno);
    existing_.Reset();
}

namespace {

// Waits for one of the signals, then ends the program with it once no save
// has a hidden name.
void TakeTerminationSignals(sigset_t signals) {
    int signal = 0;
    while (::sigwait(&signals, &signal) != 0) {
    }
    HiddenNames().EndWhenNone();
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);  // ends the program as the signal would have
    std::_Exit(128 + signal);
}

}  // namespace

void PrepareSignalsForSaving() {
    std::signal(SIGXFSZ, SIG_IGN);
    // Only the signals that would end the program: one it ignores (SIGHUP
    // under nohup, SIGINT in a background job) stays ignored.
    sigset_t deferred;
    sigemptyset(&deferred);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) sigaddset(&deferred, signal);
    }
    if (sigisemptyset(&deferred)) return;
    // Every thread started from here on holds them back; one thread takes them.
    pthread_sigmask(SIG_BLOCK, &deferred, nullptr);
    try {
        std::thread(TakeTerminationSignals, deferred).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the signals end the program at once, as before.
        pthread_sigmask(SIG_UNBLOCK, &deferred, nullptr);
    }
}
