#!/usr/bin/env python3
"""Tables and the plot of the benchmarks, from the files the benchmarks write.

  bench/report.py table BENCH_TSV             the codec and load table (Markdown)
  bench/report.py processes PROCESSES_TSV     the whole-process table (Markdown)
  bench/report.py traps TRAPS_TSV             the table of counted traps (Markdown)
  bench/report.py plot BENCH_TSV PROCESSES_TSV OUT.svg

BENCH_TSV is what macpaint_bench writes (make bench: build/linux-x86-bench/bench.tsv),
PROCESSES_TSV what bench/processes.sh writes (build/processes.tsv). The plot is an SVG written
here directly: ours ÷ the comparison codec per image, for unpack, pack and probe + load, and
the whole-process ratios, each beside its goal."""
import csv
import sys

GOALS = {"unpack": 1.15, "pack": 1.15, "load": 1.2}


def read_bench(path):
    rows, notes, rounds = [], [], None
    with open(path) as f:
        lines = f.read().splitlines()
    body = []
    for line in lines:
        if line.startswith("# rounds"):
            rounds = line.split("\t")[1]
        elif line.startswith("# note"):
            notes.append(line.split("\t", 1)[1])
        else:
            body.append(line)
    for r in csv.DictReader(body, delimiter="\t"):
        rows.append(r)
    return rows, notes, rounds


def read_processes(path):
    with open(path) as f:
        return list(csv.DictReader(f, delimiter="\t"))


def table(path):
    rows, notes, rounds = read_bench(path)
    cases = {}
    order = []
    for r in rows:
        key = (r["operation"], r["image"])
        if key not in cases:
            cases[key] = {}
            order.append(key)
        cases[key][r["subject"]] = r
    print("| operation | image | ours µs | comparison µs | ours ÷ comparison (range) | ours by row µs | memcpy µs | header walk µs | libtiff µs | goal |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for key in order:
        c = cases[key]
        ours = c["ours"]
        ratio = float(ours["ratio_to_compare"])
        goal = GOALS[key[0]]

        def us(subject):
            return f'{float(c[subject]["median_us"]):.2f}' if subject in c else "–"

        extra = us("memcpy") if key[0] != "load" else "–"
        walk = us("walk") if key[0] == "unpack" else "–"
        note = f' ({ours["note"]})' if ours.get("note") else ""
        # Where there are two comparisons, the one with the least median time, to which the bench
        # took the ratios.
        comparison = min((s for s in c if s.startswith("compare")), key=lambda s: float(c[s]["median_us"]))
        print(f'| {key[0]} | {key[1]} | {us("ours")} | {us(comparison)} | {ratio:.2f}× '
              f'({float(ours["ratio_min"]):.2f}–{float(ours["ratio_max"]):.2f}) | {us("ours by row")} | {extra} | '
              f'{walk} | {us("libtiff")} | {"met" if ratio <= goal else "missed"} (≤ {goal}×){note} |')
    print()
    print(f"Medians over {rounds} interleaved rounds; the ratio is the median of the per-round ratios, to the "
          "comparison with the least median time where there are two (packing: the encoder by stretches of rows "
          "and in one loop).")
    for n in notes:
        print(f"- {n}")


def processes(path):
    print("| what | ours ms | peer ms | ratio (range) | page faults ours / peer |")
    print("|---|---|---|---|---|")
    for r in read_processes(path):
        what = r["what"].replace("|", "\\|")
        print(f'| {what} | {float(r["ours_ms"]):.2f} | {float(r["peer_ms"]):.2f} | '
              f'{float(r["ratio"]):.3f} ({float(r["ratio_min"]):.3f}–{float(r["ratio_max"]):.3f}) | '
              f'{r["ours_faults"]} / {r["peer_faults"]} |')


def traps(path):
    print("| process | instructions | cpuid | system calls by int $0x80 | by syscall (the vDSO) | page faults |")
    print("|---|---|---|---|---|---|")
    with open(path) as f:
        for r in csv.DictReader(f, delimiter="\t"):
            print(f'| {r["what"]} | {int(r["instructions"]):,} | {r["cpuid"]} | {r["int80"]} | '
                  f'{r["vdso_syscalls"]} | {r["faults"]} |')


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def plot(bench_path, processes_path, out):
    rows, _, _ = read_bench(bench_path)
    ratios = {}
    images = []
    for r in rows:
        if r["subject"] != "ours":
            continue
        ratios[(r["operation"], r["image"])] = float(r["ratio_to_compare"])
        if r["image"] not in images:
            images.append(r["image"])
    procs = read_processes(processes_path) if processes_path else []

    ops = [("unpack", "#3b6fb6"), ("pack", "#d9822b"), ("load", "#4a9a5a")]
    width, left, top, bar, gap = 980, 70, 40, 9, 10
    group = bar * len(ops) + gap
    chart_h = 260
    scale_max = 2.0
    y = lambda v: top + chart_h - min(v, scale_max) / scale_max * chart_h
    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{top + chart_h + 110 + 26 * len(procs) + 40}" '
           'font-family="sans-serif" font-size="11">',
           f'<text x="{left}" y="20" font-size="14">Ours ÷ the comparison codec, per image (median of per-round ratios)</text>']
    for v in (0.5, 1.0, 1.5, 2.0):
        svg.append(f'<line x1="{left}" x2="{left + group * len(images)}" y1="{y(v)}" y2="{y(v)}" stroke="#ddd"/>')
        svg.append(f'<text x="{left - 6}" y="{y(v) + 4}" text-anchor="end">{v:.1f}×</text>')
    for goal, label in ((1.15, "1.15× (codec goal)"), (GOALS["load"], f"{GOALS['load']}× (load goal)")):
        svg.append(f'<line x1="{left}" x2="{left + group * len(images)}" y1="{y(goal)}" y2="{y(goal)}" '
                   'stroke="#c33" stroke-dasharray="4 3"/>')
        svg.append(f'<text x="{left + group * len(images) + 4}" y="{y(goal) + 4}" fill="#c33">{label}</text>')
    for i, image in enumerate(images):
        x0 = left + i * group
        for j, (op, colour) in enumerate(ops):
            v = ratios.get((op, image))
            if v is None:
                continue
            svg.append(f'<rect x="{x0 + j * bar}" y="{y(v)}" width="{bar - 1}" height="{top + chart_h - y(v)}" '
                       f'fill="{colour}"><title>{op} {image}: {v:.2f}×</title></rect>')
        svg.append(f'<text transform="translate({x0 + group / 2},{top + chart_h + 8}) rotate(45)">{esc(image)}</text>')
    for j, (op, colour) in enumerate(ops):
        svg.append(f'<rect x="{left + 120 * j}" y="{top + chart_h + 62}" width="10" height="10" fill="{colour}"/>')
        svg.append(f'<text x="{left + 120 * j + 14}" y="{top + chart_h + 71}">{op}</text>')

    base = top + chart_h + 100
    if procs:
        svg.append(f'<text x="{left}" y="{base}" font-size="14">Whole processes: ours ÷ peer (median of paired ratios)</text>')
        pw = 420
        px = lambda v: left + 330 + min(v, 2.0) / 2.0 * pw
        for k, r in enumerate(procs):
            yy = base + 16 + 26 * k
            v = float(r["ratio"])
            svg.append(f'<text x="{left + 322}" y="{yy + 12}" text-anchor="end">{esc(r["what"])}</text>')
            svg.append(f'<rect x="{left + 330}" y="{yy}" width="{px(v) - left - 330}" height="16" fill="#6a5acd">'
                       f'<title>{v:.3f}</title></rect>')
            svg.append(f'<text x="{px(v) + 4}" y="{yy + 12}">{v:.3f}×</text>')
        axis = base + 16 + 26 * len(procs)
        for v in (0.5, 1.0, 1.5, 2.0):
            svg.append(f'<line x1="{px(v)}" x2="{px(v)}" y1="{base + 10}" y2="{axis}" stroke="#ddd"/>')
            svg.append(f'<text x="{px(v)}" y="{axis + 12}" text-anchor="middle">{v:.1f}×</text>')
    svg.append("</svg>")
    with open(out, "w") as f:
        f.write("\n".join(svg) + "\n")


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "table":
        table(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "processes":
        processes(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "traps":
        traps(sys.argv[2])
    elif len(sys.argv) >= 5 and sys.argv[1] == "plot":
        plot(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)
