#!/usr/bin/env python3
"""Runs two whole commands in alternated pairs and compares them.

    bench/lib/pairs.py [--pairs N] [--warmup W] [--cpus LIST] [--timeout S]
                       --a NAME CMD [--check-a CMD] --b NAME CMD [--check-b CMD]

Each pair runs A then B (warm-up pairs first, their figures dropped). A
command is a shell line run by /bin/sh under GNU time: its CPU time (user +
system, its children included) and peak resident memory (the largest of it and
its children) come from there, launched from a small process so that this
script's own memory is not counted; the wall time is measured here. A check command runs after every run of its
side and must exit 0, or the benchmark stops: an output that is wrong makes
its time worthless. With --cpus (such as 0-7) both sides run on those cores
only. Prints each pair, then the medians and the median of the pair-by-pair
ratios A/B; with --json FILE the same figures as JSON.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        if "-" in part:
            low, high = part.split("-")
            cpus.update(range(int(low), int(high) + 1))
        else:
            cpus.add(int(part))
    return cpus


def run_once(command, cpus, timeout):
    """(wall s, cpu s, peak KiB) of one run of `command`; raises on failure."""
    def pin():
        if cpus:
            os.sched_setaffinity(0, cpus)

    with tempfile.NamedTemporaryFile("r", suffix=".time") as figures:
        start = time.monotonic()
        try:
            result = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", figures.name, "/bin/sh", "-c", command],
                                    preexec_fn=pin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                    timeout=timeout)
        except subprocess.TimeoutExpired:
            raise RuntimeError(f"timed out after {timeout} s: {command}")
        wall = time.monotonic() - start
        if result.returncode != 0:
            errors = result.stderr.decode(errors="replace")
            raise RuntimeError(f"exit {result.returncode}: {command}\n{errors[-2000:]}")
        user, system, peak = figures.read().split()[-3:]
    return wall, float(user) + float(system), int(peak)


def check(command, side):
    if not command:
        return
    result = subprocess.run(["/bin/sh", "-c", command], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"the check of {side} failed: {command}\n{result.stdout[-2000:]}{result.stderr[-2000:]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--cpus", default="")
    parser.add_argument("--timeout", type=float, default=3600.0)
    parser.add_argument("--a", nargs=2, metavar=("NAME", "CMD"), required=True)
    parser.add_argument("--b", nargs=2, metavar=("NAME", "CMD"), required=True)
    parser.add_argument("--check-a", default="")
    parser.add_argument("--check-b", default="")
    parser.add_argument("--json", default="")
    args = parser.parse_args()
    cpus = parse_cpus(args.cpus) if args.cpus else None
    (name_a, cmd_a), (name_b, cmd_b) = args.a, args.b

    rows = {name_a: [], name_b: []}
    try:
        for index in range(args.warmup + args.pairs):
            pair = []
            for name, command, check_command in ((name_a, cmd_a, args.check_a), (name_b, cmd_b, args.check_b)):
                figures = run_once(command, cpus, args.timeout)
                check(check_command, name)
                pair.append(figures)
            if index < args.warmup:
                print(f"warm-up pair dropped: {name_a} {pair[0][0]:.3f} s, {name_b} {pair[1][0]:.3f} s")
                continue
            rows[name_a].append(pair[0])
            rows[name_b].append(pair[1])
            print(f"pair {index - args.warmup + 1}: {name_a} {pair[0][0]:.3f} s wall, {pair[0][1]:.3f} s cpu, "
                  f"{pair[0][2]} KiB | {name_b} {pair[1][0]:.3f} s wall, {pair[1][1]:.3f} s cpu, {pair[1][2]} KiB | "
                  f"ratio {pair[0][0] / pair[1][0]:.3f}", flush=True)
    except RuntimeError as error:
        print(f"benchmark stopped: {error}", file=sys.stderr)
        return 1

    def median(name, column):
        return statistics.median(row[column] for row in rows[name])

    ratios = {column: statistics.median(a[column] / b[column] if b[column] else float("inf")
                                        for a, b in zip(rows[name_a], rows[name_b]))
              for column in range(3)}
    print(f"medians of {args.pairs} pairs{' on cpus ' + args.cpus if args.cpus else ''}:")
    print(f"  {'':12} {'wall s':>10} {'cpu s':>10} {'peak KiB':>10}")
    for name in (name_a, name_b):
        print(f"  {name:12} {median(name, 0):10.3f} {median(name, 1):10.3f} {median(name, 2):10.0f}")
    print(f"  {name_a + '/' + name_b:12} {ratios[0]:10.3f} {ratios[1]:10.3f} {ratios[2]:10.3f}   (pair-by-pair)")
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"pairs": args.pairs, "cpus": args.cpus,
                       "medians": {name: {"wall": median(name, 0), "cpu": median(name, 1), "peak_kib": median(name, 2)}
                                   for name in (name_a, name_b)},
                       "ratios": {"wall": ratios[0], "cpu": ratios[1], "peak": ratios[2]}}, out, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
