/*
 * Gathers the traits that the format files define into one table, which traits_of searches by
 * format and known_formats hands out whole. Both give out references to constant objects that last
 * as long as the program, so callers own and free nothing.
 */
#include "input/formats/formats.h"

// Each defined in its own file of this folder.
extern const format_traits dds_format;
extern const format_traits exr_format;
extern const format_traits gif_format;
extern const format_traits ico_format;
extern const format_traits iff_format;
extern const format_traits j2k_format;
extern const format_traits jp2_format;
extern const format_traits jpeg_format;
extern const format_traits jxr_format;
extern const format_traits koala_format;
extern const format_traits mng_format;
extern const format_traits pcx_format;
extern const format_traits pict_format;
extern const format_traits psd_format;
extern const format_traits ras_format;
extern const format_traits raw_format;
extern const format_traits sgi_format;
extern const format_traits targa_format;
extern const format_traits tiff_format;
extern const format_traits wbmp_format;
extern const format_traits xbm_format;

namespace {

// A format declared above but left out here still links, and silently gets the defaults.
const format_traits* const formats[] = {
    &dds_format,  &exr_format, &gif_format,   &ico_format,   &iff_format,  &j2k_format,  &jp2_format,
    &jpeg_format, &jxr_format, &koala_format, &mng_format,   &pcx_format,  &pict_format, &psd_format,
    &ras_format,  &raw_format, &sgi_format,   &targa_format, &tiff_format, &wbmp_format, &xbm_format,
};

const format_traits library_alone;

}  // namespace

const format_traits& traits_of(FREE_IMAGE_FORMAT format) {
    for (const format_traits* traits : formats) {
        if (traits->format == format) {
            return *traits;
        }
    }
    // The format field here is FIF_UNKNOWN, not the one asked for, and the function pointers are
    // null, so callers test them before calling.
    return library_alone;
}

std::span<const format_traits* const> known_formats() {
    return formats;
}
