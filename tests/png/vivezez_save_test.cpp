#include <gtest/gtest.h>

#include "MOKPNG.h"
#include "png_chunks.h"
#include "test_support.h"
