#include "input/size_policy.h"

#include "common/library_messages.h"
#include "common/messages.h"
#include "common/saturating.h"
#include "input/formats/formats.h"
#include "input/header_cost.h"
#include "input/input_pages.h"

#include <entrosplit/threshold.h>

#include <string>

namespace {

// Whether an image of this declared size may be decoded; says why not.
bool within_limit(const size_limits& limits, const image_size& size) {
    // Headers can declare sizes whose product overflows 64 bits.
    uint64_t pixels = 0;
    if (limits.max_pixels == 0 ||
        (!__builtin_mul_overflow(size.width, size.height, &pixels) && pixels <= limits.max_pixels)) {
        return true;
    }
    complain(size_refused_text, limits.input_path, static_cast<unsigned long long>(size.width),
             static_cast<unsigned long long>(size.height), limits.max_pixels);
    return false;
}

}  // namespace

// The size check of a single image, before it is decoded; size is what
// the header declares, 0 x 0 when it cannot be told. A damaged file (a
// directory past the end, a structure the format's decoder would write
// past its buffers with: formats/) is refused as a failed load.
bool may_decode(const size_limits& limits, input_source& source, FREE_IMAGE_FORMAT format, image_size& size) {
    size_found found = size_found::unknown;
    {
        const decoding header(source, limits.input_path, {}, base_decode_seconds,
                              header_memory_cap(limits, source));
        found = declared_size(source, format, size);
    }
    if (found != size_found::found) {
        size = {};
    }
    if (limits.max_pixels != 0 && found == size_found::found && !within_limit(limits, size)) {
        return false;
    }
    // A file that would make the decoder write past its buffers is damaged
    // whatever the limit.
    const format_traits& traits = traits_of(format);
    const bool damaged = (limits.max_pixels != 0 && found == size_found::damaged) ||
                         (traits.fits_decoder && !traits.fits_decoder(source));
    if (damaged) {
        report_failed_load(limits.input_path);
        return false;
    }
    return true;
}

namespace {

// Whether converting an image of this header to gray stays within what
// --max-pixels allows; says why not.
bool within_conversion_budget(const size_limits& limits, const image_size& size, int page_number) {
    const uint64_t width = size.width;
    const uint64_t height = size.height;
    const uint64_t needed = conversion_bytes(size.type, size.bits_per_pixel, width, height);
    const uint64_t budget = conversion_budget(limits.max_pixels);
    if (needed <= budget) {
        return true;
    }
    const std::string name =
        page_number > 0 ? formatted(page_name_text, limits.input_path, page_number) : limits.input_path;
    complain(conversion_refused_text, name.c_str(), static_cast<unsigned long long>(width),
             static_cast<unsigned long long>(height), static_cast<unsigned long long>(needed),
             static_cast<unsigned long long>(budget));
    return false;
}

}  // namespace

// What the header of a single image, read without a word to the user,
// shows before it is decoded: with -g, whether the conversion fits its
// budget; without, an image that cannot be thresholded is not decoded in
// full just to say so when it is larger than any page the pixel limit
// admits (smaller ones are, so that the library says of them what a plain
// load says).
header_verdict check_header(const size_limits& limits, const image_size& size, const char*& kind) {
    if (limits.max_pixels == 0 || size.type == FIT_UNKNOWN) {
        return header_verdict::decode;
    }
    if (limits.to_gray) {
        return within_conversion_budget(limits, size, 0) ? header_verdict::decode : header_verdict::refused;
    }
    if ((size.type == FIT_BITMAP && size.bits_per_pixel == 8) ||
        decoded_bytes(size.type, size.bits_per_pixel, size.width, size.height) <= limits.max_pixels) {
        return header_verdict::decode;
    }
    kind = colour_kind(size.type, size.bits_per_pixel);
    return header_verdict::unsupported;
}

namespace {

// The frames, all in the format's own walk (FreeImage would decode each to
// tell its size), summed against --max-total-pixels; says why not.
bool frames_fit(const size_limits& limits, input_source& source, const format_traits& traits) {
    image_size frame;
    uint64_t total = 0;
    {
        const decoding header(source, limits.input_path, {}, base_decode_seconds,
                              header_memory_cap(limits, source));
        traits.frame_sizes(source, frame, total);
    }
    if (limits.max_total_pixels != 0 && total > limits.max_total_pixels) {
        complain(total_all_refused_text, limits.input_path, static_cast<unsigned long long>(total),
                 limits.max_total_pixels);
        return false;
    }
    return true;
}

// One page's header against --max-pixels and, with -g, the conversion's
// budget, and total, the pages so far with this one added, against
// --max-total-pixels; says why not.
bool page_fits(const size_limits& limits, const image_size& size, int page_number,
               unsigned long long& total) {
    // Each page's product fits, as FreeImage's sizes are 32-bit.
    total += size.width * size.height;
    if (!within_limit(limits, size) ||
        (limits.to_gray && !within_conversion_budget(limits, size, page_number))) {
        return false;
    }
    if (limits.max_total_pixels != 0 && total > limits.max_total_pixels) {
        complain(total_refused_text, limits.input_path, total, page_number, limits.max_total_pixels);
        return false;
    }
    return true;
}

// Each page's header, read alone, as the pages are met; largest grows to
// the largest of them.
bool page_headers_fit(const size_limits& limits, input_source& source, FREE_IMAGE_FORMAT format,
                      image_size& largest) {
    const library_messages_muted muted;
    input_pages headers;
    bool paged = false;
    {
        const decoding opening(source, limits.input_path, {}, base_decode_seconds,
                               header_memory_cap(limits, source));
        paged = open_input_pages(source, format, FIF_LOAD_NOPIXELS, headers);
    }
    if (!paged) {
        return true;
    }
    bool within = true;
    unsigned long long total = 0;
    for (int k = 0; k < headers.count && within; ++k) {
        page_bitmap page;
        {
            const decoding header(source, limits.input_path, {}, base_decode_seconds,
                                  header_memory_cap(limits, source));
            page = read_page(headers, k, FIF_LOAD_NOPIXELS);
        }
        if (page.bitmap) {
            const image_size size = {FreeImage_GetWidth(page.bitmap), FreeImage_GetHeight(page.bitmap),
                                     FreeImage_GetImageType(page.bitmap), FreeImage_GetBPP(page.bitmap)};
            if (size.width * size.height > largest.width * largest.height) {
                largest = size;
            }
            within = page_fits(limits, size, k + 1, total);
            release_page(headers, page);
        }
    }
    return within;
}

}  // namespace

// The size check of every page of a multi-page input, before any is
// decoded: the file's own header (the format's walk over its frames sees
// every one), then each page's header alone against --max-pixels and, with
// -g, the conversion's budget, and their sum, as the pages are met, against
// --max-total-pixels.
// largest is the largest page's size, 0 x 0 when not known.
bool may_decode_pages(const size_limits& limits, input_source& source, FREE_IMAGE_FORMAT format,
                      image_size& largest) {
    if (!may_decode(limits, source, format, largest)) {
        return false;
    }
    if (limits.max_pixels == 0 && limits.max_total_pixels == 0) {
        return true;
    }
    const format_traits& traits = traits_of(format);
    if (traits.frame_sizes) {
        return frames_fit(limits, source, traits);
    }
    return page_headers_fit(limits, source, format, largest);
}

// The processor time a decoding of this declared size may take; one of
// unknown size may take what the largest image allowed would.
uint64_t decode_budget(const size_limits& limits, const image_size& size, FREE_IMAGE_FORMAT format) {
    if (size.width > 0 && size.height > 0) {
        return decode_budget_seconds(size.width, size.height, format);
    }
    const uint64_t largest_allowed = limits.max_pixels > 0 ? limits.max_pixels : uint64_t{1} << 30;
    return decode_budget_seconds(largest_allowed, 1, format);
}

namespace {

constexpr uint64_t decoder_margin = uint64_t{256} << 20;
constexpr uint64_t widest_decode_bytes_per_pixel = 2 * 16;

}  // namespace

uint64_t decode_memory_cap(const size_limits& limits, const image_size& size, const input_source& source) {
    if (limits.max_pixels == 0) {
        return 0;
    }
    const uint64_t pixels = saturating_mul(size.width, size.height);
    const uint64_t decoded = pixels > 0 ? saturating_mul(pixels, widest_decode_bytes_per_pixel)
                                        : conversion_budget(limits.max_pixels);
    return saturating_add(saturating_add(decoded, decoder_margin), source.size);
}

uint64_t header_memory_cap(const size_limits& limits, const input_source& source) {
    return limits.max_pixels == 0 ? 0 : saturating_add(decoder_margin, source.size);
}

uint64_t page_memory_bytes(const image_size& size) {
    if (size.bits_per_pixel == 0) {
        return 0;
    }
    const auto lines_of = [&](uint64_t bits_per_pixel) {
        const uint64_t line = saturating_add(saturating_mul(size.width, bits_per_pixel), 31) / 32 * 4;
        return saturating_mul(line, size.height);
    };
    return saturating_add(lines_of(size.bits_per_pixel), lines_of(1));
}

bool made_up_pixels(input_source& source, FREE_IMAGE_FORMAT format) {
    // A decoder that asks for exactly the bytes it needs and meets the end
    // of the file, even once and in part, returns pixels that were not in
    // it. Those that read ahead in blocks meet the end so in a whole file,
    // and are told otherwise.
    return was_cut_short(source, !traits_of(format).reads_ahead) ||
           smaller_than_declared_image(source, format);
}
