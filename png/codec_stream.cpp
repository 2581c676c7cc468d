// Routines that the readers and writers of the codec share.
#include "codec_stream.h"

// Any percent outside 0..99, such as -5 or 150, is reported as 100 with the ending stage. The
// rectangle passed is always empty.
bool ReportProgress(int32_t percent, TGraphic& graphic, const std::string& message) {
    if (graphic.OnProgress) {
        TProgressStage stage = TProgressStage::psEnding;
        if (percent == 0) {
            stage = TProgressStage::psStarting;
        } else if (percent >= 1 && percent <= 99) {
            stage = TProgressStage::psRunning;
        } else {
            percent = 100;
        }
        graphic.OnProgress(graphic, stage, static_cast<uint8_t>(percent), false, TRect{}, message);
    }
    return false;
}

// Bit counts such as 2, 16 or 24 all give pf24bit.
TPixelFormat BitCountToPixelFormat(int32_t bits) {
    switch (bits) {
        case 1:
            return pf1bit;
        case 4:
            return pf4bit;
        case 8:
            return pf8bit;
        case 32:
            return pf32bit;
        default:
            return pf24bit;
    }
}
