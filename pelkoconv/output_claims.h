// Which input of a batch writes which file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include "file_list.h"

// A file as the system knows it, whatever path names it.
struct TFileIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const TFileIdentity&) const = default;
};

// The file a path names, links followed; nothing when there is none.
std::optional<TFileIdentity> IdentityOf(const std::string& path);

// Whether writing output would write over the file input names: the same
// path, or two paths of one file (a link, another spelling, an output folder
// that is the input's own). False when there is no such file.
bool WouldReplace(const std::string& input, const std::string& output);

// The outputs of a batch, each kept for the first input that claims it, so
// that no two inputs write one file. Claims are to be made in the order of the
// inputs. An output is known by its folder, as the system knows the folder the
// path leads to, with its name in that folder, and also as a file when it
// already exists; so two spellings of a path, a folder reached through a link
// and a file with two names all meet. Each output costs an entry of about 150
// bytes for a name of 25, however long its path.
class TOutputClaims {
public:
    // The input that claimed output before, or nothing when the output is now
    // the claimant's. An output whose folder cannot be reached is not claimed:
    // it cannot be written either.
    std::optional<TInputPlace> Claim(const std::string& output, TInputPlace claimant);

private:
    struct TNameInFolder {
        TFileIdentity folder;
        std::string name;
        bool operator==(const TNameInFolder&) const = default;
    };
    struct THash {
        size_t operator()(const TFileIdentity& file) const;
        size_t operator()(const TNameInFolder& entry) const;
    };

    std::unordered_map<TNameInFolder, TInputPlace, THash> byName_;
    std::unordered_map<TFileIdentity, TInputPlace, THash> byFile_;
};
