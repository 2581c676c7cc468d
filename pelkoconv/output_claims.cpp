#include "output_claims.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <utility>

namespace {

TFileIdentity IdentityFrom(const struct stat& info) { return {info.st_dev, info.st_ino}; }

size_t Combine(size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15 + (seed << 6) + (seed >> 2)); }

// A folder opened only to be known, closed when it goes.
class TOpenFolder {
public:
    explicit TOpenFolder(const std::string& path) : fd_(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~TOpenFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    TOpenFolder(const TOpenFolder&) = delete;
    TOpenFolder& operator=(const TOpenFolder&) = delete;
    int Get() const { return fd_; }

private:
    const int fd_;
};

}  // namespace

std::optional<TFileIdentity> IdentityOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return IdentityFrom(info);
}

bool WouldReplace(const std::string& input, const std::string& output) {
    // A missing input is replaced by nothing; reading it will say what is wrong.
    const std::optional<TFileIdentity> file = IdentityOf(input);
    return file && (input == output || file == IdentityOf(output));
}

size_t TOutputClaims::THash::operator()(const TFileIdentity& file) const {
    return Combine(std::hash<uint64_t>{}(file.device), std::hash<uint64_t>{}(file.inode));
}

size_t TOutputClaims::THash::operator()(const TNameInFolder& entry) const {
    return Combine((*this)(entry.folder), std::hash<std::string>{}(entry.name));
}

std::optional<TInputPlace> TOutputClaims::Claim(const std::string& output, TInputPlace claimant) {
    // The folder is known by opening it, as the save will open it: the system
    // resolves its links and its "." and "..", and no link is read here.
    const size_t slash = output.find_last_of('/');
    const TOpenFolder folder(slash == std::string::npos ? "." : output.substr(0, slash == 0 ? 1 : slash));
    struct stat folderInfo {};
    if (folder.Get() < 0 || ::fstat(folder.Get(), &folderInfo) != 0) return std::nullopt;
    TNameInFolder entry{IdentityFrom(folderInfo), slash == std::string::npos ? output : output.substr(slash + 1)};
    struct stat fileInfo {};
    const bool exists = ::fstatat(folder.Get(), entry.name.c_str(), &fileInfo, 0) == 0;

    if (const auto earlier = byName_.find(entry); earlier != byName_.end()) return earlier->second;
    if (exists)
        if (const auto earlier = byFile_.find(IdentityFrom(fileInfo)); earlier != byFile_.end()) return earlier->second;
    byName_.emplace(std::move(entry), claimant);
    if (exists) byFile_.emplace(IdentityFrom(fileInfo), claimant);
    return std::nullopt;
}
