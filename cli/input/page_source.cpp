#include "input/page_source.h"

#include "common/library_messages.h"
#include "common/messages.h"
#include "input/decode_budget.h"
#include "input/load_image.h"
#include "input/size_policy.h"

namespace {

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
        const decoding opening(input.source, input.limits.input_path, {}, base_decode_seconds);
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

bool open_page_source(const run_options& options, void (*runaway_action)(const input_source& source),
                      page_source& input) {
    input.limits = {options.input_path, options.max_pixels, options.max_total_pixels, options.to_gray};
    input.source.runaway_action = runaway_action;
    input.source.map_regular_file = options.all_pages;
    input.format = open_image(input.limits.input_path, input.source);
    if (input.format == FIF_UNKNOWN) {
        return false;
    }
    return options.all_pages ? find_pages(input) : check_image(input);
}

page_bitmap decode_page(page_source& input, int k) {
    page_bitmap page;
    {
        const decoding load(input.source, input.limits.input_path,
                            bounds_for(input.size.width, input.size.height),
                            decode_budget(input.limits, input.size, input.format),
                            decode_memory_cap(input.limits, input.size));
        if (input.paged) {
            page = read_page(input.pages, k, 0);
        } else {
            page.bitmap = load_image(input.source, input.format, 0);
        }
    }
    if (!page.bitmap) {
        // The wording stays "not found" whatever the library's reason; its
        // own messages have been written by then.
        report_failed_load(input.limits.input_path);
        if (input.paged) {
            complain(page_load_failed_text, input.limits.input_path, k + 1);
        }
        return page;
    }
    // The decoder that ran out of input made up the rest of the image.
    if (!input.cut_short_reported && made_up_pixels(input.source, input.format)) {
        complain(cut_short_text, input.limits.input_path);
        input.cut_short_reported = true;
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
    const decoding opening(input.source, input.limits.input_path, {}, base_decode_seconds);
    int page_count = 0;
    if (FIMULTIBITMAP* pages = open_pages(input.source, input.format, FIF_LOAD_NOPIXELS)) {
        page_count = FreeImage_GetPageCount(pages);
        FreeImage_CloseMultiBitmap(pages, 0);
    }
    return page_count;
}
