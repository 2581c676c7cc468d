#include "batch.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <system_error>
#include <thread>

#include "bitmap.h"
#include "control_characters.h"
#include "edit_steps.h"
#include "eps_writer.h"
#include "exceptions.h"
#include "file_list.h"
#include "formats.h"
#include "pixel_limit.h"

namespace {

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string OutputPath(const std::string& input, const TConvertOptions& options) {
    const std::string converted = ConvertedPath(input, options.target);
    if (options.outDir.empty()) return converted;
    std::string dir = options.outDir;
    if (dir.back() != '/') dir += '/';
    return dir + FileNameOf(converted);
}

void ConvertFile(const std::string& input, const TConvertOptions& options) {
    // The files a drop would open, refused as a drop refuses them.
    const TImageFormat format = FormatOfPath(input);
    if (!CanOpen(TOpenPath::Drop, format)) throw EInvalidGraphic(OpenRefusal(TOpenPath::Drop));
    TBitmap image;
    LoadImageAs(image, input, format);
    // A file that holds no picture (empty, or a PNG without image data) is
    // not converted: an empty image makes files other programs can't read.
    if (image.Empty()) throw EInvalidGraphic(kNoPictureMessage);
    for (const TEditStep& step : options.edits)
        ApplyEdit(image, step);
    const std::string output = OutputPath(input, options);
    if (options.target == TImageFormat::Eps) return SaveAsEps(image, output);
    SaveImage(image, output, options.target,
              {.jpegQuality = options.quality,
               .pngLevel = options.level,
               .pngFilter = options.filter,
               .pngEntropyScore = options.entropyScore,
               .pngStrategy = options.strategy});
}

namespace {

// Reports failures and, on a terminal, one progress line kept up to date.
class TReporter {
public:
    TReporter(std::ostream& err, bool terminal, size_t total) : err_(err), terminal_(terminal), total_(total) {}

    void Started(const std::string& name) {
        std::lock_guard guard(lock_);
        current_ = EscapeControlCharacters(name);
        Draw();
    }
    void Finished() {
        std::lock_guard guard(lock_);
        ++done_;
        Draw();
    }
    void Failed(const std::string& path, const std::string& message) {
        std::lock_guard guard(lock_);
        Clear();
        err_ << EscapeControlCharacters(path) << ": " << EscapeControlCharacters(message) << "\n";
        failed_ = true;
        Draw();
    }
    void End() {
        std::lock_guard guard(lock_);
        Clear();
        err_.flush();
    }
    bool AnyFailed() const { return failed_; }

private:
    void Clear() {
        if (terminal_ && drawn_) err_ << "\r\033[K";
        drawn_ = false;
    }
    void Draw() {
        if (!terminal_) return;
        Clear();
        err_ << "[" << done_;
        if (total_ > 0) err_ << "/" << total_;
        err_ << "] " << current_ << std::flush;
        drawn_ = true;
    }

    std::ostream& err_;
    const bool terminal_;
    const size_t total_;  // 0 while a list is still being read
    std::mutex lock_;
    size_t done_ = 0;
    std::string current_;
    bool drawn_ = false;
    bool failed_ = false;
};

}  // namespace

int RunPelkoconv(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool errIsTerminal) {
    std::string error;
    const std::optional<TConvertOptions> parsed = ParseOptions(arguments, error);
    if (!parsed) {
        err << "pelkoconv: " << EscapeControlCharacters(error) << "\n" << kUsageText;
        return 2;
    }
    const TConvertOptions& options = *parsed;
    if (options.help) {
        out << kUsageText;
        return 0;
    }
    if (options.version) {
        out << kVersionText;
        return 0;
    }
    RegisterFileFormats();
    if (!SetMaxReadPixelsFromEnvironment())
        err << "pelkoconv: " << kMaxPixelsVariable << " is not a pixel count from 1 to " << kMaxPixels
            << "; the limit stays at " << MaxReadPixels() << "\n";
    if (options.maxPixels > 0) SetMaxReadPixels(options.maxPixels);
    if (!options.outDir.empty()) {
        std::error_code failed;
        std::filesystem::create_directories(options.outDir, failed);
        if (failed) {
            err << "pelkoconv: " << EscapeControlCharacters(options.outDir) << ": " << failed.message() << "\n";
            return 1;
        }
    }
    std::optional<TFileListReader> list;
    if (!options.filesFrom.empty()) {
        try {
            list.emplace(options.filesFrom, options.nullSeparated ? '\0' : '\n');
        } catch (const std::system_error& e) {
            err << "pelkoconv: " << options.filesFrom << ": " << e.code().message() << "\n";
            return 1;
        }
    }
    TFileSource source(options.files, list ? &*list : nullptr);
    const size_t total = list ? 0 : options.files.size();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    size_t jobs = options.jobs > 0 ? static_cast<size_t>(options.jobs) : cores;
    if (!list) jobs = std::min(jobs, total);
    TReporter reporter(err, errIsTerminal, total);
    auto work = [&] {
        while (const std::optional<TFileSource::TItem> item = source.Take()) {
            if (!item->error.empty()) {
                reporter.Failed("pelkoconv", item->error);
                continue;
            }
            const std::string& input = item->path;
            reporter.Started(input);
            try {
                ConvertFile(input, options);
            } catch (const std::exception& e) {
                reporter.Failed(input, DescribeError(e).Message);
            }
            reporter.Finished();
        }
    };
    std::vector<std::thread> workers;
    for (size_t j = 1; j < jobs; ++j)
        workers.emplace_back(work);
    work();
    for (std::thread& worker : workers)
        worker.join();
    reporter.End();
    if (!source.ListError().empty()) {
        err << "pelkoconv: " << options.filesFrom << ": " << source.ListError() << "\n";
        return 1;
    }
    return reporter.AnyFailed() ? 1 : 0;
}
