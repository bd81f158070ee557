// What the writers of the output share: a descriptor of their own on the
// output's file, and a page's metadata as TIFF tags.
#pragma once

#include "common/page_metadata.h"

#include <tiffio.h>

// A descriptor of the writer's own on the output's file, which it may close
// when done, leaving the driver's; -1 where there is no output (-1).
int own_descriptor_for(int descriptor);

// Whether the page has any metadata to write.
bool has_metadata(const page_metadata& metadata);

// Sets the page's metadata on the TIFF directory being written.
bool set_tiff_metadata(TIFF* tiff, const page_metadata& metadata);
