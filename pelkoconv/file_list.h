// The paths of a batch, from the command line and from a list file.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Reads a list of paths, one per line or NUL-separated, from a file or a pipe
// in pieces: memory stays the same however long the list is, and the first
// files can be converted while a pipe is still delivering the rest.
class TFileListReader {
public:
    // The longest path the system takes (PATH_MAX less the NUL). A longer
    // entry is skipped whole and reported, so an endless line costs no memory.
    static constexpr size_t kMaxPathLength = 4095;

    struct TEntry {
        // HoldsNul: a line with a NUL byte, which no path can hold; taken as
        // a path it would end at the NUL and name another file.
        enum class Kind { Path, TooLong, HoldsNul, End } kind;
        std::string path;   // Path only
        size_t number = 0;  // 1 for the first entry; empty entries count too
    };

    // Opens the list; "-" is standard input. Throws std::system_error when
    // it cannot be opened. Empty entries are skipped; the last entry needs no
    // separator after it.
    TFileListReader(const std::string& name, char separator);
    ~TFileListReader();
    TFileListReader(const TFileListReader&) = delete;
    TFileListReader& operator=(const TFileListReader&) = delete;

    // The next entry; throws std::system_error when reading fails.
    TEntry Next();

private:
    void Fill();

    int fd_;
    bool ownsFd_;
    char separator_;
    std::vector<char> buffer_;
    size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
    size_t entries_ = 0;
};

// Where a path of a batch came from: the command line or the list, and its
// number there (from 1; the list's empty entries count).
struct TInputPlace {
    bool fromList = false;
    size_t number = 0;
};

// Hands out the paths of a batch to the converting threads: first those named
// on the command line, then those of the list, if there is one.
class TFileSource {
public:
    struct TItem {
        std::string path;
        std::string error;  // instead of a path, for a list entry that is not one
        TInputPlace place;
    };

    TFileSource(std::vector<std::string> files, TFileListReader* list) : files_(std::move(files)), list_(list) {}

    // The next item, or nothing when all are taken. A failed read of the list
    // ends the batch; ListError() then says why.
    std::optional<TItem> Take();

    // Empty unless reading the list failed; ask once the batch is over.
    const std::string& ListError() const { return listError_; }

private:
    const std::vector<std::string> files_;
    TFileListReader* list_;
    std::mutex lock_;
    size_t next_ = 0;
    std::string listError_;
};
