// Document-like 8-bit pages made in memory, for the benchmarks.
#pragma once

#include <FreeImage.h>

#include <cstdint>

// A gray page of about `megapixels` million pixels at a 1 : 1.3 aspect:
// paper with uneven lighting and grain, lines of word-like dark strokes.
// The caller releases it with FreeImage_Unload.
FIBITMAP* make_document_page(double megapixels, uint32_t seed = 1);
