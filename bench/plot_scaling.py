#!/usr/bin/env python3
"""Turns the JSON output of the Scaling benchmark into a Markdown table and an SVG plot.

    build/bin/vantle_bench --benchmark_filter='^Scaling/' --benchmark_repetitions=3 \
        --benchmark_out=scaling.json --benchmark_out_format=json
    bench/plot_scaling.py scaling.json --svg docs/scaling.svg > table.md

With repetitions, each figure is the median of the repetitions. The plot has one panel per workload
(time per operation against records, both axes logarithmic), the engine and SQLite in each.
"""
import argparse
import json
import math
import re
import statistics
import sys

WORKLOADS = [
    ("insert", "insert (unique index, random keys)", "ns / insert"),
    ("seek", "SeekKey + read a field", "ns / lookup"),
    ("order", "OrderOnFields on the string", "ns / record"),
    ("range", "range count (10% of the keys)", "ns / range"),
]
SIDES = [("engine", "#1f6fb4", "engine"), ("sqlite", "#d9541e", "SQLite in memory")]


def load(paths):
    """{records: {counter: median}} from the per-repetition entries of Scaling/<records>."""
    runs = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("run_type", "iteration") != "iteration":
                continue
            m = re.match(r"Scaling/(\d+)", b["name"])
            if not m or b.get("error_occurred"):
                continue
            per = runs.setdefault(int(m.group(1)), {})
            for key, value in b.items():
                if isinstance(value, (int, float)) and re.match(r"(insert|seek|order|range)_", key):
                    per.setdefault(key, []).append(float(value))
    return {n: {k: statistics.median(v) for k, v in c.items()} for n, c in sorted(runs.items())}


def fmt_ns(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.1f} µs"
    return f"{ns:.0f} ns"


def table(runs):
    lines = ["| records | " + " | ".join(f"{w} engine | {w} SQLite | {w} ratio" for w, _, _ in WORKLOADS) + " |",
             "|---:|" + "---:|" * (3 * len(WORKLOADS))]
    for n, c in runs.items():
        cells = []
        for w, _, _ in WORKLOADS:
            cells += [fmt_ns(c[f"{w}_engine_ns"]), fmt_ns(c[f"{w}_sqlite_ns"]), f"{c[f'{w}_ratio']:.2f}x"]
        lines.append(f"| {n:,} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def svg(runs):
    pw, ph, ml, mr, mt, mb = 330, 240, 62, 14, 34, 42
    width, height = 2 * pw, 2 * ph + 30
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="11">', f'<rect width="{width}" height="{height}" fill="white"/>']
    ns = list(runs)
    xl, xh = math.log10(min(ns)), math.log10(max(ns))
    if xh == xl:
        xh = xl + 1
    for i, (w, title, unit) in enumerate(WORKLOADS):
        ox, oy = (i % 2) * pw, (i // 2) * ph
        values = [runs[n][f"{w}_{s}_ns"] for n in ns for s, _, _ in SIDES]
        yl, yh = math.floor(math.log10(min(values))), math.ceil(math.log10(max(values)))
        if yh == yl:
            yh = yl + 1
        x0, x1, y0, y1 = ox + ml, ox + pw - mr, oy + ph - mb, oy + mt
        X = lambda n: x0 + (math.log10(n) - xl) / (xh - xl) * (x1 - x0)
        Y = lambda v: y0 - (math.log10(v) - yl) / (yh - yl) * (y0 - y1)
        out.append(f'<text x="{ox + pw / 2}" y="{oy + 18}" text-anchor="middle" font-weight="bold">{title}</text>')
        out.append(f'<rect x="{x0}" y="{y1}" width="{x1 - x0}" height="{y0 - y1}" fill="none" stroke="#888"/>')
        for e in range(yl, yh + 1):
            y = Y(10 ** e)
            out.append(f'<line x1="{x0}" y1="{y:.1f}" x2="{x1}" y2="{y:.1f}" stroke="#ddd"/>')
            out.append(f'<text x="{x0 - 4}" y="{y + 4:.1f}" text-anchor="end">{fmt_ns(10 ** e)}</text>')
        for n in ns:
            x = X(n)
            out.append(f'<line x1="{x:.1f}" y1="{y0}" x2="{x:.1f}" y2="{y1}" stroke="#eee"/>')
            out.append(f'<text x="{x:.1f}" y="{y0 + 14}" text-anchor="middle">10^{round(math.log10(n))}</text>')
        out.append(f'<text x="{(x0 + x1) / 2}" y="{y0 + 30}" text-anchor="middle">records ({unit})</text>')
        for s, colour, _ in SIDES:
            pts = " ".join(f"{X(n):.1f},{Y(runs[n][f'{w}_{s}_ns']):.1f}" for n in ns)
            out.append(f'<polyline points="{pts}" fill="none" stroke="{colour}" stroke-width="2"/>')
            for n in ns:
                out.append(f'<circle cx="{X(n):.1f}" cy="{Y(runs[n][f"{w}_{s}_ns"]):.1f}" r="3" fill="{colour}"/>')
    ly = height - 12
    for j, (_, colour, label) in enumerate(SIDES):
        lx = width / 2 - 140 + j * 150
        out.append(f'<line x1="{lx}" y1="{ly - 4}" x2="{lx + 24}" y2="{ly - 4}" stroke="{colour}" stroke-width="2"/>')
        out.append(f'<text x="{lx + 30}" y="{ly}">{label}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("json", nargs="+", help="benchmark JSON output (--benchmark_out)")
    ap.add_argument("--svg", help="write the plot here")
    args = ap.parse_args()
    runs = load(args.json)
    if not runs:
        sys.exit("no Scaling/<records> results in the input")
    print(table(runs))
    if args.svg:
        with open(args.svg, "w") as f:
            f.write(svg(runs))


if __name__ == "__main__":
    main()
