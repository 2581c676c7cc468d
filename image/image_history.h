// The window's undo and redo: the images before and after each change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class TBitmap;

// A step is a snapshot of the whole image, which shares its pixels with the
// image it was taken of (TBitmap::Assign), so a change costs the history only
// the pixels it rewrote. The history keeps at most `maxSteps` steps to undo
// and at most `maxBytes` of pixel memory in its snapshots; the oldest steps go
// first. Each image carries a number, so that the window can tell whether
// what it shows is the image it last saved.
class TImageHistory {
public:
    struct TLimits {
        size_t maxSteps = 50;
        size_t maxBytes = size_t{1} << 30;
    };
    TImageHistory();
    explicit TImageHistory(TLimits limits);
    ~TImageHistory();
    TImageHistory(const TImageHistory&) = delete;
    TImageHistory& operator=(const TImageHistory&) = delete;

    // `before`, numbered `number`, is the image a change replaced: Undo
    // returns to it. What Redo could bring back is forgotten.
    void Record(const TBitmap& before, uint64_t number);
    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    // `current` (numbered `number`) is kept for Redo; the image to show
    // instead is put in `image` and its number in `number`. Nothing to undo:
    // false, and nothing changes.
    bool Undo(const TBitmap& current, uint64_t& number, TBitmap& image);
    bool Redo(const TBitmap& current, uint64_t& number, TBitmap& image);
    // Forgets every step, freeing the pixels only the history held.
    void Clear();
    // New limits, applied at once.
    void SetLimits(TLimits limits);

    size_t Steps() const { return undo_.size(); }
    // Pixel memory of the snapshots as allocated, each store counted once.
    size_t Bytes() const;

private:
    struct TStep {
        std::unique_ptr<TBitmap> image;
        uint64_t number = 0;
    };
    static TStep Snapshot(const TBitmap& image, uint64_t number);
    static bool Move(std::deque<TStep>& from, std::deque<TStep>& to, const TBitmap& current, uint64_t& number,
                     TBitmap& image);
    void DropOldest();

    TLimits limits_;
    std::deque<TStep> undo_;  // oldest first
    std::deque<TStep> redo_;  // the next to redo last
};
