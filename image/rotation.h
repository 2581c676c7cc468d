// Turning the whole image by quarter turns. The layout stays as it was (bit
// count, colour masks, colour table, device flag); only the sides swap. Each
// either completes or leaves the image as it was (EOutOfResources when
// memory runs out), and drops a kept RLE file as any change does.
#pragma once

class TBitmap;

// A quarter turn clockwise: the left column becomes the top row. The new
// pixels are made beside the old ones, so the turn holds both for a moment.
void RotateRight90(TBitmap& image);
// A quarter turn anticlockwise: the top row becomes the left column.
void RotateLeft90(TBitmap& image);
// A half turn, in place: both mirrors at once.
void Rotate180(TBitmap& image);
