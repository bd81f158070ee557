// libtiff's error output, minus one known false alarm.
#pragma once

// FreeImage asks libtiff about EXIF tags that libtiff never registered, and
// libtiff answers each question with "TIFFFieldWithTag: Internal error,
// unknown tag 0x..." on standard error: some sixty lines for every TIFF
// read, on runs that work. Installs a libtiff error handler that drops
// exactly those lines and writes every other error as libtiff would.
void silence_unknown_tag_errors();
