#include "batch.h"
#include "bitmap.h"
#include "exceptions.h"

void ApplyEdit(TBitmap&, const TEditStep&) { throw EInvalidGraphicOperation("edits are not available yet"); }
