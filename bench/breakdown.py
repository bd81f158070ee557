#!/usr/bin/python3
"""Where the time between the same-output floor and an entrosplit run goes.

Usage (through bench/breakdown.sh, which builds the programs):
    breakdown.py ENTROSPLIT FLOOR IMAGE RAW REGION_SIZE CORES RUNS

ENTROSPLIT and FLOOR are the two programs, IMAGE the input, RAW the bits
entrosplit produces for it (bench/floor --raw), CORES the processors both
are pinned to (taskset -c 0-CORES-1, or from FIRST_CORE on), RUNS the
number of runs of each.

Prints three Markdown tables:
 - perf stat of both, run alternately: task clock, page faults, context
   switches and wall time, medians;
 - perf record (cpu-clock samples with kernel call chains) of both, each
   sample put into one phase (decode, engine passes, save, page faults by
   who touched the page, process and thread start, tear-down, ...): CPU
   milliseconds per run in each phase, and for entrosplit's image process
   the wall-clock span of each phase on its main thread;
 - strace -T of entrosplit: the system calls that wait off the processor
   (the flush to disk, the wait for the image process, the rename).
"""

import collections
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

SAMPLE_HZ = 10000


def run_quiet(args, cwd, **kwargs):
    return subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


def pinned(cores, command):
    first = int(os.environ.get("FIRST_CORE", "0"))
    return ["taskset", "-c", "%d-%d" % (first, first + cores - 1)] + command


# perf stat ---------------------------------------------------------------

STAT_EVENTS = "task-clock,page-faults,context-switches"


def perf_stat(command, cwd):
    """One run under perf stat: {event: value}, wall seconds included."""
    result = run_quiet(["perf", "stat", "-x", ",", "-e", STAT_EVENTS, "--"] + command, cwd)
    values = {}
    for line in result.stderr.splitlines():
        fields = line.split(",")
        if len(fields) > 3 and fields[0] and fields[2] in STAT_EVENTS.split(","):
            try:
                values[fields[2]] = float(fields[0])
            except ValueError:
                pass
    return values


def timed(command, cwd):
    start = time.monotonic()
    run_quiet(command, cwd)
    return time.monotonic() - start


# perf record and the phases ---------------------------------------------

DECODERS = ("libpng", "libz.so", "libjpeg", "libwebp", "libopenjp", "libraw")


def phase_of_user(sym, dso):
    """The phase of a sample taken in user code at sym in dso."""
    if any(name in dso for name in DECODERS):
        return "decode (libpng, zlib)"
    if "libtiff" in dso:
        return "save (libtiff)"
    if "ld-linux" in dso:
        return "dynamic loading"
    if "libfreeimage" in dso:
        return "FreeImage's own code"
    if dso in ("entrosplit", "floor"):
        if "classif" in sym:
            return "engine: second pass (classify)"
        if any(name in sym for name in ("select_thresholds", "search_rows", "sum_columns", "finish_row", "share")):
            return "engine: threshold search"
        if "entrosplit::" in sym or "window_sums" in sym or "slide_down" in sym:
            return "engine: first pass (pair counts; both passes slide_down)"
        return "program's own code"
    if "libc.so" in dso:
        return "libc (memset, memcpy, malloc)"
    if "libstdc++" in dso or "libm.so" in dso or "libgcc" in dso:
        return "libstdc++, libm"
    return "other libraries"


KERNEL_PHASES = (
    (("exc_page_fault", "do_user_addr_fault", "handle_mm_fault"), "page faults"),
    (("do_fsync", "__x64_sys_fsync", "ext4_sync_file"), "kernel: fsync"),
    (("execve", "load_elf_binary"), "kernel: exec"),
    (("copy_process", "kernel_clone", "dup_mm"), "kernel: fork and thread start"),
    (("do_exit", "exit_mmap", "do_group_exit"), "kernel: process exit"),
    (("munmap", "__vm_munmap"), "kernel: munmap (freeing)"),
    (("ksys_read", "vfs_read"), "kernel: read"),
    (("ksys_write", "vfs_write"), "kernel: write"),
    (("rename",), "kernel: rename"),
    (("ksys_mmap", "do_mmap", "mprotect"), "kernel: mmap, mprotect"),
    (("wait4", "poll", "schedule"), "kernel: waiting, scheduling"),
)


def phase_of_sample(frames):
    """frames: [(sym, dso)], leaf first."""
    sym, dso = frames[0]
    if dso != "[kernel.kallsyms]":
        return phase_of_user(sym, dso)
    kernel = [s for s, d in frames if d == "[kernel.kallsyms]"]
    user = [(s, d) for s, d in frames if d != "[kernel.kallsyms]"]
    for names, phase in KERNEL_PHASES:
        if any(name in s for s in kernel for name in names):
            if phase == "page faults" and user:
                # Who touched the page first: the faulting instruction.
                return "page faults: " + phase_of_user(*user[0]).split(" (")[0]
            return phase
    return "kernel: other"


FRAME = re.compile(r"^\s+[0-9a-f]+ (.*) \((.*)\)$")
HEADER = re.compile(r"^(\S.*?)\s+(\d+)/(\d+)\s+([0-9.]+):")
LEAF = re.compile(r"^\s*(\S.*?)\s+(\d+)/(\d+)\s+([0-9.]+):\s+[0-9a-f]+ (.*) \((.*)\)$")


def frame_of(sym, dso):
    return sym.split("+0x")[0], os.path.basename(dso)


def sample_phases(data, cwd):
    """[(comm, pid, tid, time, phase)] for every sample in the perf data.

    The sample's own address comes from perf script without call chains
    (with them, the first user frame is not always the sampled one); the
    kernel's frames, and the user address a fault or system call came
    from, from the call chains."""
    fields = ["perf", "script", "-i", data, "-F", "comm,pid,tid,time,ip,sym,dso"]
    leaves = []
    for line in run_quiet(fields + ["--hide-call-graph"], cwd).stdout.splitlines():
        match = LEAF.match(line)
        if match:
            leaves.append(((match.group(1), int(match.group(2)), int(match.group(3)), float(match.group(4))),
                           frame_of(match.group(5), match.group(6))))
    chains = []
    frames = None
    for line in run_quiet(fields, cwd).stdout.splitlines():
        if HEADER.match(line):
            frames = []
            chains.append(frames)
            continue
        frame = FRAME.match(line)
        if frame and frames is not None:
            frames.append(frame_of(frame.group(1), frame.group(2)))
    samples = []
    for k, (header, leaf) in enumerate(leaves):
        chain = chains[k] if k < len(chains) and len(leaves) == len(chains) else []
        frames = [leaf] + (chain[1:] if chain and leaf[1] == "[kernel.kallsyms]" else [])
        samples.append(header + (phase_of_sample(frames),))
    return samples


def perf_record(command, cwd, data):
    run_quiet(["perf", "record", "-q", "-e", "cpu-clock", "-F", str(SAMPLE_HZ), "-g", "-o", data, "--"] + command,
              cwd)
    return sample_phases(data, cwd)


def image_process_spans(samples):
    """For entrosplit's image process (the second entrosplit process), the
    wall-clock span of each phase on its main thread, in ms from its first
    sample."""
    pids = []
    for comm, pid, _tid, _time, _phase in samples:
        if comm == "entrosplit" and pid not in pids:
            pids.append(pid)
    if len(pids) < 2:
        return {}, 0.0
    child = pids[1]
    own = [(t, phase) for comm, pid, tid, t, phase in samples if pid == child and tid == child]
    if not own:
        return {}, 0.0
    start = own[0][0]
    spans = {}
    for t, phase in own:
        first, last = spans.get(phase, (t, t))
        spans[phase] = (min(first, t), max(last, t))
    return {p: ((a - start) * 1e3, (b - start) * 1e3) for p, (a, b) in spans.items()}, (own[-1][0] - start) * 1e3


# strace ------------------------------------------------------------------

WAITS = ("fsync", "wait4", "rename", "clone", "clone3", "execve")


def strace_waits(command, cwd, log):
    run_quiet(["strace", "-f", "-T", "-o", log, "-e", "trace=" + ",".join(WAITS)] + command, cwd)
    totals = collections.defaultdict(float)
    with open(log) as lines:
        for line in lines:
            match = re.search(r"\b(\w+)\(.*<([0-9.]+)>$", line)
            if match and match.group(1) in WAITS:
                totals[match.group(1)] += float(match.group(2))
    return totals


def main():
    entrosplit, floor, image, raw, n, cores, runs = sys.argv[1:8]
    cores = int(cores)
    runs = int(runs)
    work = tempfile.mkdtemp(prefix="breakdown.")
    floor_command = pinned(cores, [floor, image, raw, "floor.tif"])
    run_command = pinned(cores, [entrosplit, image, n])

    print("%s, n = %s, %d of %d cores, %d runs of each, alternately" %
          (os.path.basename(image), n, cores, os.cpu_count(), runs))
    print()

    stats = {"floor": collections.defaultdict(list), "entrosplit": collections.defaultdict(list)}
    for _ in range(runs):
        for name, command in (("floor", floor_command), ("entrosplit", run_command)):
            for event, value in perf_stat(command, work).items():
                stats[name][event].append(value)
            stats[name]["wall ms"].append(timed(command, work) * 1e3)
    print("| medians | floor | entrosplit | difference |")
    print("|---|---|---|---|")
    for event in ("wall ms",) + tuple(STAT_EVENTS.split(",")):
        a = statistics.median(stats["floor"][event])
        b = statistics.median(stats["entrosplit"][event])
        label = "task-clock (CPU ms)" if event == "task-clock" else event
        print("| %s | %.1f | %.1f | %+.1f |" % (label, a, b, b - a))
    print()

    phases = {"floor": collections.Counter(), "entrosplit": collections.Counter()}
    spans = collections.defaultdict(list)
    lengths = []
    for k in range(runs):
        for name, command in (("floor", floor_command), ("entrosplit", run_command)):
            samples = perf_record(command, work, os.path.join(work, "%s-%d.data" % (name, k)))
            phases[name].update(phase for *_, phase in samples)
            if name == "entrosplit":
                run_spans, length = image_process_spans(samples)
                lengths.append(length)
                for phase, span in run_spans.items():
                    spans[phase].append(span)
    to_ms = 1e3 / SAMPLE_HZ / runs
    names = sorted(set(phases["floor"]) | set(phases["entrosplit"]),
                   key=lambda p: -(phases["entrosplit"][p] - phases["floor"][p]))
    print("CPU ms per run by phase (perf record, cpu-clock at %d Hz; the image process's main thread: "
          "first and last sample of the phase, median ms from its start, of %.1f ms)" %
          (SAMPLE_HZ, statistics.median(lengths) if lengths else 0.0))
    print()
    print("| phase | floor | entrosplit | difference | image process main thread (ms) |")
    print("|---|---|---|---|---|")
    for phase in names:
        a = phases["floor"][phase] * to_ms
        b = phases["entrosplit"][phase] * to_ms
        span = ""
        if spans.get(phase):
            span = "%.1f to %.1f" % (statistics.median(s[0] for s in spans[phase]),
                                     statistics.median(s[1] for s in spans[phase]))
        if a >= 0.05 or b >= 0.05:
            print("| %s | %.1f | %.1f | %+.1f | %s |" % (phase, a, b, b - a, span))
    total_a = sum(phases["floor"].values()) * to_ms
    total_b = sum(phases["entrosplit"].values()) * to_ms
    print("| all | %.1f | %.1f | %+.1f | |" % (total_a, total_b, total_b - total_a))
    print()

    waits = collections.defaultdict(list)
    for k in range(runs):
        for call, seconds in strace_waits(run_command, work, os.path.join(work, "strace-%d" % k)).items():
            waits[call].append(seconds * 1e3)
    print("entrosplit's system calls that wait (strace -f -T, which slows the run; median ms per run)")
    print()
    print("| call | ms |")
    print("|---|---|")
    for call in WAITS:
        if waits.get(call):
            print("| %s | %.2f |" % (call, statistics.median(waits[call])))
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
