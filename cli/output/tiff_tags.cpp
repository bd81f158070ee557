/*
 * Gives a writer its own duplicate of the output's descriptor, and turns page_metadata into TIFF
 * tags, setting none for an orientation of 0 or an empty packet.
 */
#include "output/tiff_tags.h"

#include <unistd.h>

int own_descriptor_for(int descriptor) {
    // The duplicate shares its file offset with the original.
    return descriptor < 0 ? -1 : dup(descriptor);
}

bool has_metadata(const page_metadata& metadata) {
    return metadata.orientation != 0 || !metadata.texts.empty() || !metadata.xmp.empty() ||
           !metadata.iptc.empty();
}

bool set_tiff_metadata(TIFF* tiff, const page_metadata& metadata) {
    bool set = metadata.orientation == 0 || TIFFSetField(tiff, TIFFTAG_ORIENTATION, metadata.orientation);
    for (const auto& [tag, text] : metadata.texts) {
        // After one refusal the remaining tags are not tried.
        set = set && TIFFSetField(tiff, tag, text.c_str());
    }
    if (!metadata.xmp.empty()) {
        set = set && TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<uint32_t>(metadata.xmp.size()),
                                  metadata.xmp.data());
    }
    if (!metadata.iptc.empty()) {
        set = set && TIFFSetField(tiff, TIFFTAG_RICHTIFFIPTC, static_cast<uint32_t>(metadata.iptc.size()),
                                  metadata.iptc.data());
    }
    return set;
}
