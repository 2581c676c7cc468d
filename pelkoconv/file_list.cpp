/*
 * Reads a list of paths through a fixed 64 KiB buffer and hands out batch items under a lock. Next
 * scans the buffered bytes for the separator. When no whole entry is buffered, it calls Fill,
 * which moves the unfinished entry to the front and reads more. TFileSource::Take gives the
 * command-line files first, numbered from 1, then each list entry with its number. The list's end
 * or a failed read drops the list for good.
 */
#include "file_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "messages.h"

namespace {

// Large enough that few reads end inside an entry, small beside the images
// being converted.
constexpr size_t kBufferSize = 64 * 1024;
// An entry of kMaxPathLength bytes and its separator must fit in the buffer once moved to the
// front, or it could never be seen whole.
static_assert(kBufferSize > TFileListReader::kMaxPathLength);

}  // namespace

TFileListReader::TFileListReader(const std::string& name, char separator)
    : fd_(name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC)),
      ownsFd_(name != "-"),
      separator_(separator),
      buffer_(kBufferSize) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category());
}

TFileListReader::~TFileListReader() {
    if (ownsFd_) ::close(fd_);
}

// Moves the unfinished entry to the front and reads behind it.
void TFileListReader::Fill() {
    // Example: begin_ 60000 and end_ 65536 move 5536 bytes to the front and let read fill up to
    // 60000 more.
    std::copy(buffer_.begin() + static_cast<long>(begin_), buffer_.begin() + static_cast<long>(end_), buffer_.begin());
    end_ -= begin_;
    begin_ = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n >= 0) {
            end_ += static_cast<size_t>(n);
            // A read of 0 bytes means the end of the file; interrupted reads are retried by the
            // loop.
            eof_ = n == 0;
            return;
        }
        if (errno != EINTR) throw std::system_error(errno, std::generic_category());
    }
}

TFileListReader::TEntry TFileListReader::Next() {
    bool tooLong = false;
    for (;;) {
        const char* from = buffer_.data() + begin_;
        const char* to = buffer_.data() + end_;
        const char* separator = std::find(from, to, separator_);
        const size_t length = static_cast<size_t>(separator - from);
        const bool whole = separator != to;
        if (whole || (eof_ && (length > 0 || tooLong))) {
            // An entry with its separator, or the last one without.
            begin_ += length + (whole ? 1 : 0);
            ++entries_;
            if (tooLong || length > kMaxPathLength) return {TEntry::Kind::TooLong, {}, entries_};
            if (std::find(from, separator, '\0') != separator) return {TEntry::Kind::HoldsNul, {}, entries_};
            if (length > 0) return {TEntry::Kind::Path, std::string(from, separator), entries_};
            continue;
        }
        if (eof_) return {TEntry::Kind::End, {}, entries_};
        // With more than kMaxPathLength bytes and no separator yet, the entry is too long whatever
        // follows. The buffer is emptied, and later reads drop bytes until its separator.
        if (length > kMaxPathLength) {
            // Forget what was read of it; its remainder is dropped as it comes.
            tooLong = true;
            begin_ = end_;
        }
        Fill();
    }
}

std::optional<TFileSource::TItem> TFileSource::Take() {
    std::lock_guard guard(lock_);
    if (next_ < files_.size()) {
        ++next_;
        return TItem{files_[next_ - 1], {}, {false, next_}};
    }
    if (!list_) return std::nullopt;
    try {
        TFileListReader::TEntry entry = list_->Next();
        switch (entry.kind) {
            case TFileListReader::TEntry::Kind::Path:
                return TItem{std::move(entry.path), {}, {true, entry.number}};
            case TFileListReader::TEntry::Kind::TooLong:
                return TItem{{},
                             Translate("list entry %d is longer than %d bytes",
                                       {std::to_string(entry.number), std::to_string(TFileListReader::kMaxPathLength)}),
                             {true, entry.number}};
            case TFileListReader::TEntry::Kind::HoldsNul:
                return TItem{{},
                             Translate("list entry %d holds a NUL byte", {std::to_string(entry.number)}),
                             {true, entry.number}};
            case TFileListReader::TEntry::Kind::End:
                break;
        }
    } catch (const std::system_error& e) {
        listError_ = SystemErrorText(e.code().value());
    }
    // Reached at the end of the list or after a failed read, so later calls return nothing without
    // reading again.
    list_ = nullptr;
    return std::nullopt;
}
