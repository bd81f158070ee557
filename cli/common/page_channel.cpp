/*
 * Carries text as typed records over a descriptor, or writes it directly while none is set. Once
 * send_records_to has stored a descriptor, say_text and say_direct_error wrap their text in
 * records; until then they write to the given stream or to descriptor 2. read_record takes back
 * one record per call, in the order written.
 */
#include "common/page_channel.h"

#include "common/progress.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Negative means no channel; descriptor 0 and above switch the output to records.
int channel = -1;

// The kind and the payload's length, before the payload.
constexpr size_t header_length = 5;

// One byte of kind, then four of length in the machine's own byte order, so both ends must share
// it. memcpy copes with header + 1 not being aligned for a uint32_t.
void header_of(channel_record kind, size_t length, char* header) {
    header[0] = static_cast<char>(kind);
    const auto length32 = static_cast<uint32_t>(length);
    std::memcpy(header + 1, &length32, sizeof length32);
}

// A pipe may take only part of the data: if 60 of 100 bytes go out, the next round offers the
// other 40.
bool write_all(int descriptor, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t wrote = write(descriptor, data, length);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        data += wrote;
        length -= static_cast<size_t>(wrote);
    }
    return true;
}

bool read_all(int descriptor, char* data, size_t length) {
    while (length > 0) {
        const ssize_t got = read(descriptor, data, length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the input, a failure here even when some bytes have already arrived.
        if (got <= 0) {
            return false;
        }
        data += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

void send_records_to(int descriptor) {
    channel = descriptor;
}

bool sending_records() {
    return channel >= 0;
}

void send_record(channel_record kind, const std::string& payload) {
    std::string record(header_length, '\0');
    header_of(kind, payload.size(), record.data());
    record += payload;
    write_all(channel, record.data(), record.size());
}

// Allocates nothing, unlike send_record, because the heap must not be touched in a signal handler;
// the header therefore goes out in a write of its own.
void send_record_now(channel_record kind, const char* data, size_t length) {
    char header[header_length];
    header_of(kind, length, header);
    if (write_all(channel, header, sizeof header)) {
        write_all(channel, data, length);
    }
}

bool read_record(int descriptor, channel_record& kind, std::string& payload) {
    char header[header_length];
    if (!read_all(descriptor, header, sizeof header)) {
        return false;
    }
    uint32_t length = 0;
    std::memcpy(&length, header + 1, sizeof length);
    kind = static_cast<channel_record>(header[0]);
    payload.resize(length);
    // An empty payload needs no read and succeeds. After false, kind and payload may already have
    // been overwritten.
    return read_all(descriptor, payload.data(), length);
}

void say_text(FILE* stream, const std::string& text) {
    if (sending_records()) {
        send_record(stream == stdout ? channel_record::standard_output : channel_record::standard_error,
                    text);
        return;
    }
    clear_progress();
    std::fputs(text.c_str(), stream);
}

void say_direct_error(const std::string& line) {
    if (sending_records()) {
        send_record_now(channel_record::direct_error, line.data(), line.size());
        return;
    }
    const ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    static_cast<void>(ignored);
}
