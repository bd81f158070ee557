// ICO: a directory to check before FreeImage reads its header, and an
// image a page.
#include "input/formats/formats.h"
#include "input/formats/input_reader.h"

namespace {

// Whether an ICO file's directory lies within the file and names at least
// one image, each starting within the file: FreeImage reads the sizes
// from there, and from memory the file did not fill when it is cut.
bool ico_directory_fits(input_source& source) {
    // Reserved 0, type 1, a count, then 16 bytes an entry, the last word
    // of which says where the image starts.
    input_reader in(source);
    uint64_t reserved = 0, type = 0, count = 0;
    if (!in.le16(0, reserved) || reserved != 0 || !in.le16(2, type) || type != 1 || !in.le16(4, count) ||
        count == 0 || !in.has(6, 16 * count)) {
        return false;
    }
    // Enough of each image for its header, BMP or PNG, to start.
    for (uint64_t k = 0; k < count; ++k) {
        uint64_t offset = 0;
        if (!in.le32(6 + 16 * k + 12, offset) || !in.has(offset, 8)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern const format_traits ico_format = {
    .format = FIF_ICO,
    .directory_fits = ico_directory_fits,
    .pages = page_layout::library,
};
