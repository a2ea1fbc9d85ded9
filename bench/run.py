#!/usr/bin/env python3
"""Times lister against `ls -f` and against the floor program, on folders of
10,000, 100,000 and 1,000,000 entries, and writes bench/RESULTS.md and
bench/time-per-entry.png.

    bench/run.py [--sizes 10000,100000,1000000] [--rounds N] [--work DIR]

Each round runs the three programs on the same folder in a rotating order
(paired runs). lister is copied into the folder and started by its full path
with the folder as current directory, as a double-click starts it. `ls -f`
(unsorted, no stat) writes to a file: the practical floor of reading a
folder. The floor program does exactly the work lister's design requires.
Peak memory is the kernel's maximum resident set size of each process.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILD = os.path.join(ROOT, "build", "native")
PATTERNS = [
    "IMG_20260714_{i:07d}_holiday.jpg",
    "Quarterly report {i:07d} (final).docx",
    "scan-{i:07d}-invoice-page-1.pdf",
    "track {i:07d} - live recording.flac",
]


def build():
    subprocess.run([os.path.join(ROOT, "scripts", "setup.sh"), "bench"], check=True)
    subprocess.run(["cmake", "--preset", "native"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "native", "--target", "lister", "floor", "measure"], cwd=ROOT,
                   check=True, stdout=subprocess.DEVNULL)


def make_folder(work, entries):
    """A folder of `entries` entries: files with names of about 30
    characters and a few directories. Kept between runs."""
    folder = os.path.join(work, f"Folder{entries}")
    marker = os.path.join(work, f".ready-{entries}")
    if os.path.exists(marker):
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    directories = 10
    for i in range(directories):
        os.mkdir(os.path.join(folder, f"Album {i:02d} - summer trip"))
    for i in range(entries - directories):
        name = PATTERNS[i % len(PATTERNS)].format(i=i)
        os.close(os.open(os.path.join(folder, name), os.O_CREAT | os.O_WRONLY, 0o644))
    open(marker, "w").close()
    return folder


def measure(argv, cwd, stdout=None):
    """Wall seconds and peak resident memory in bytes of one run, taken by
    bench/measure (a Python parent would count its own memory in the peak
    of every child it forks)."""
    command = [os.path.join(BUILD, "bench", "measure"), "--cwd", cwd]
    if stdout:
        command += ["--stdout", stdout]
    done = subprocess.run(command + argv, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed with {done.returncode}: {done.stderr}")
    ns, kib = done.stdout.split()
    return int(ns) / 1e9, int(kib) * 1024


def bench_size(work, entries, rounds):
    folder = make_folder(work, entries)
    lister = os.path.join(folder, "lister")
    shutil.copy2(os.path.join(BUILD, "app", "lister"), lister)
    floor_out = os.path.join(work, "floor-out.txt")
    ls_out = os.path.join(work, "ls-out.txt")

    def run_lister():
        return measure([lister], folder)

    def run_floor():
        return measure([os.path.join(BUILD, "bench", "floor"), folder, floor_out], folder)

    def run_ls():
        return measure([shutil.which("ls"), "-f", folder], folder, stdout=ls_out)

    programs = {"lister": run_lister, "floor": run_floor, "ls -f": run_ls}
    names = list(programs)
    for name in names:  # warm the caches, and let the listing file exist
        programs[name]()
    results = {name: [] for name in names}
    for r in range(rounds):
        order = names[r % 3:] + names[:r % 3]
        for name in order:
            results[name].append(programs[name]())
    os.remove(lister)
    summary = {name: (statistics.median(w for w, _ in runs), max(m for _, m in runs)) for name, runs in results.items()}
    # Ratios of the runs of one round, which share the machine's state of the
    # moment: steadier than a ratio of medians on a noisy machine.
    for other in ("floor", "ls -f"):
        summary["lister/" + other] = statistics.median(
            lw / ow for (lw, _), (ow, _) in zip(results["lister"], results[other]))
    return summary


def table(rows):
    lines = [
        "| entries | lister | floor | `ls -f` | lister/floor | lister/`ls -f` | lister ns/entry | "
        "lister peak | floor peak | `ls -f` peak | lister B/entry | floor B/entry | memory lister/floor |",
        "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for entries, r in rows:
        (lw, lm), (fw, fm), (sw, sm) = r["lister"], r["floor"], r["ls -f"]
        lines.append(
            f"| {entries:,} | {lw * 1e3:.1f} ms | {fw * 1e3:.1f} ms | {sw * 1e3:.1f} ms | {r['lister/floor']:.2f} | "
            f"{r['lister/ls -f']:.2f} | {lw / entries * 1e9:.0f} | {lm / 2**20:.1f} MiB | {fm / 2**20:.1f} MiB | "
            f"{sm / 2**20:.1f} MiB | {lm / entries:.0f} | {fm / entries:.0f} | {lm / fm:.2f} |")
    return "\n".join(lines)


def plot(rows, work, png):
    if not shutil.which("gnuplot"):
        print("gnuplot not found: no plot", file=sys.stderr)
        return False
    data = os.path.join(work, "plot.dat")
    with open(data, "w") as f:
        for entries, r in rows:
            f.write(f"{entries} " + " ".join(f"{r[n][0] / entries * 1e9:.1f}" for n in ("lister", "floor", "ls -f")) + "\n")
    script = f"""
set terminal png size 720,420
set output '{png}'
set logscale x
set xlabel 'entries'
set ylabel 'wall time per entry (ns)'
set yrange [0:*]
set key top left
set grid
plot '{data}' using 1:2 with linespoints title 'lister', \\
     '{data}' using 1:3 with linespoints title 'floor', \\
     '{data}' using 1:4 with linespoints title 'ls -f'
"""
    subprocess.run(["gnuplot"], input=script.encode(), check=True)
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--work", default=os.path.join(HERE, "work"))
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    build()
    rows = []
    for entries in (int(s) for s in args.sizes.split(",")):
        print(f"{entries:,} entries...", file=sys.stderr)
        rows.append((entries, bench_size(args.work, entries, args.rounds)))
    text = table(rows)
    print(text)
    first, last = rows[0], rows[-1]
    growth = (last[1]["lister"][0] / last[0]) / (first[1]["lister"][0] / first[0])
    summary = (f"lister's time per entry at {last[0]:,} entries is {growth:.2f}x that at {first[0]:,}.")
    print(summary)
    png = os.path.join(HERE, "time-per-entry.png")
    plotted = plot(rows, args.work, png)
    with open(os.path.join(HERE, "RESULTS.md"), "w") as f:
        f.write("# Benchmark results\n\n")
        f.write(f"`bench/run.py --rounds {args.rounds}`, {time.strftime('%Y-%m-%d')}: median wall time of "
                f"{args.rounds} paired rounds; the ratios are medians of the ratios within a round; peak resident "
                f"memory is the maximum over the rounds.\n\n")
        f.write(text + "\n\n" + summary + "\n")
        if plotted:
            f.write("\n![time per entry](time-per-entry.png)\n")


if __name__ == "__main__":
    main()
