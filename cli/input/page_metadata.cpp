/*
 * Gathers what an input page says of itself: whether it states a resolution, its orientation, its
 * text tags, and its XMP and IPTC blocks. A TIFF page is answered wholly by libtiff, reading
 * through the input's callbacks. For other formats the resolution is settled per format, in PNG,
 * JPEG and BMP by probing the raw bytes, and the rest comes from the metadata FreeImage attached
 * to the decoded page. The probes and libtiff share the input's one read position, so each rewinds
 * it before and after its work.
 */
#include "page_metadata.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

constexpr uint16_t orientation_tag = 0x0112;
// One list serves both readers, since EXIF's main directory uses TIFF's tag numbers: libtiff is
// asked for each entry, and FreeImage's EXIF tags are matched against it.
constexpr uint16_t text_tags[] = {
    TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,   TIFFTAG_MODEL,        TIFFTAG_PAGENAME,
    TIFFTAG_SOFTWARE,     TIFFTAG_DATETIME,         TIFFTAG_ARTIST, TIFFTAG_HOSTCOMPUTER, TIFFTAG_COPYRIGHT,
};

// Up to count bytes of the input from offset, fewer at its end.
std::vector<uint8_t> input_bytes(input_source& source, long offset, unsigned count) {
    std::vector<uint8_t> bytes(count);
    rewind_input(source);
    if (source.io.seek_proc(handle_of(source), offset, SEEK_SET) != 0) {
        bytes.clear();
    } else {
        // Shrinks to what was really read, so callers detect the end of the input by the size; a
        // failed seek looks the same, as an empty result.
        bytes.resize(source.io.read_proc(bytes.data(), 1, count, handle_of(source)));
    }
    rewind_input(source);
    return bytes;
}

uint32_t be32(const uint8_t* bytes) {
    // Widened before shifting: a first byte of 0x80 or more, promoted to int, would not fit when
    // shifted by 24.
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// A pHYs chunk in metres before the image data.
bool png_states_resolution(input_source& source) {
    // Past the eight-byte PNG signature.
    long offset = 8;
    for (;;) {
        // Length (4), type (4) and the nine data bytes of a pHYs chunk, whose last, at 16, is the
        // unit: 1 for metres. A closing IEND has just 12 bytes, so a short result is normal and
        // eight are enough to go on.
        const std::vector<uint8_t> chunk = input_bytes(source, offset, 17);
        if (chunk.size() < 8) {
            return false;
        }
        const std::string_view kind(reinterpret_cast<const char*>(chunk.data()) + 4, 4);
        if (kind == "pHYs") {
            return chunk.size() == 17 && chunk[16] == 1;
        }
        if (kind == "IDAT" || kind == "IEND") {
            return false;
        }
        // The length counts the data alone; 12 adds length, type and checksum. An IHDR of 13 bytes
        // at 8 leads to 8 + 25 = 33.
        offset += 12 + static_cast<long>(be32(chunk.data()));
    }
}

// A JFIF density with units, or else (no JFIF segment) an EXIF one.
bool jpeg_states_resolution(input_source& source, FIBITMAP* page) {
    // Past the two-byte start-of-image marker.
    long offset = 2;
    for (;;) {
        const std::vector<uint8_t> segment = input_bytes(source, offset, 16);
        // Stops at the end of the input, at anything that is not a marker, and at start of scan
        // (0xDA), after which compressed data follows.
        if (segment.size() < 4 || segment[0] != 0xFF || segment[1] == 0xDA) {
            break;
        }
        // Units, then the X and Y densities: a density of 0 is none.
        if (segment[1] == 0xE0 && segment.size() == 16 && std::memcmp(segment.data() + 4, "JFIF", 5) == 0) {
            // A JFIF segment decides alone: with units of 0 the answer is no, and EXIF is not
            // consulted.
            return segment[11] != 0 && (segment[12] | segment[13]) != 0 && (segment[14] | segment[15]) != 0;
        }
        // The length includes its own two bytes but not the marker's: 16 at offset 2 leads to 20.
        // Even a length of 0 moves on by two, so the walk ends.
        offset += 2 + (segment[2] << 8 | segment[3]);
    }
    FITAG* tag = nullptr;
    return FreeImage_GetMetadata(FIMD_EXIF_MAIN, page, "XResolution", &tag) != FALSE;
}

// BITMAPINFOHEADER and its successors hold pixels per metre; the OS/2 one
// holds none.
bool bmp_states_resolution(input_source& source) {
    // Skips the 14-byte file header; 32 bytes reach through both density fields of the information
    // header.
    const std::vector<uint8_t> header = input_bytes(source, 14, 32);
    if (header.size() < 32) {
        return false;
    }
    const uint32_t header_size = uint32_t{header[0]} | uint32_t{header[1]} << 8;
    // Bytes 24 to 27 are the horizontal density. After a 12-byte OS/2 header they would be other
    // data, hence the size test first.
    return header_size >= 40 && (header[24] | header[25] | header[26] | header[27]) != 0;
}

// libtiff over the program's own input callbacks, silent: FreeImage's read of
// the same file has reported whatever is wrong with it.
tmsize_t tiff_read(thandle_t handle, void* buffer, tmsize_t size) {
    auto& source = *static_cast<input_source*>(handle);
    return static_cast<tmsize_t>(source.io.read_proc(buffer, 1, static_cast<unsigned>(size), handle));
}

tmsize_t tiff_write(thandle_t, void*, tmsize_t) {
    return 0;
}

// The callback reports just success or failure, while libtiff expects the new offset, so it is
// asked for separately.
toff_t tiff_seek(thandle_t handle, toff_t offset, int origin) {
    auto& source = *static_cast<input_source*>(handle);
    if (source.io.seek_proc(handle, static_cast<long>(offset), origin) != 0) {
        return static_cast<toff_t>(-1);
    }
    return static_cast<toff_t>(source.io.tell_proc(handle));
}

// The input belongs to the caller and stays usable after TIFFClose.
int tiff_close(thandle_t) {
    return 0;
}

toff_t tiff_size(thandle_t handle) {
    return static_cast<input_source*>(handle)->size;
}

// 0 tells libtiff that there is no mapping, so it reads through tiff_read.
int tiff_map(thandle_t, void**, toff_t*) {
    return 0;
}

void tiff_unmap(thandle_t, void*, toff_t) {}

int tiff_silence(TIFF*, void*, const char*, const char*, va_list) {
    // Nonzero marks the message as handled, which keeps libtiff from passing it to its global
    // handler.
    return 1;
}

void read_tiff_page(input_source& source, int page_index, page_metadata& metadata) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) {
        return;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_silence, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_silence, nullptr);
    rewind_input(source);
    TIFF* tiff = TIFFClientOpenExt("input", "rm", handle_of(source), tiff_read, tiff_write, tiff_seek,
                                   tiff_close, tiff_size, tiff_map, tiff_unmap, options);
    // The options are needed just for the opening, and are freed whether or not it succeeded.
    TIFFOpenOptionsFree(options);
    if (!tiff) {
        rewind_input(source);
        return;
    }
    // Without such a directory the metadata keeps its defaults.
    if (TIFFSetDirectory(tiff, static_cast<tdir_t>(page_index))) {
        float resolution = 0;
        metadata.states_resolution =
            TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resolution) == 1 && resolution > 0;
        uint16_t orientation = 0;
        // 1 is the upright orientation and needs no record; values outside 2 to 8 are ignored.
        if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation) == 1 && orientation >= 2 &&
            orientation <= 8) {
            metadata.orientation = orientation;
        }
        // The pointers libtiff hands out here and below are its own and end with TIFFClose, so
        // everything is taken before that.
        for (const uint16_t tag : text_tags) {
            const char* text = nullptr;
            if (TIFFGetField(tiff, tag, &text) == 1 && text && *text) {
                metadata.texts.emplace_back(tag, text);
            }
        }
        uint32_t count = 0;
        const char* packet = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_XMLPACKET, &count, &packet) == 1 && packet) {
            metadata.xmp.assign(packet, count);
        }
        const uint8_t* records = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_RICHTIFFIPTC, &count, &records) == 1 && records) {
            metadata.iptc.assign(records, records + count);
        }
    }
    TIFFClose(tiff);
    rewind_input(source);
}

// FreeImage's IPTC model back into IPTC-NAA records of the application
// record (2), where FreeImage keeps them; lists that it joined with ";"
// become one record per entry again.
std::vector<uint8_t> iptc_records(FIBITMAP* page) {
    std::vector<uint8_t> records;
    const auto append = [&records](uint8_t dataset, std::string_view value) {
        // The top bit of the length field marks an extended length, so a longer value is cut at
        // 0x7FFF bytes. A length of 300 is written as 0x01, 0x2C.
        const size_t length = std::min<size_t>(value.size(), 0x7FFF);
        records.insert(records.end(), {0x1C, 0x02, dataset, static_cast<uint8_t>(length >> 8),
                                       static_cast<uint8_t>(length & 0xFF)});
        records.insert(records.end(), value.begin(), value.begin() + static_cast<long>(length));
    };
    FITAG* tag = nullptr;
    FIMETADATA* found = FreeImage_FindFirstMetadata(FIMD_IPTC, page, &tag);
    if (!found) {
        return records;
    }
    do {
        const WORD id = FreeImage_GetTagID(tag);
        const auto dataset = static_cast<uint8_t>(id & 0xFF);
        // The high byte is the record, the low one the dataset: 0x0219 is record 2, dataset 25.
        // The continue still advances to the next tag, as the loop's condition does that.
        if ((id >> 8) != 0x02 || dataset == 0 || !FreeImage_GetTagValue(tag)) {
            continue;  // the record version is written by whoever reads it back
        }
        std::string_view value(static_cast<const char*>(FreeImage_GetTagValue(tag)),
                               FreeImage_GetTagLength(tag));
        // A terminator counted in the tag's length is not part of the record's value.
        if (!value.empty() && value.back() == '\0') {
            value.remove_suffix(1);
        }
        // Keywords and supplemental categories.
        if (dataset == 25 || dataset == 20) {
            // For "a;b" this appends "a" from 0, then "b" from 2, and ends at start 4. The <= lets
            // an empty value still give one empty record.
            for (size_t start = 0; start <= value.size();) {
                const size_t end = std::min(value.find(';', start), value.size());
                append(dataset, value.substr(start, end - start));
                start = end + 1;
            }
        } else {
            append(dataset, value);
        }
    } while (FreeImage_FindNextMetadata(found, &tag));
    FreeImage_FindCloseMetadata(found);
    return records;
}

// What FreeImage read of the other formats: EXIF's first directory, XMP and
// IPTC.
void read_library_metadata(FIBITMAP* page, page_metadata& metadata) {
    FITAG* tag = nullptr;
    FIMETADATA* found = FreeImage_FindFirstMetadata(FIMD_EXIF_MAIN, page, &tag);
    if (found) {
        do {
            const WORD id = FreeImage_GetTagID(tag);
            const void* value = FreeImage_GetTagValue(tag);
            if (!value) {
                continue;
            }
            // The type is checked before the value is read as 16 bits; an orientation outside 2 to
            // 8 becomes 0.
            if (id == orientation_tag && FreeImage_GetTagType(tag) == FIDT_SHORT) {
                const uint16_t orientation = *static_cast<const uint16_t*>(value);
                metadata.orientation = orientation >= 2 && orientation <= 8 ? orientation : 0;
            } else if (FreeImage_GetTagType(tag) == FIDT_ASCII &&
                       std::find(std::begin(text_tags), std::end(text_tags), id) != std::end(text_tags)) {
                // Bounded by the tag's length, as the text may lack a terminator, and cut at the
                // first NUL if it has one.
                const std::string text(static_cast<const char*>(value),
                                       strnlen(static_cast<const char*>(value), FreeImage_GetTagLength(tag)));
                if (!text.empty()) {
                    metadata.texts.emplace_back(id, text);
                }
            }
        } while (FreeImage_FindNextMetadata(found, &tag));
        FreeImage_FindCloseMetadata(found);
    }
    if (FreeImage_GetMetadata(FIMD_XMP, page, "XMLPacket", &tag) && FreeImage_GetTagValue(tag)) {
        const auto* packet = static_cast<const char*>(FreeImage_GetTagValue(tag));
        metadata.xmp.assign(packet, strnlen(packet, FreeImage_GetTagLength(tag)));
    }
    metadata.iptc = iptc_records(page);
}

}  // namespace

page_metadata read_page_metadata(input_source& source, FREE_IMAGE_FORMAT format, FIBITMAP* page,
                                 int page_index) {
    page_metadata metadata;
    switch (format) {
        case FIF_TIFF:
            // Returns at once, so FreeImage's metadata is not added on top and texts do not appear
            // twice.
            read_tiff_page(source, page_index, metadata);
            return metadata;
        case FIF_PBM:
        case FIF_PBMRAW:
        case FIF_PGM:
        case FIF_PGMRAW:
        case FIF_PPM:
        case FIF_PPMRAW:
        case FIF_PFM:
            // These formats have no field for a density.
            metadata.states_resolution = false;
            break;
        case FIF_PNG:
            metadata.states_resolution = png_states_resolution(source);
            break;
        case FIF_JPEG:
            metadata.states_resolution = jpeg_states_resolution(source, page);
            break;
        case FIF_BMP:
            metadata.states_resolution = bmp_states_resolution(source);
            break;
        default:
            // A decoder that found a resolution of 0 (a PICT's pixel map
            // can say so) leaves the bitmap at 0, which the output cannot use.
            metadata.states_resolution =
                FreeImage_GetDotsPerMeterX(page) != 0 && FreeImage_GetDotsPerMeterY(page) != 0;
            break;
    }
    read_library_metadata(page, metadata);
    return metadata;
}
