#include "save_output.h"

#include "interrupts.h"
#include "isolated_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The temporary file's name, for a signal handler to remove it.
char pending_path[4096];

extern "C" void remove_pending_and_reraise(int signal_number) {
    unlink(pending_path);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

interrupt_actions previous_actions;

void guard_pending(const char* path) {
    std::strncpy(pending_path, path, sizeof pending_path - 1);
    catch_interrupts(remove_pending_and_reraise, previous_actions);
}

void release_pending() {
    restore_interrupts(previous_actions);
}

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

// mkstemp creates the file for its owner only; give it the permissions a
// plainly created file would have.
void set_default_permissions(int descriptor) {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, static_cast<mode_t>(0666 & ~mask));
}

bool write_to(FILE* file, FREE_IMAGE_FORMAT format, FIBITMAP* bitmap, int flags) {
    FreeImageIO io = {read_file, write_file, seek_file, tell_file};
    const bool saved = FreeImage_SaveToHandle(format, bitmap, &io, file, flags) != FALSE;
    return saved && std::fflush(file) == 0 && !std::ferror(file) && fsync(fileno(file)) == 0;
}

}  // namespace

bool save_output(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap, const char* path, int flags) {
    std::string temporary = std::string(path) + ".XXXXXX";
    if (temporary.size() >= sizeof pending_path) {
        return false;
    }
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0) {
        return false;
    }
    guard_pending(temporary.c_str());
    report_stage(run_stage::saving, temporary.c_str());
    set_default_permissions(descriptor);
    bool written = false;
    if (FILE* file = fdopen(descriptor, "w+b")) {
        written = write_to(file, format, bitmap, flags);
        written = std::fclose(file) == 0 && written;
    } else {
        close(descriptor);
    }
    if (!written) {
        unlink(pending_path);
        release_pending();
    }
    return written;
}

bool commit_output(const char* path) {
    const bool committed = std::rename(pending_path, path) == 0;
    if (!committed) {
        unlink(pending_path);
    }
    release_pending();
    report_stage(run_stage::finishing);
    return committed;
}
