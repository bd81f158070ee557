// TARGA: run-length packets to check before its decoder, which reads ahead.
#include "input/formats/formats.h"
#include "input/formats/input_reader.h"

namespace {

// Whether a TARGA file's identifier and colour map lie within it and, run-
// length coded, its packets stay within the image its header declares:
// FreeImage's decoder writes a packet that runs past it, or that the file
// cuts short, beyond the image's buffer, and its result then depends on
// what the heap held. Packets may run on from one scan line to the next.
bool targa_runs_fit(input_source& source) {
    // An 18-byte header: the identifier's length, the colour map's type,
    // the image type (9, 10, 11: run-length coded), the map's first entry,
    // length and entry bits, the origin, width, height and bits a pixel.
    input_reader in(source);
    uint64_t id_length = 0, map_type = 0, image_type = 0, map_length = 0, entry_bits = 0, width = 0,
             height = 0, pixel_bits = 0;
    if (!in.byte(0, id_length) || !in.byte(1, map_type) || !in.byte(2, image_type) ||
        !in.le16(5, map_length) || !in.byte(7, entry_bits) || !in.le16(12, width) || !in.le16(14, height) ||
        !in.byte(16, pixel_bits)) {
        return true;
    }
    const uint64_t at_pixels = 18 + id_length + (map_type == 1 ? map_length * ((entry_bits + 7) / 8) : 0);
    // The decoder reads the identifier and the map whole, whatever it gets.
    if (!in.has(0, at_pixels)) {
        return false;
    }
    if (image_type < 9 || image_type > 11) {
        return true;
    }
    const uint64_t pixel_bytes = (pixel_bits + 7) / 8;
    const uint64_t pixels = width * height;
    uint64_t at = at_pixels;
    // A packet: a byte whose high bit says a run (one pixel repeated) or
    // raw pixels, and whose low seven bits the count less one.
    for (uint64_t done = 0, packet = 0; done < pixels;
         at += 1 + pixel_bytes * ((packet & 0x80) != 0 ? 1 : (packet & 0x7F) + 1)) {
        if (!in.byte(at, packet)) {
            return false;
        }
        done += (packet & 0x7F) + 1;
        if (done > pixels) {
            return false;
        }
    }
    return in.has(0, at);
}

}  // namespace

extern const format_traits targa_format = {
    .format = FIF_TARGA,
    .fits_decoder = targa_runs_fit,
    .reads_ahead = true,
};
