#!/usr/bin/env python3
"""Whole reads into arrays: pelmora.read beside numpy.loadtxt and pandas.read_csv, on the same
generated files in the same run, with the C++ figures of the same read: the call made in C++ in
this process (pelmora._core.time_call), and the command's --summary of it.

    PYTHONPATH=build-release/python /usr/bin/python3 python/bench.py [--repeat N] [--cli PATH]

The files are those of bench/pelmora_bench.cpp (the same fixed-seed generator), plus a numeric
CSV of at least 64 MB. Each figure is the best of N runs (wall time; numpy.loadtxt at most 2);
the command's figure includes starting the process and loading the module, shown on its own in
the last row.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

# The package to time is the built one on PYTHONPATH, not the sources beside this script.
sys.path.remove(os.path.dirname(os.path.abspath(__file__)))
import pelmora  # noqa: E402


class Numbers:
    """The benchmark's generator: a 64-bit LCG whose high bits give each number."""

    def __init__(self):
        self.state = 0x5EED5EED

    def next(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) % 2**64
        return self.state >> 33

    def decimal(self, decimals):
        negative = "-" if self.next() % 4 == 0 else ""
        whole = self.next() % 100000
        if decimals == 0:
            return f"{negative}{whole}"
        return f"{negative}{whole}.{self.next() % 10**decimals:0{decimals}d}"


def numeric_csv(lines):
    numbers = Numbers()
    return "".join(f"{numbers.decimal(4)},{numbers.decimal(6)},{numbers.decimal(2)}\n"
                   for _ in range(lines))


def integer_columns():
    numbers = Numbers()
    return "".join(" ".join(numbers.decimal(0) for _ in range(4)) + "\n"
                   for _ in range(1000000))


def names_and_values():
    numbers = Numbers()
    out = []
    for _ in range(300000):
        name = numbers.next() % 5000
        out.append(f"sensor_{name} {numbers.decimal(3)}\n")
    return "".join(out)


def best(function, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def command_time(cli, args, repeat):
    return best(lambda: subprocess.run([cli, "--summary", *args], check=True,
                                       stdout=subprocess.DEVNULL), repeat)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--cli", default=str(pathlib.Path(pelmora.module_path).parent / "cli" /
                                             "pelmora"))
    options = parser.parse_args()

    directory = pathlib.Path(tempfile.mkdtemp(prefix="pelmora_pybench_"))
    big_lines = 1920000  # about 33.4 bytes a line: just over 64 MB
    cases = [
        # name, text, format, options, numpy.loadtxt, pandas.read_csv
        ("float csv", numeric_csv(1000000), "%f%f%f", {"delimiter": ","},
         lambda p: np.loadtxt(p, delimiter=","),
         lambda p: pd.read_csv(p, header=None).to_numpy()),
        ("float csv 64 MB", numeric_csv(big_lines), "%f%f%f", {"delimiter": ","},
         lambda p: np.loadtxt(p, delimiter=","),
         lambda p: pd.read_csv(p, header=None).to_numpy()),
        ("integers", integer_columns(), "%d%d%d%d", {},
         lambda p: np.loadtxt(p),
         lambda p: pd.read_csv(p, header=None, sep=" ").to_numpy()),
        ("strings and floats", names_and_values(), "%s%f", {},
         lambda p: np.loadtxt(p, dtype=[("name", "U16"), ("value", "f8")]),
         lambda p: [c.to_numpy() for _, c in pd.read_csv(p, header=None, sep=" ").items()]),
    ]
    rows = []
    try:
        for name, text, format, read_options, loadtxt, read_csv in cases:
            path = directory / (name.replace(" ", "_") + ".txt")
            path.write_text(text)
            size = path.stat().st_size
            flat = [str(x) for pair in read_options.items() for x in pair]
            args = ["file", str(path), format, *flat]
            nargout = format.count("%")
            figures = {
                "pelmora.read": best(lambda: pelmora.read(path, format, **read_options),
                                     options.repeat),
                "C++ call": pelmora._core.time_call(args, nargout, options.repeat),
                "command": command_time(options.cli, args, options.repeat),
                "numpy.loadtxt": best(lambda: loadtxt(path), min(options.repeat, 2)),
                "pandas.read_csv": best(lambda: read_csv(path), options.repeat),
            }
            rows.append((name, size, figures))
            path.unlink()
        startup = command_time(options.cli, ["string", "1\n", "%d"], options.repeat)
    finally:
        for leftover in directory.iterdir():
            leftover.unlink()
        directory.rmdir()

    columns = ["pelmora.read", "C++ call", "command", "numpy.loadtxt", "pandas.read_csv"]
    print(f"| file | MB | {' | '.join(columns)} | read / C++ |")
    print("|---|---:|" + "---:|" * len(columns) + "---:|")
    for name, size, figures in rows:
        cells = " | ".join(f"{figures[c] * 1000:.0f} ms" for c in columns)
        ratio = figures["pelmora.read"] / figures["C++ call"]
        print(f"| {name} | {size / 1e6:.1f} | {cells} | {ratio:.3f} |")
    print(f"| command start and module load alone | | | | {startup * 1000:.1f} ms | | | |")


if __name__ == "__main__":
    sys.exit(main())
