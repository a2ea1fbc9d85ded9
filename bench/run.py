#!/usr/bin/env python3
"""Times lister against `ls -f` and against the floor program, on folders of
100, 1,000, 10,000, 100,000 and 1,000,000 entries, and writes
bench/RESULTS.md and bench/time-per-entry.png.

    bench/run.py [--sizes 100,1000,10000,100000,1000000] [--rounds N] [--work DIR]
    bench/run.py --windows [--sizes 100,1000,10000,100000] [--rounds N] [--work DIR]
    bench/run.py --release [--sizes 1000] [--rounds N] [--work DIR]

With --windows it times the image for Windows (the windows-x64 preset's
lister.exe) against a Windows build of the same floor program, both under
Wine on the same folders, wall and CPU time, and writes its own section of
bench/RESULTS.md. Wine's run-to-run spread is wide: the default is 31
rounds. With --release it does the same for the release image (the
windows-x86 preset's) against the floor built for 32-bit Windows, under
the emulated 32-bit Wine of the tests (scripts/setup.sh wine32): the
emulator slows both, so only the ratios say anything.

Needs what scripts/setup.sh bench installs. Each round runs the programs
on the same folder in a rotating order (paired runs); folders of 1,000
entries or fewer, whose runs are short, get four times the rounds. The
tool and the floor are placed alike: both are copied into the folder they
list and started by their full paths with the folder as current directory,
as a double-click starts the tool, and both write their output into it
(each lists the other's output and the other program). `ls -f` (unsorted,
no stat) writes to a file: the practical floor of reading a folder. The
floor program does exactly the work lister's design requires. Peak memory
is the kernel's maximum resident set size of each process.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

from trees import HERE, ROOT, wine_tree

BUILD = os.path.join(ROOT, "build", "native")
# The Windows presets, without their tests.
WINDOWS_BUILD = os.path.join(ROOT, "build", "bench-windows")
RELEASE_BUILD = os.path.join(ROOT, "build", "bench-windows-x86")
PATTERNS = [
    "IMG_20260714_{i:07d}_holiday.jpg",
    "Quarterly report {i:07d} (final).docx",
    "scan-{i:07d}-invoice-page-1.pdf",
    "track {i:07d} - live recording.flac",
]


def build(windows=None):
    """Builds what the benchmark runs (scripts/setup.sh bench installs what
    that needs): natively, and the Windows preset `windows` with its tree,
    a (preset, tree) pair."""
    subprocess.run(["cmake", "--preset", "native"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "native", "--target", "lister", "floor", "measure"], cwd=ROOT,
                   check=True, stdout=subprocess.DEVNULL)
    if windows:
        preset, tree = windows
        subprocess.run(["cmake", "--preset", preset, "-B", tree, "-DLISTER_UNIT_TESTS=OFF",
                        "-DLISTER_E2E_TESTS=OFF"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", tree, "--target", "lister", "floor"], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)


def rounds_for(entries, rounds):
    """Short runs vary more: small folders get four times the rounds."""
    return rounds * 4 if entries <= 1000 else rounds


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


def measure(argv, cwd, stdout=None, env=None):
    """Wall seconds, peak resident bytes and CPU seconds of one run (of its
    own process: under Wine the program, not the server that all runs
    share), taken by bench/measure: a Python parent would count its own
    memory in the peak of every child it forks."""
    command = [os.path.join(BUILD, "bench", "measure"), "--cwd", cwd]
    if stdout:
        command += ["--stdout", stdout]
    done = subprocess.run(command + argv, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        raise RuntimeError(f"{argv} failed with {done.returncode}: {done.stderr}")
    ns, kib, cpu = done.stdout.split()
    return int(ns) / 1e9, int(kib) * 1024, int(cpu) / 1e9


def paired_rounds(programs, rounds):
    """Runs every program once to warm the caches (and let the listing file
    exist), then `rounds` rounds of all of them on the same folder, the
    order rotating from round to round. {name: [(wall, peak, cpu), ...]}"""
    names = list(programs)
    for name in names:
        programs[name]()
    results = {name: [] for name in names}
    for r in range(rounds):
        shift = r % len(names)
        for name in names[shift:] + names[:shift]:
            results[name].append(programs[name]())
    return results


def round_ratios(results, a, b, field):
    """The ratios a/b of `field` (0 wall, 2 CPU) within each round: steadier
    on a noisy machine than a ratio of medians, as the runs of a round share
    the machine's state of the moment."""
    return [ra[field] / rb[field] for ra, rb in zip(results[a], results[b])]


def placed(folder, tree, suffix=""):
    """The tool and the floor of the build `tree`, copied into `folder`, and
    the floor's output there: (lister, floor, floor's output)."""
    lister = os.path.join(folder, "lister" + suffix)
    floor = os.path.join(folder, "floor" + suffix)
    shutil.copy2(os.path.join(tree, "app", "lister" + suffix), lister)
    shutil.copy2(os.path.join(tree, "bench", "floor" + suffix), floor)
    return lister, floor, os.path.join(folder, "floor-out.txt")


def tidy(folder, made):
    """Removes what the benchmark put into `folder`, and the tool's listing."""
    for path in made + (os.path.join(folder, os.path.basename(folder) + ".txt"),):
        os.remove(path)


def bench_size(work, entries, rounds):
    folder = make_folder(work, entries)
    made = lister, floor, floor_out = placed(folder, BUILD)
    ls_out = os.path.join(work, "ls-out.txt")
    results = paired_rounds({
        "lister": lambda: measure([lister], folder),
        "floor": lambda: measure([floor, folder, floor_out, "floor"], folder),
        "ls -f": lambda: measure([shutil.which("ls"), "-f", folder], folder, stdout=ls_out),
    }, rounds)
    tidy(folder, made)
    summary = {name: (statistics.median(run[0] for run in runs), max(run[1] for run in runs))
               for name, runs in results.items()}
    for other in ("floor", "ls -f"):
        summary["lister/" + other] = statistics.median(round_ratios(results, "lister", other, 0))
    return summary


def bench_size_windows(work, entries, rounds, tree, wine, env):
    """lister.exe and floor.exe of `tree` under Wine on the same folder:
    wall and CPU medians, the medians of the ratios within a round, and the
    middle half of the wall ratios, to show how settled they are."""
    folder = make_folder(work, entries)
    # Both programs lie in the folder they list, as the design puts the
    # tool: under Wine the system then looks there for the DLLs that each
    # loads at start, which in a large folder costs each the same.
    made = lister, floor, floor_out = placed(folder, tree, ".exe")

    def dos(path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    floor_argv = [wine, floor, dos(folder), dos(floor_out), "floor.exe"]
    results = paired_rounds({
        "lister.exe": lambda: measure([wine, lister], folder, env=env),
        "floor.exe": lambda: measure(floor_argv, folder, env=env),
    }, rounds)
    tidy(folder, made)
    summary = {name: (statistics.median(run[0] for run in runs), statistics.median(run[2] for run in runs))
               for name, runs in results.items()}
    walls = round_ratios(results, "lister.exe", "floor.exe", 0)
    summary["wall ratio"] = statistics.median(walls)
    summary["cpu ratio"] = statistics.median(round_ratios(results, "lister.exe", "floor.exe", 2))
    walls.sort()
    summary["wall ratio IQR"] = (walls[len(walls) // 4], walls[(3 * len(walls)) // 4])
    summary["rounds"] = rounds
    return summary


def windows_table(rows, cpu=True):
    if not cpu:  # under the emulator: the wall ratios alone
        lines = ["| entries | rounds | lister.exe/floor.exe wall | middle half of the round ratios |",
                 "|---:|---:|---:|---:|"]
        for entries, r in rows:
            low, high = r["wall ratio IQR"]
            lines.append(f"| {entries:,} | {r['rounds']} | {r['wall ratio']:.2f} | {low:.2f} to {high:.2f} |")
        return "\n".join(lines)
    lines = [
        "| entries | lister.exe wall | floor.exe wall | lister.exe/floor.exe wall | middle half of the "
        "round ratios | lister.exe CPU | floor.exe CPU | lister.exe/floor.exe CPU |",
        "|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for entries, r in rows:
        (lw, lc), (fw, fc) = r["lister.exe"], r["floor.exe"]
        low, high = r["wall ratio IQR"]
        lines.append(f"| {entries:,} | {lw * 1e3:.0f} ms | {fw * 1e3:.0f} ms | {r['wall ratio']:.2f} | "
                     f"{low:.2f} to {high:.2f} | {lc * 1e3:.0f} ms | {fc * 1e3:.0f} ms | {r['cpu ratio']:.2f} |")
    return "\n".join(lines)


def write_section(name, text):
    """Replaces the section `name` of RESULTS.md (between its markers),
    keeping the other."""
    path = os.path.join(HERE, "RESULTS.md")
    begin, end = f"<!-- {name} -->", f"<!-- /{name} -->"
    old = open(path).read() if os.path.exists(path) else "# Benchmark results\n"
    block = f"{begin}\n{text.rstrip()}\n{end}\n"
    if begin in old and end in old:
        new = old[:old.index(begin)] + block + old[old.index(end) + len(end) + 1:]
    else:
        new = old.rstrip() + "\n\n" + block
    with open(path, "w") as f:
        f.write(new)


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
            per_entry = (f"{r[n][0] / entries * 1e9:.1f}" for n in ("lister", "floor", "ls -f"))
            f.write(f"{entries} " + " ".join(per_entry) + "\n")
    script = f"""
set terminal png size 720,420
set output '{png}'
set logscale xy
set xlabel 'entries'
set ylabel 'wall time per entry (ns, log scale)'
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
    parser.add_argument("--windows", action="store_true", help="the Windows image under Wine")
    parser.add_argument("--release", action="store_true", help="the release image under the emulated 32-bit Wine")
    parser.add_argument("--sizes")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--work", default=os.path.join(HERE, "work"))
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    if args.release:
        build(("windows-x86", RELEASE_BUILD))
        main_windows(args, RELEASE_BUILD)
        return
    build(("windows-x64", WINDOWS_BUILD) if args.windows else None)
    if args.windows:
        main_windows(args, WINDOWS_BUILD)
        return
    sizes = args.sizes or "100,1000,10000,100000,1000000"
    rounds = args.rounds or 15
    rows = []
    for entries in (int(s) for s in sizes.split(",")):
        print(f"{entries:,} entries...", file=sys.stderr)
        rows.append((entries, bench_size(args.work, entries, rounds_for(entries, rounds))))
    text = table(rows)
    print(text)
    first, last = rows[0], rows[-1]
    growth = (last[1]["lister"][0] / last[0]) / (first[1]["lister"][0] / first[0])
    summary = (f"lister's time per entry at {last[0]:,} entries is {growth:.2f}x that at {first[0]:,}.")
    print(summary)
    png = os.path.join(HERE, "time-per-entry.png")
    plotted = plot(rows, args.work, png)
    section = (f"## Native\n\n`bench/run.py --rounds {rounds}`, {time.strftime('%Y-%m-%d')}: median wall time of "
               f"{rounds} paired rounds ({rounds_for(1, rounds)} at 1,000 entries and fewer), the tool and the "
               f"floor lying in the folder they list and writing into it; the ratios are medians of the ratios "
               f"within a round; peak resident memory is the maximum over the rounds.\n\n{text}\n\n{summary}\n")
    if plotted:
        section += "\n![time per entry](time-per-entry.png)\n"
    write_section("native", section)


def main_windows(args, tree):
    release = tree == RELEASE_BUILD
    sizes = args.sizes or ("1000" if release else "100,1000,10000,100000")
    rounds = args.rounds or (15 if release else 31)
    wine, prefix = wine_tree.configured(tree)
    subprocess.run([os.path.join(ROOT, "cmake", "wine-prefix.sh"), wine, prefix], check=True,
                   stdout=subprocess.DEVNULL)
    env = wine_tree.environment(prefix)
    server = os.path.join(os.path.dirname(wine), "wineserver")
    # One server for all runs, as a Windows session has its kernel: no run
    # pays for starting one. The one that set the prefix up lingers for a
    # while only, and would refuse to be replaced: it goes first.
    subprocess.run([server, "-k"], env=env, check=False)
    subprocess.run([server, "-p"], env=env, check=False)
    # The session's own processes (services, devices) start with its first
    # program: here, and not inside a measured run, whose output they would
    # hold open.
    subprocess.run([wine, "wineboot"], env=env, check=False, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        rows = []
        for entries in (int(s) for s in sizes.split(",")):
            print(f"{entries:,} entries under Wine...", file=sys.stderr)
            rows.append((entries, bench_size_windows(args.work, entries, rounds_for(entries, rounds), tree, wine,
                                                     env)))
    finally:
        subprocess.run([server, "-k"], env=env, check=False)
    text = windows_table(rows, cpu=not release)
    print(text)
    if release:
        section = (f"## The release image under the emulated 32-bit Wine\n\n`bench/run.py --release --rounds "
                   f"{rounds}`, {time.strftime('%Y-%m-%d')}: the windows-x86 `lister.exe` (the release image) "
                   f"against `floor.exe` built for 32-bit Windows, both under the 32-bit Wine of the tests, whose "
                   f"32-bit code runs under `qemu-i386`, each lying in the folder it lists and writing into it; "
                   f"paired rounds in alternating order. The emulator slows both programs: only the ratios, "
                   f"medians of the ratios of wall time within a round, with their middle half.\n\n{text}\n")
        write_section("release", section)
        return
    section = (f"## The Windows image under Wine\n\n`bench/run.py --windows --rounds {rounds}`, "
               f"{time.strftime('%Y-%m-%d')}: the windows-x64 `lister.exe` against `floor.exe`, the floor "
               f"program built for Windows, both under Wine (`wine64`, one server kept running), each lying in the "
               f"folder it lists and writing into it; {rounds} paired rounds ({rounds_for(1, rounds)} at 1,000 "
               f"entries and fewer) in alternating order. Medians of wall and CPU time (the program's own "
               f"process); the ratios are medians of the ratios within a round, with the middle half of those "
               f"ratios to show how settled they are.\n\n{text}\n")
    write_section("windows", section)


if __name__ == "__main__":
    main()
