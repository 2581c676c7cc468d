/*
 * Keeps undo and redo as two deques of whole-image snapshots made by TBitmap::Assign. Record
 * pushes onto undo and drops redo; Undo and Redo move one snapshot across, keeping the shown image
 * on the other side. Every change ends with DropOldest trimming to the limits, and Bytes counts
 * each pixel store once.
 */
#include "image_history.h"

#include <set>

#include "bitmap.h"
#include "pixel_buffer.h"

TImageHistory::TImageHistory() : TImageHistory(TLimits{}) {}
TImageHistory::TImageHistory(TLimits limits) : limits_(limits) {}
TImageHistory::~TImageHistory() = default;

TImageHistory::TStep TImageHistory::Snapshot(const TBitmap& image, uint64_t number) {
    auto copy = std::make_unique<TBitmap>();
    copy->Assign(&image);
    return {std::move(copy), number};
}

void TImageHistory::Record(const TBitmap& before, uint64_t number) {
    redo_.clear();
    undo_.push_back(Snapshot(before, number));
    DropOldest();
}

bool TImageHistory::Move(std::deque<TStep>& from, std::deque<TStep>& to, const TBitmap& current, uint64_t& number,
                         TBitmap& image) {
    if (from.empty()) return false;
    TStep step = std::move(from.back());
    from.pop_back();
    // current goes to the other deque with the number it had, then number takes the step's, so a
    // Redo right after an Undo returns both image and number.
    to.push_back(Snapshot(current, number));
    image.Assign(step.image.get());
    number = step.number;
    return true;
}

bool TImageHistory::Undo(const TBitmap& current, uint64_t& number, TBitmap& image) {
    const bool undone = Move(undo_, redo_, current, number, image);
    DropOldest();
    return undone;
}

bool TImageHistory::Redo(const TBitmap& current, uint64_t& number, TBitmap& image) {
    const bool redone = Move(redo_, undo_, current, number, image);
    DropOldest();
    return redone;
}

void TImageHistory::Clear() {
    undo_.clear();
    redo_.clear();
}

void TImageHistory::SetLimits(TLimits limits) {
    limits_ = limits;
    DropOldest();
}

size_t TImageHistory::Bytes() const {
    std::set<const TPixelStore*> counted;
    size_t bytes = 0;
    for (const std::deque<TStep>* steps : {&undo_, &redo_})
        for (const TStep& step : *steps)
            if (counted.insert(&step.image->Store()).second) bytes += HugePageRoom(step.image->Store().ByteSize());
    return bytes;
}

// Steps to undo go oldest first; the steps to redo, which an undo has just
// made, stay as long as there is anything else to give up.
void TImageHistory::DropOldest() {
    while (!undo_.empty() && (undo_.size() > limits_.maxSteps || Bytes() > limits_.maxBytes))
        undo_.pop_front();
    // Redo steps go only once undo is empty and the total still exceeds maxBytes.
    while (!redo_.empty() && Bytes() > limits_.maxBytes)
        redo_.pop_front();
}
