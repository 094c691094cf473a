#!/usr/bin/env python3
"""Prints the benchmark table from Google Benchmark's JSON output.

Benchmarks are named operation/subject/kind, subject one of ours, limit, libtiff; with
repetitions the fastest repetition is used, the figure least disturbed by other work. Times are per image (720 rows, 51,840 unpacked bytes)."""
import json
import os
import sys

OPERATIONS = ["unpack", "pack", "load", "save"]
KINDS = ["blank", "line-art", "photo", "noise", "worst"]
IMAGE_BYTES = 720 * 72


def main(path):
    with open(path) as f:
        report = json.load(f)
    times, errors = {}, {}
    for b in report["benchmarks"]:
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "min":
            continue
        if b.get("error_occurred"):
            errors[name] = b.get("error_message", "error")
            continue
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b["time_unit"]]
        times[name] = b["real_time"] * scale

    def cell(name):
        return f"{times[name]:.2f}" if name in times else "-"

    def ratio(a, b):
        return f"{times[a] / times[b]:.2f}x" if a in times and b in times else "-"

    header = ["operation", "image", "ours us", "MB/s", "limit us", "libtiff us", "ours/limit", "ours/libtiff"]
    rows, notes = [], []
    for op in OPERATIONS:
        for kind in KINDS:
            ours, limit, tiff = (f"{op}/{s}/{kind}" for s in ("ours", "limit", "libtiff"))
            speed = f"{IMAGE_BYTES / times[ours]:.0f}" if ours in times else "-"
            rows.append([op, kind, cell(ours), speed, cell(limit), cell(tiff), ratio(ours, limit), ratio(ours, tiff)])
            for name in (ours, limit, tiff):
                if name in errors:
                    notes.append(f"{name}: {errors[name]}")
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: "  ".join(c.ljust(w) if i < 2 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths)))
    print(line(header))
    for r in rows:
        print(line(r))
    for n in notes:
        print(n)
    runs = max((b.get("repetitions", 1) for b in report["benchmarks"]), default=1)
    print(f"per image of 720 rows (51,840 bytes unpacked); best of {runs} runs; {machine()}")


def machine():
    """The CPU model and the number of processors of this machine."""
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            model = next(line.split(":", 1)[1].strip() for line in f if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    return f"{model}, {os.cpu_count()} processors"

if __name__ == "__main__":
    main(sys.argv[1])
