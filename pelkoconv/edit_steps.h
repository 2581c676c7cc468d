// The edits of the command line, done as the Edit menu does them.
#pragma once

#include "options.h"

class TBitmap;

// Applies one edit to the image, as the Edit menu does it.
void ApplyEdit(TBitmap& image, const TEditStep& step);
