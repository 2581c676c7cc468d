// The screens as Qt knows them, for a capture request: on Wayland only a
// program's toolkit is told how the outputs are laid out (xdg-output) and
// where the pointer is, so the capture needs them from here.
#pragma once

#include "capture_backend.h"

// Adds the outputs (the primary one first) and the pointer's place, both in
// logical pixels, to the request.
void AddScreenLayout(TCaptureRequest& request);
