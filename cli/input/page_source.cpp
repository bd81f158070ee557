#include "input/page_source.h"

#include "common/library_messages.h"
#include "common/messages.h"
#include "input/decode_budget.h"
#include "input/formats/formats.h"
#include "input/formats/tiff.h"
#include "input/load_image.h"
#include "input/size_policy.h"

#include <algorithm>
#include <cstdint>

namespace {

// Why the page past the pages found is lost, or null when none is.
const char* lost_page_reason(tiff_chain_end end) {
    switch (end) {
        case tiff_chain_end::past_end:
            return directory_past_end_reason;
        case tiff_chain_end::cut_short:
            return directory_cut_short_reason;
        case tiff_chain_end::last:
            break;
    }
    return nullptr;
}

// Says that page k (from 0) cannot be read, and why; true when it is left
// out instead, with --skip-bad-pages, and the run goes on without it.
bool give_up_page(const page_source& input, int k, const char* reason) {
    complain(input.skip_bad_pages ? page_left_out_text : page_unreadable_text, input.limits.input_path, k + 1,
             reason);
    return input.skip_bad_pages;
}

// A single image: its size checked, and its header's verdict kept.
bool check_image(page_source& input) {
    if (!may_decode(input.limits, input.source, input.format, input.size)) {
        return false;
    }
    const char* kind = nullptr;
    const header_verdict verdict = check_header(input.limits, input.size, kind);
    if (verdict == header_verdict::refused) {
        return false;
    }
    if (verdict == header_verdict::unsupported) {
        input.unsupported_kind = kind;
    }
    input.count = 1;
    return true;
}

// Every page: their sizes checked, and the pages found.
bool find_pages(page_source& input) {
    if (!may_decode_pages(input.limits, input.source, input.format, input.size)) {
        return false;
    }
    {
        const decoding opening(input.source, input.limits.input_path, {}, base_decode_seconds,
                               header_memory_cap(input.limits, input.source));
        input.paged = open_input_pages(input.source, input.format, 0, input.pages);
    }
    input.count = input.paged ? input.pages.count : 1;
    if (input.count < 1) {
        // No page is no image, as the load of the first page would have found.
        report_failed_load(input.limits.input_path);
        return false;
    }
    return true;
}

}  // namespace

bool open_page_source(const input_settings& settings, void (*runaway_action)(const input_source& source),
                      page_source& input) {
    input.limits = settings.limits;
    input.source.past_end.runaway_action = runaway_action;
    input.source.map_regular_file = settings.all_pages;
    input.skip_bad_pages = settings.skip_bad_pages;
    input.format = open_image(input.limits.input_path, input.source);
    if (input.format == FIF_UNKNOWN) {
        return false;
    }
    return settings.all_pages ? find_pages(input) : check_image(input);
}

page_bitmap decode_page(page_source& input, int k) {
    page_bitmap page;
    const unsigned long long incomplete_before = incomplete_images_reported();
    {
        const decoding load(input.source, input.limits.input_path,
                            bounds_for(input.size.width, input.size.height),
                            decode_budget(input.limits, input.size, input.format),
                            decode_memory_cap(input.limits, input.size, input.source));
        if (input.paged) {
            page = read_page(input.pages, k, 0);
        } else {
            page.bitmap = load_image(input.source, input.format, 0);
        }
    }
    if (!page.bitmap && input.paged && input.skip_bad_pages) {
        page.left_out = give_up_page(input, k, undecodable_reason);
    } else if (!page.bitmap) {
        // The wording stays "not found" whatever the library's reason; its
        // own messages have been written by then.
        report_failed_load(input.limits.input_path);
        if (input.paged) {
            complain(page_load_failed_text, input.limits.input_path, k + 1);
        }
    } else if (input.paged) {
        // A page of a book whose rows the decoder made up, or left as they
        // were where a strip did not decode, is a page lost, not one to
        // pass off as read.
        if (made_up_pixels(input.source, input.format) || incomplete_images_reported() != incomplete_before) {
            release_page(input.pages, page);
            page.left_out = give_up_page(input, k, damaged_pixels_reason);
        }
    } else if (made_up_pixels(input.source, input.format) ||
               (traits_of(input.format).incomplete_is_cut_short &&
                incomplete_images_reported() != incomplete_before)) {
        // The decoder that ran out of input made up the rest of the image.
        warn(cut_short_text, input.limits.input_path);
    }
    if (page.left_out) {
        ++input.pages_left_out;
    }
    return page;
}

void release_decoded_page(page_source& input, page_bitmap& page) {
    if (input.paged) {
        release_page(input.pages, page);
    } else {
        FreeImage_Unload(page.bitmap);
        page = {};
    }
}

int count_pages(page_source& input) {
    const library_messages_muted muted;
    const decoding opening(input.source, input.limits.input_path, {}, base_decode_seconds,
                           header_memory_cap(input.limits, input.source));
    int page_count = 0;
    if (FIMULTIBITMAP* pages = open_pages(input.source, input.format, FIF_LOAD_NOPIXELS)) {
        page_count = FreeImage_GetPageCount(pages);
        FreeImage_CloseMultiBitmap(pages, 0);
    }
    return page_count;
}

bool every_page_through(page_source& input) {
    const char* reason = input.paged ? lost_page_reason(input.pages.chain_end) : nullptr;
    if (reason && !give_up_page(input, input.count, reason)) {
        return false;
    }
    // Nothing to write is no image, as an input of no page is.
    if (input.pages_left_out == input.count) {
        report_failed_load(input.limits.input_path);
        return false;
    }
    return true;
}

int document_page_count(const page_source& input) {
    return input.paged && lost_page_reason(input.pages.chain_end) ? 0 : input.count;
}

void say_other_pages(page_source& input) {
    const char* path = input.limits.input_path;
    const char* lost_reason = nullptr;
    int page_count = 0;
    // A chain of directories tells a page lost, which the library's count
    // passes over.
    if (traits_of(input.format).pages == page_layout::directories) {
        const tiff_chain chain = tiff_directories(input.source);
        lost_reason = lost_page_reason(chain.end);
        page_count = static_cast<int>(std::min<size_t>(chain.directories.size(), INT32_MAX - 1));
    }
    if (!lost_reason) {
        page_count = count_pages(input);
    }
    if (page_count > 1) {
        complain(lost_reason ? readable_page_count_text : page_count_text, path, page_count);
    }
    if (lost_reason) {
        complain(page_unreadable_text, path, page_count + 1, lost_reason);
    }
}
