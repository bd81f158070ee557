#include "save_output.h"

#include "library_messages.h"

#include <unistd.h>

#include <cstdio>

namespace {

unsigned DLL_CALLCONV read_file(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return static_cast<unsigned>(std::fread(buffer, size, count, static_cast<FILE*>(handle)));
}

unsigned DLL_CALLCONV write_file(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return static_cast<unsigned>(std::fwrite(buffer, size, count, static_cast<FILE*>(handle)));
}

int DLL_CALLCONV seek_file(fi_handle handle, long offset, int origin) {
    return std::fseek(static_cast<FILE*>(handle), offset, origin);
}

long DLL_CALLCONV tell_file(fi_handle handle) {
    return std::ftell(static_cast<FILE*>(handle));
}

}  // namespace

bool save_output(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap, int descriptor, int flags) {
    const int own_descriptor = descriptor < 0 ? -1 : dup(descriptor);
    if (own_descriptor < 0) {
        return false;
    }
    FILE* file = fdopen(own_descriptor, "w+b");
    if (!file) {
        close(own_descriptor);
        return false;
    }
    // FreeImage's TIFF writer, for one, reports running out of memory for
    // every scan line and still returns success, with an empty strip.
    const unsigned long long errors_before = library_errors_reported();
    FreeImageIO io = {read_file, write_file, seek_file, tell_file};
    bool written = FreeImage_SaveToHandle(format, bitmap, &io, file, flags) != FALSE &&
                   library_errors_reported() == errors_before;
    written = std::fflush(file) == 0 && !std::ferror(file) && fsync(own_descriptor) == 0 && written;
    return std::fclose(file) == 0 && written;
}
