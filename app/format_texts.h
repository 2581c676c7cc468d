// The window's texts that name formats, made from the formats table: the
// filters of its file dialogs and the refusals of files it does not open.
#pragma once

#include <string>

#include "formats.h"

// The Open command's filter: every format it opens, then all files.
std::string OpenDialogFilter();
// The save dialog's of one format: its files, and all files where its
// dialog lists them.
std::string SaveDialogFilter(TImageFormat format);

// What a name of a format the way of opening does not take gets (a plain
// message, not an error).
std::string OpenRefusal(TOpenPath path);
