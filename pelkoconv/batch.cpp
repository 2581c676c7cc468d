#include "batch.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <system_error>
#include <thread>

#include "bitmap.h"
#include "control_characters.h"
#include "edit_steps.h"
#include "exceptions.h"
#include "file_list.h"
#include "formats.h"
#include "messages.h"
#include "output_claims.h"
#include "pixel_limit.h"

namespace {

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a file of another format gets: "only BMP, JPEG, PNG or WebP files can be opened".
std::string OpenedFormatsOnly() {
    std::vector<std::string> names;
    for (const TImageFormat format : FormatsOpenedBy(TOpenPath::Drop))
        names.emplace_back(FormatName(format));
    return Translate("only %s files can be opened", {Alternatives(names)});
}

}  // namespace

std::string OutputPath(const std::string& input, const TConvertOptions& options) {
    const std::string converted = ConvertedPath(input, options.target);
    if (options.outDir.empty()) return converted;
    std::string dir = options.outDir;
    if (dir.back() != '/') dir += '/';
    return dir + FileNameOf(converted);
}

void ConvertFile(const std::string& input, const TConvertOptions& options, const TReadLimits& limits) {
    // The files a drop would open.
    const TImageFormat format = FormatOfPath(input);
    if (!CanOpen(TOpenPath::Drop, format)) throw TRefusedInput(OpenedFormatsOnly());
    TBitmap image;
    LoadImageAs(image, input, format, limits, {.orientation = options.orientation});
    // A file that holds no picture (empty, or a PNG without image data) is
    // not converted: an empty image makes files other programs can't read.
    if (image.Empty()) throw TRefusedInput(_("no picture"));
    if (options.strip) StripMetadata(image);
    for (const TEditStep& step : options.edits)
        ApplyEdit(image, step);
    SaveImage(image, OutputPath(input, options), options.target,
              {.jpegQuality = options.quality,
               .webpQuality = options.quality,
               .pngLevel = options.level,
               .pngFilter = options.filter,
               .pngEntropyScore = options.entropyScore,
               .pngStrategy = options.strategy,
               .pngExactColourType = options.strategy == kStrategyByContent});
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

// Threads beyond the cores help only while files come from or go to slow
// storage; this many per core are enough for that.
constexpr size_t kThreadsPerCore = 4;

// Hands out the files of a batch in their order, each with the reason it is
// not to be converted, if any: its output is the output of an earlier file,
// or the file itself. Outputs are claimed as the files are taken, one at a
// time, so which file gets an output does not depend on the threads.
class TBatchQueue {
public:
    struct TJob {
        std::string path;     // empty for a list entry that is no path
        std::string failure;  // empty: convert it
    };

    TBatchQueue(TFileSource& source, const TConvertOptions& options) : source_(source), options_(options) {}

    std::optional<TJob> Take() {
        std::lock_guard guard(lock_);
        std::optional<TFileSource::TItem> item = source_.Take();
        if (!item) return std::nullopt;
        if (!item->error.empty()) return TJob{{}, std::move(item->error)};
        std::string failure = Refusal(item->path, item->place);
        return TJob{std::move(item->path), std::move(failure)};
    }

private:
    std::string Refusal(const std::string& input, TInputPlace place) {
        const std::string output = OutputPath(input, options_);
        if (const std::optional<TInputPlace> earlier = claims_.Claim(output, place)) return SameOutputAs(*earlier);
        if (!options_.inPlace && WouldReplace(input, output)) return _("would replace the input; use --in-place");
        return {};
    }

    // An earlier input: a file of the command line by its path, an entry of
    // the list by its number (the list's paths are not kept).
    std::string SameOutputAs(TInputPlace earlier) const {
        if (earlier.fromList) return Translate("same output as list entry %d", {std::to_string(earlier.number)});
        return Translate("same output as %s", {options_.files.at(earlier.number - 1)});
    }

    TFileSource& source_;
    const TConvertOptions& options_;
    std::mutex lock_;
    TOutputClaims claims_;
};

// The threads to convert on: as many as asked (all cores by default), but no
// more than there are files, when that is known, nor than the cores can use.
size_t ThreadCount(const TConvertOptions& options, std::optional<size_t> files) {
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    size_t threads = options.jobs > 0 ? static_cast<size_t>(options.jobs) : cores;
    threads = std::min(threads, kThreadsPerCore * cores);
    if (files) threads = std::min(threads, *files);
    return std::max<size_t>(threads, 1);
}

// Runs work on count threads, this one among them; where the system has no
// more threads to give, on those it gave.
void RunOnThreads(size_t count, const std::function<void()>& work) {
    std::vector<std::thread> workers;
    workers.reserve(count - 1);
    for (size_t j = 1; j < count; ++j) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& worker : workers)
        worker.join();
}

void ConvertReportingFailure(const std::string& input, const TConvertOptions& options, const TReadLimits& limits,
                             TReporter& reporter) {
    try {
        ConvertFile(input, options, limits);
    } catch (const std::exception& e) {
        reporter.Failed(input, FailureText(e));
    }
}

// The limits of every read of the run: --max-pixels, else the environment's,
// else the defaults. A bad setting of the environment is said on err.
TReadLimits LimitsOfRun(const TConvertOptions& options, std::ostream& err) {
    std::optional<TReadLimits> limits = ReadLimitsFromEnvironment();
    if (!limits) {
        limits.emplace();
        err << "pelkoconv: "
            << Translate("%s is not a pixel count from 1 to %d; the limit stays at %d",
                         {kMaxPixelsVariable, std::to_string(kMaxPixels), std::to_string(limits->maxPixels)})
            << "\n";
    }
    if (options.maxPixels > 0) limits->maxPixels = options.maxPixels;
    return *limits;
}

// Makes the output folder; false, said on err, when it cannot be made.
bool MakeOutputFolder(const std::string& folder, std::ostream& err) {
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    if (!failed) return true;
    err << "pelkoconv: " << EscapeControlCharacters(folder) << ": " << SystemErrorText(failed.value()) << "\n";
    return false;
}

}  // namespace

int RunPelkoconv(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool errIsTerminal) {
    std::string error;
    const std::optional<TConvertOptions> parsed = ParseOptions(arguments, error);
    if (!parsed) {
        err << "pelkoconv: " << EscapeControlCharacters(error) << "\n" << UsageText();
        return 2;
    }
    const TConvertOptions& options = *parsed;
    if (options.help) {
        out << UsageText();
        return 0;
    }
    if (options.version) {
        out << kVersionText;
        return 0;
    }
    RegisterFileFormats();
    const TReadLimits limits = LimitsOfRun(options, err);
    if (!options.outDir.empty() && !MakeOutputFolder(options.outDir, err)) return 1;
    std::optional<TFileListReader> list;
    if (!options.filesFrom.empty()) {
        try {
            list.emplace(options.filesFrom, options.nullSeparated ? '\0' : '\n');
        } catch (const std::system_error& e) {
            err << "pelkoconv: " << options.filesFrom << ": " << SystemErrorText(e.code().value()) << "\n";
            return 1;
        }
    }
    TFileSource source(options.files, list ? &*list : nullptr);
    TBatchQueue queue(source, options);
    const size_t total = list ? 0 : options.files.size();
    TReporter reporter(err, errIsTerminal, total);
    RunOnThreads(ThreadCount(options, list ? std::nullopt : std::optional(total)), [&] {
        while (const std::optional<TBatchQueue::TJob> job = queue.Take()) {
            if (job->path.empty()) {
                reporter.Failed("pelkoconv", job->failure);
                continue;
            }
            reporter.Started(job->path);
            if (job->failure.empty())
                ConvertReportingFailure(job->path, options, limits, reporter);
            else
                reporter.Failed(job->path, job->failure);
            reporter.Finished();
        }
    });
    reporter.End();
    if (!source.ListError().empty()) {
        err << "pelkoconv: " << options.filesFrom << ": " << source.ListError() << "\n";
        return 1;
    }
    return reporter.AnyFailed() ? 1 : 0;
}
