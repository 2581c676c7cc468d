#pragma once

#include <QIcon>

// The program's icon: a framed landscape, in 32x32 and 16x16, 16 colours.
QIcon PelkoIcon();
