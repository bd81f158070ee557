// Document-like 8-bit pages made in memory, for the benchmarks.
#pragma once

#include <FreeImage.h>

#include <cstdint>

// A gray page of about `megapixels` million pixels at a 1 : 1.3 aspect:
// paper with uneven lighting and grain, lines of word-like dark strokes.
// The caller releases it with FreeImage_Unload.
FIBITMAP* make_document_page(double megapixels, uint32_t seed = 1);

// A photograph-like page of the same size: smooth shading over the whole
// gray range, overlapping discs of many levels and coarse grain, so that
// dark pixels are everywhere and the pairs fill much of the table.
FIBITMAP* make_photo_page(double megapixels, uint32_t seed = 1);
