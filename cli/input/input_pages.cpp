/*
 * Gives the pages of an input one at a time, by one of three routes chosen on opening: TIFF
 * directories patched in as the first, single frames loaded through a view of the input, or
 * FreeImage's own multi-page handle. Patch and view are state of the shared source, so a page read
 * should be released before the next is read.
 */
#include "input/input_pages.h"

#include "input/formats/tiff.h"
#include "input/load_image.h"

#include <algorithm>
#include <cstdint>
#include <utility>

// The source is used here through a pointer, so it must outlive this object.
input_pages::~input_pages() {
    if (pages) {
        FreeImage_CloseMultiBitmap(pages, 0);
    }
    if (source) {
        read_directory_as_first(*source, 0);
    }
}

bool open_input_pages(input_source& source, FREE_IMAGE_FORMAT format, int flags, input_pages& pages) {
    pages.source = &source;
    pages.format = format;
    const format_traits& traits = traits_of(format);
    if (traits.pages == page_layout::directories) {
        tiff_chain chain = tiff_directories(source);
        pages.directories = std::move(chain.directories);
        pages.chain_end = chain.end;
        pages.count = static_cast<int>(std::min<size_t>(pages.directories.size(), INT32_MAX));
        return pages.count > 0;
    }
    pages.pages = open_pages(source, format, flags);
    pages.count = pages.pages ? FreeImage_GetPageCount(pages.pages) : 0;
    // Frames are used only when their number equals FreeImage's page count, since k must mean the
    // same page in both.
    pages.frames_alone = pages.pages && traits.find_frames && !source.file &&
                         traits.find_frames(source, pages.frames) &&
                         pages.frames.frames.size() == static_cast<size_t>(pages.count);
    return pages.pages != nullptr;
}

// k must lie in 0 to count - 1; it indexes frames and directories unchecked.
page_bitmap read_page(input_pages& pages, int k, int flags) {
    page_bitmap page;
    if (pages.frames_alone) {
        input_source& source = *pages.source;
        const auto& [from, length] = pages.frames.frames[static_cast<size_t>(k)];
        source.view.header = pages.frames.header_length;
        source.view.from = from;
        source.view.length = length;
        rewind_input(source);
        page.bitmap = FreeImage_LoadFromHandle(pages.format, &source.io, handle_of(source), flags);
        // The view is dropped and the input rewound even when the load fails, so that later reads
        // start on the whole input.
        source.view.length = 0;
        rewind_input(source);
        page.index_in_file = k;
        return page;
    }
    if (pages.pages) {
        page.bitmap = FreeImage_LockPage(pages.pages, k);
        page.locked = true;
        page.index_in_file = k;
        return page;
    }
    read_directory_as_first(*pages.source, pages.directories[static_cast<size_t>(k)]);
    rewind_input(*pages.source);
    page.bitmap = FreeImage_LoadFromHandle(pages.format, &pages.source->io, handle_of(*pages.source), flags);
    // release_page does nothing to the source for a null bitmap, so a failed load must lift the
    // patch here.
    if (!page.bitmap) {
        read_directory_as_first(*pages.source, 0);
    }
    return page;
}

void release_page(input_pages& pages, page_bitmap& page) {
    if (page.bitmap) {
        if (page.locked) {
            // A locked page belongs to the multi-page handle and goes back to it, with FALSE for
            // unchanged.
            FreeImage_UnlockPage(pages.pages, page.bitmap, FALSE);
        } else {
            FreeImage_Unload(page.bitmap);
            read_directory_as_first(*pages.source, 0);
        }
    }
    // Clearing the page makes a second release do nothing.
    page = {};
}
