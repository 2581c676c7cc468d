// Loading a PNG stream into VIVEZEZ. Its home is the PNG reader; until that
// reader is part of the library a load is refused with the codec's exception.
#include "MOKPNG.h"

void VIVEZEZ::LoadFromStream(TStream& /*stream*/) { throw EMOKPNG("PNG LoadStream: reading is not available"); }
