/*
 * Maps one parsed edit step onto the matching edit operation, passing the step's own fields (size,
 * factor, side and margin, degrees) as its arguments.
 */
#include "edit_steps.h"

#include "bitmap.h"
#include "edit_operations.h"
#include "rotation.h"

void ApplyEdit(TBitmap& image, const TEditStep& step) {
    using Kind = TEditStep::Kind;
    switch (step.kind) {
        case Kind::Resize:
            return ResizeNumeric(image, step.width, step.height);
        case Kind::Scale:
            return ResizeByRatio(image, step.factor);
        case Kind::Colors256:
            return ReduceTo256Colours(image);
        case Kind::Colors16:
            return ReduceTo16Colours(image);
        case Kind::Mono:
            return ReduceToMonochrome(image);
        case Kind::Margin:
            return AddMargin(image, step.side, step.margin);
        case Kind::Invert:
            return InvertColours(image);
        case Kind::MirrorH:
            return MirrorLeftRight(image);
        case Kind::MirrorV:
            return MirrorTopBottom(image);
        case Kind::Rotate:
            // Only 90 and 180 are checked; any other degrees value, such as 270, turns the image
            // left by 90.
            if (step.degrees == 90) return RotateRight90(image);
            if (step.degrees == 180) return Rotate180(image);
            return RotateLeft90(image);
    }
}
