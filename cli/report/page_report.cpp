#include "report/page_report.h"

#include "common/exit_status.h"
#include "common/messages.h"
#include "common/page_channel.h"
#include "common/said_lines.h"
#include "common/standard_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Kept here, not passed: the driver opens the report, and the image
// process it forks writes into the same descriptor.
struct open_report_file {
    const char* path = nullptr;
    int descriptor = -1;  // -1: no report, or one that could not be written
};
open_report_file report;

// The length of the well-formed UTF-8 sequence at text[at], or 0 where it
// is none (a stray byte, an overlong form, a surrogate, past U+10FFFF).
size_t utf8_length(std::string_view text, size_t at) {
    const auto byte = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    const unsigned lead = byte(at);
    const auto follows = [&](size_t k, unsigned low, unsigned high) {
        return byte(at + k) >= low && byte(at + k) <= high;
    };
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return follows(1, 0x80, 0xBF) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return follows(1, low, high) && follows(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return follows(1, low, high) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// text as a JSON string. A file name is bytes, not always UTF-8: a byte
// that is not part of UTF-8 becomes U+FFFD, so that every line parses.
void append_string(std::string& line, std::string_view text) {
    line += '"';
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8_length(text, at);
        const char c = text[at];
        if (length == 0) {
            line += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        at += length;
        if (length > 1) {
            line.append(text.substr(at - length, length));
        } else if (c == '"' || c == '\\') {
            line.append({'\\', c});
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (c == '\t') {
            line += "\\t";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            line += formatted("\\u%04x", static_cast<unsigned>(c));
        } else {
            line += c;
        }
    }
    line += '"';
}

void append_strings(std::string& line, const std::vector<std::string>& texts) {
    line += '[';
    for (size_t k = 0; k < texts.size(); ++k) {
        if (k > 0) {
            line += ',';
        }
        append_string(line, texts[k]);
    }
    line += ']';
}

// What --auto decided, as an object.
std::string decision(const entrosplit::auto_decision& found) {
    return formatted(
        "{\"blank\":%s,\"inverted\":%s,\"contrast_threshold\":%u,\"noise_range\":%u,\"edge_pixels\":%llu,"
        "\"neighbourhood\":%u}",
        found.edge_pixels == 0 ? "true" : "false", found.inverted ? "true" : "false",
        found.contrast_threshold, found.noise_range, static_cast<unsigned long long>(found.edge_pixels),
        found.neighbourhood);
}

// The line, every key in every line, in this order; null where a key does
// not apply.
std::string report_line(const page_report& page, const said_lines& said) {
    const page_outcome& outcome = page.outcome;
    std::string line = "{\"file\":";
    append_string(line, page.file);
    line += page.page > 0 ? formatted(",\"page\":%d", page.page) : ",\"page\":null";
    line += page.automatic ? ",\"region_size\":null" : formatted(",\"region_size\":%d", page.region_size);
    if (page.done) {
        line += formatted(",\"width\":%u,\"height\":%u", page.width, page.height);
        line +=
            outcome.dpi_x > 0 ? formatted(",\"dpi\":[%u,%u]", outcome.dpi_x, outcome.dpi_y) : ",\"dpi\":null";
        line +=
            formatted(",\"gray_threshold\":%u,\"mean_threshold\":%u,\"black\":%.6f",
                      outcome.pair.gray_threshold, outcome.pair.mean_threshold, outcome.black_percent / 100);
        line += ",\"auto\":" + (page.automatic ? decision(outcome.found) : std::string("null"));
    } else {
        line +=
            ",\"width\":null,\"height\":null,\"dpi\":null,\"gray_threshold\":null,\"mean_threshold\":null,"
            "\"black\":null,\"auto\":null";
    }
    line += ",\"warnings\":";
    append_strings(line, said.warnings);
    line += ",\"error\":";
    if (page.done) {
        line += "null";
    } else {
        append_string(line, said.others.empty() ? std::string_view() : std::string_view(said.others.back()));
    }
    line += page.seconds >= 0 ? formatted(",\"seconds\":%.3f}\n", page.seconds) : ",\"seconds\":null}\n";
    return line;
}

// The whole line in one write where the system takes it so, which a file
// opened for appending puts after every line before it, whoever wrote them.
bool write_line(const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t wrote = write(report.descriptor, line.data() + done, line.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

page_report report_of(const run_options& options, int page) {
    page_report report;
    report.file = options.input_path;
    report.page = page;
    report.automatic = options.auto_mode;
    report.region_size = options.region_size;
    return report;
}

bool open_report(const char* path) {
    report.path = path;
    // Standard output as it is now: the inputs of a batch have theirs
    // collected, which must not take the report's lines.
    report.descriptor = is_standard_stream(path)
                            ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)
                            : open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    if (report.descriptor < 0) {
        complain_cannot_write(path, errno);
        return false;
    }
    keep_said_lines();
    return true;
}

void start_report_line() {
    take_said_lines();
}

bool write_report(const page_report& page) {
    if (!report.path) {
        return true;
    }
    if (report.descriptor < 0) {
        return false;
    }
    return write_report_line(report_line(page, take_said_lines()));
}

bool write_report_line(const std::string& line) {
    if (report.descriptor < 0) {
        return false;
    }
    if (sending_records()) {
        send_record(channel_record::report_line, line);
        return true;
    }
    if (write_line(line)) {
        return true;
    }
    const int error = errno;
    report.descriptor = -1;
    if (is_standard_stream(report.path)) {
        complain("%s", stdout_failed_text);
    } else {
        complain_cannot_write(report.path, error);
    }
    return false;
}

int report_run_end(const run_options& options, int status) {
    if (status == exit_written) {
        return status;
    }
    return write_report(report_of(options, 0)) ? status : exit_failed;
}
