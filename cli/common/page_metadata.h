// What an input page says of itself beyond its pixels: whether it states a
// resolution, its orientation, and the descriptive metadata that the output
// keeps. input/ reads it (read_page_metadata.h), output/ writes it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct page_metadata {
    // False only where the header is known to hold none (PNM, PNG without
    // pHYs in metres, JPEG with JFIF units 0 or no density at all, TIFF
    // without XResolution, BMP with zero); formats it cannot tell count as
    // stating one.
    bool states_resolution = true;
    // The TIFF/EXIF Orientation to write, 1 to 8; 0: none (the input gave
    // none, or 1, which is what its absence means).
    uint16_t orientation = 0;
    // Who, what, when, which device, rights: the baseline TIFF text tags
    // (ImageDescription, Make, Model, Software, DateTime, Artist,
    // HostComputer, Copyright, DocumentName, PageName), by tag number.
    std::vector<std::pair<uint16_t, std::string>> texts;
    std::string xmp;            // the XMP packet, as it was
    std::vector<uint8_t> iptc;  // the IPTC-NAA records, as a TIFF holds them
};
