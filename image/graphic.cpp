/*
 * Gives every picture class file reading and writing through its own stream methods, assignment
 * decided by the source's AssignTo, and the raising of its progress and change events.
 */
#include "graphic.h"

#include "atomic_file_stream.h"
#include "exceptions.h"
#include "stream.h"

void TGraphic::LoadFromFile(const std::string& path) {
    TFileStream file(path);
    LoadFromStream(file);
}

void TGraphic::SaveToFile(const std::string& path) {
    TAtomicFileStream file(path);
    // Reached only when SaveToStream returned without an exception.
    SaveToStream(file);
    file.Commit();
}

void TGraphic::Assign(const TGraphic* source) {
    // When the source's AssignTo declines, EConvertError names both classes.
    if (source && source->AssignTo(*this)) return;
    throw EConvertError(
        FormatMessage("%s を %s に代入できません", {source ? source->ClassName() : "nil", ClassName()}));
}

bool TGraphic::AssignTo(TGraphic&) const { return false; }

void TGraphic::Progress(TProgressStage stage, uint8_t percentDone, bool redrawNow, const TRect& rect,
                        const std::string& message) {
    if (OnProgress) OnProgress(*this, stage, percentDone, redrawNow, rect, message);
}

void TGraphic::Changed() {
    if (OnChange) OnChange(*this);
}
