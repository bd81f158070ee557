// Reading what an input page says of itself from its own header.
#pragma once

#include "common/page_metadata.h"
#include "input/input_source.h"

#include <FreeImage.h>

// Reads page `page_index` (from 0) of the opened input, whose decoded page
// is `page` (FreeImage's view of its JPEG and other metadata). libtiff's
// messages about the input are not repeated: FreeImage's read has had them.
page_metadata read_page_metadata(input_source& source, FREE_IMAGE_FORMAT format, FIBITMAP* page,
                                 int page_index);
