/*
 * Forks workers that share out the pages round-robin, and replays what they send in page order in
 * the parent. A worker writes its messages, report lines and a serialized handed_page for each
 * page into its own pipe; take_page_of reads one pipe up to that outcome, then the loop turns to
 * the next worker's. Since a worker goes through its pages in ascending order, the next outcome in
 * its pipe belongs to the page the loop has reached. A pipe that ends early makes the parent end
 * as that worker did.
 */
#include "pages_at_once.h"

#include "common/exit_status.h"
#include "common/library_messages.h"
#include "common/page_channel.h"
#include "common/progress.h"
#include "report/page_report.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <entrosplit/threshold.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct worker {
    pid_t pid = -1;
    int channel = -1;  // the read end of what it hands over
};

// The outcome's bytes, as the worker writes them and this process reads them.
void put_bytes(std::string& out, const void* data, size_t length) {
    if (length > 0) {
        out.append(static_cast<const char*>(data), length);
    }
}

// Sends the value's raw bytes, as wide as the argument's type, so each put in serialized needs a
// get of the same type at the same place in deserialize. Host byte order will do: both ends are
// forks of one process.
template <typename T>
void put(std::string& out, T value) {
    put_bytes(out, &value, sizeof value);
}

void put_text(std::string& out, const void* data, size_t length) {
    put(out, static_cast<uint64_t>(length));
    put_bytes(out, data, length);
}

// A failed take leaves ok false for good; later gets then return zero and empty texts, so a caller
// may read on and check once at the end.
struct reader {
    const std::string& in;
    size_t at = 0;
    bool ok = true;

    bool take(void* data, size_t length) {
        // at never passes in.size(), so this subtraction cannot wrap, as at + length could for a
        // huge length.
        ok = ok && length <= in.size() - at;
        if (ok && length > 0) {
            std::memcpy(data, in.data() + at, length);
            at += length;
        }
        return ok;
    }
    template <typename T>
    T get() {
        T value{};
        take(&value, sizeof value);
        return value;
    }
    template <typename Bytes>
    void get_text(Bytes& text) {
        const auto length = get<uint64_t>();
        // Checked before the resize, so that a corrupt length cannot ask for a huge allocation.
        ok = ok && length <= in.size() - at;
        text.resize(ok ? static_cast<size_t>(length) : 0);
        take(text.data(), text.size());
    }
};

std::string serialized(const handed_page& page) {
    std::string out;
    put(out, static_cast<int32_t>(page.status));
    // One bit a flag, left_out lowest: a page thresholded and encoded that states its resolution
    // gives 2 + 4 + 8 = 14.
    put(out, static_cast<uint8_t>(page.left_out | page.thresholded << 1 | page.encoded << 2 |
                                  page.metadata.states_resolution << 3));
    put(out, page.metadata.orientation);
    put(out, static_cast<uint64_t>(page.metadata.texts.size()));
    for (const auto& [tag, text] : page.metadata.texts) {
        put(out, tag);
        put_text(out, text.data(), text.size());
    }
    put_text(out, page.metadata.xmp.data(), page.metadata.xmp.size());
    put_text(out, page.metadata.iptc.data(), page.metadata.iptc.size());
    put(out, page.page.width);
    put(out, page.page.height);
    put(out, page.page.x_resolution);
    put(out, page.page.y_resolution);
    put_text(out, page.page.strip.data(), page.page.strip.size());
    return out;
}

// Texts are appended, so page must come in fresh; on false it may be partly filled. Bytes left
// over fail it just as missing ones do.
bool deserialize(const std::string& in, handed_page& page) {
    reader from{in};
    page.status = from.get<int32_t>();
    const auto flags = from.get<uint8_t>();
    page.left_out = (flags & 1) != 0;
    page.thresholded = (flags & 2) != 0;
    page.encoded = (flags & 4) != 0;
    page.metadata.states_resolution = (flags & 8) != 0;
    page.metadata.orientation = from.get<uint16_t>();
    const auto texts = from.get<uint64_t>();
    for (uint64_t k = 0; from.ok && k < texts; ++k) {
        const auto tag = from.get<uint16_t>();
        std::string text;
        from.get_text(text);
        page.metadata.texts.emplace_back(tag, std::move(text));
    }
    from.get_text(page.metadata.xmp);
    from.get_text(page.metadata.iptc);
    page.page.width = from.get<uint32_t>();
    page.page.height = from.get<uint32_t>();
    page.page.x_resolution = from.get<double>();
    page.page.y_resolution = from.get<double>();
    from.get_text(page.page.strip);
    return from.ok && from.at == in.size();
}

// In a worker: pages first, first + step, ... until one fails, each one's
// lines and outcome handed over; it ends with the image process.
[[noreturn]] void work_on_pages(const page_work& work, int first, int step, int channel, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the parent died between fork and prctl, no death signal would come; a changed parent pid
    // shows it.
    if (getppid() != parent) {
        _exit(exit_failed);
    }
    enable_progress(false);
    send_records_to(channel);
    // With 10 pages and step 4, the worker whose first is 1 takes pages 1, 5 and 9.
    for (int k = first; k < work.count; k += step) {
        handed_page page;
        page.status = work.work(work.context, k, page);
        send_record(channel_record::page_done, serialized(page));
        if (page.status != exit_written) {
            break;
        }
    }
    // Success even after a failed page, whose status has gone over in its record. _exit leaves the
    // inherited stdio buffers and exit handlers alone.
    _exit(exit_written);
}

bool start_worker(const page_work& work, int first, int step, std::vector<worker>& workers) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) {
        return false;
    }
    // Text still buffered would be copied by the fork and could come out twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        // Kept open here, these inherited read ends would stop the earlier workers' writes from
        // failing once the parent has closed its own.
        for (const worker& other : workers) {
            close(other.channel);
        }
        work_on_pages(work, first, step, channel[1], parent);
    }
    // Only with this copy closed does reading meet end of file when the worker ends; later forks
    // do not inherit it either.
    close(channel[1]);
    if (pid < 0) {
        close(channel[0]);
        return false;
    }
    workers.push_back({pid, channel[0]});
    return true;
}

// Signals go out and channels close before the first wait, so the workers end side by side.
void end_workers(std::vector<worker>& workers, bool kill_them) {
    for (const worker& each : workers) {
        if (kill_them) {
            kill(each.pid, SIGKILL);
        }
        close(each.channel);
    }
    for (const worker& each : workers) {
        int status = 0;
        while (waitpid(each.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    workers.clear();
}

// The worker ended in the middle of a page: this process ends the same way,
// as it would have had the page been its own.
[[noreturn]] void end_as(worker ended, std::vector<worker>& others) {
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(ended.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    close(ended.channel);
    end_workers(others, true);
    if (waited != ended.pid) {
        _exit(exit_failed);
    }
    if (WIFSIGNALED(status)) {
        const int signal_number = WTERMSIG(status);
        // Default action and unblocked, so that raise ends this process by the worker's signal,
        // for its own parent to see.
        std::signal(signal_number, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal_number);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        raise(signal_number);
    }
    std::fflush(nullptr);
    // Success without the page's outcome is no success.
    _exit(WIFEXITED(status) && WEXITSTATUS(status) != exit_written ? WEXITSTATUS(status) : exit_failed);
}

// Says, reports and takes in what the worker hands over of page k, up to
// its outcome; returns the page's status, or ends this process as the
// worker ended.
int take_page_of(const page_work& work, int k, worker& from, std::vector<worker>& workers) {
    bool report_written = true;
    channel_record kind{};
    std::string payload;
    while (read_record(from.channel, kind, payload)) {
        switch (kind) {
            case channel_record::standard_output:
                say_text(stdout, payload);
                break;
            case channel_record::standard_error:
                say_text(stderr, payload);
                break;
            case channel_record::direct_error: {
                const ssize_t ignored = write(STDERR_FILENO, payload.data(), payload.size());
                static_cast<void>(ignored);
                break;
            }
            case channel_record::library_line: {
                // The key is two NUL-separated strings, the text follows a second NUL:
                // "a\0b\0text" has key_end 3 and splits into "a\0b" and "text".
                const size_t key_end = payload.find('\0', payload.find('\0') + 1);
                show_library_line(payload.substr(0, key_end), payload.substr(key_end + 1));
                break;
            }
            case channel_record::library_finished:
                finish_library_messages();
                break;
            case channel_record::report_line:
                // The write comes first in the condition, so later lines are still tried after one
                // has failed.
                report_written = write_report_line(payload) && report_written;
                break;
            case channel_record::page_done: {
                handed_page page;
                if (!deserialize(payload, page)) {
                    break;
                }
                const int status = work.take(work.context, k, page);
                return report_written ? status : exit_failed;
            }
        }
    }
    // Copied first, since from refers to the element erased next; once erased, end_workers neither
    // closes nor waits for it again.
    const worker ended = from;
    workers.erase(workers.begin() + (&from - workers.data()));
    end_as(ended, workers);
}

}  // namespace

int usable_processors() {
    cpu_set_t processors;
    // This can fail where the kernel's mask is larger than cpu_set_t; one processor is then
    // assumed.
    if (sched_getaffinity(0, sizeof processors, &processors) != 0) {
        return 1;
    }
    return std::clamp(CPU_COUNT(&processors), 1, entrosplit::max_threads);
}

bool run_pages_at_once(const page_work& work, int workers, int& status) {
    std::vector<worker> started;
    for (int first = 0; first < workers; ++first) {
        if (!start_worker(work, first, workers, started)) {
            // As many as could be started, from the first page again.
            end_workers(started, true);
            // The workers' step was the old count, so they cannot be kept: if 8 were wanted and 5
            // started, all begin anew with step 5. The count shrinks each time, so this ends, at
            // the latest with none started.
            return first > 0 && run_pages_at_once(work, first, status);
        }
    }
    status = exit_written;
    for (int k = 0; k < work.count && status == exit_written; ++k) {
        work.starting(work.context, k);
        status = take_page_of(work, k, started[static_cast<size_t>(k % workers)], started);
    }
    // After a failure the others may still be at work on later pages; after success each has
    // handed over its last page and exits by itself.
    end_workers(started, status != exit_written);
    return true;
}
