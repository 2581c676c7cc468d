// The filters of the window's file dialogs, made from the formats table.
#pragma once

#include <string>

#include "formats.h"

// The Open command's: every format it opens, then all files.
std::string OpenDialogFilter();
// The save dialog's of one format: its files, and all files where its
// dialog lists them.
std::string SaveDialogFilter(TImageFormat format);
