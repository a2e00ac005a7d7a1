#!/usr/bin/env python3
"""Many files on a local cluster: pelmora.dask.read on 1, 2, 4 and 8 worker processes, against
one process reading the files one after another with pelmora.read and against
dask.dataframe.read_csv on the same cluster and files.

    PYTHONPATH=build-release/python /usr/bin/python3 python/bench_dask.py [--files 64]
        [--mb 64] [--workers 1,2,4,8] [--rounds 2] [--large MB --blocksize MB]

The files are CSVs of three columns of the number mix (each field drawn on its own: 30% six
decimals in [-1, 1], 20% short binary fractions, 15% %.2e from 1e-12 to 1e13, 5% %E from 1e-30
to 1e31, 10% integers of up to six digits, 20% the shortest text of a normal variate of
standard deviation 1000); one file is generated and copied, so the files are --mb MB each.
Each figure is the best wall time of the rounds, which interleave the readers; clusters are
started before their time is taken and a read is timed until its results are held by the
workers. The load average before and after is printed with the machine. With --large, one
file of the files' lines copied to that size is also read whole by pelmora.read and in ranges of
--blocksize by pelmora.dask.read on each cluster.
"""

import argparse
import os
import platform
import shutil
import sys
import tempfile
import time

import numpy as np

# The package to time is the built one on PYTHONPATH, not the sources beside this script.
# (Worker processes start this script again, with that folder no longer on the path.)
_here = os.path.dirname(os.path.abspath(__file__))
if _here in sys.path:
    sys.path.remove(_here)
import dask  # noqa: E402
import dask.dataframe as dd  # noqa: E402
from distributed import Client, LocalCluster, wait  # noqa: E402

import pelmora  # noqa: E402
import pelmora.dask  # noqa: E402


def number_mix(generator, count):
    """count fields of the mix, as texts."""
    kind = generator.choice(6, size=count, p=[0.30, 0.20, 0.15, 0.05, 0.10, 0.20])
    fields = np.empty(count, dtype=object)
    picks = [np.flatnonzero(kind == k) for k in range(6)]
    sizes = [len(p) for p in picks]
    fields[picks[0]] = [f"{v:.6f}" for v in generator.uniform(-1, 1, sizes[0])]
    fractions = generator.integers(-20000, 20000, sizes[1]) / 2.0 ** generator.integers(
        1, 5, sizes[1])
    fields[picks[1]] = [repr(v) for v in fractions]
    fields[picks[2]] = [f"{v:.2e}" for v in 10 ** generator.uniform(-12, 13, sizes[2])]
    fields[picks[3]] = [f"{v:E}" for v in 10 ** generator.uniform(-30, 31, sizes[3])]
    fields[picks[4]] = [str(v) for v in generator.integers(-999999, 1000000, sizes[4])]
    fields[picks[5]] = [repr(v) for v in generator.normal(0, 1000, sizes[5])]
    return fields


def write_files(directory, files, megabytes, large):
    generator = np.random.default_rng(0x5EED)
    target = megabytes * 10**6
    lines = []
    size = 0
    while size < target:
        fields = number_mix(generator, 3 * 100000)
        block = "".join(f"{a},{b},{c}\n" for a, b, c in fields.reshape(-1, 3))
        lines.append(block)
        size += len(block)
    text = "".join(lines)[:target]
    text = text[:text.rindex("\n") + 1]
    first = os.path.join(directory, "part000.csv")
    with open(first, "w") as file:
        file.write(text)
    if large:
        with open(os.path.join(directory, "large.csv"), "w") as file:
            for _ in range(large // megabytes):
                file.write(text)
    paths = [first]
    for i in range(1, files):
        path = os.path.join(directory, f"part{i:03}.csv")
        shutil.copyfile(first, path)
        paths.append(path)
    return paths


def processor_name():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.platform()


def timed(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def pelmora_on(client, paths):
    result = pelmora.dask.read(paths, "%f%f%f", delimiter=",")
    # read returns once every file is read; the arrays are then held by the workers.
    del result


def read_csv_on(client, paths):
    frame = dd.read_csv(paths, header=None, names=["a", "b", "c"], dtype="float64").persist()
    wait(frame)
    del frame


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=64)
    parser.add_argument("--mb", type=int, default=64, help="MB per file")
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--large", type=int, default=0, help="MB of one large file")
    parser.add_argument("--blocksize", type=int, default=64, help="MB per range")
    options = parser.parse_args()
    worker_counts = [int(w) for w in options.workers.split(",")]

    directory = tempfile.mkdtemp(prefix="pelmora_daskbench_")
    try:
        paths = write_files(directory, options.files, options.mb, options.large)
        large = os.path.join(directory, "large.csv")
        blocksize = options.blocksize * 2**20
        total = sum(os.path.getsize(p) for p in paths)
        load_before = os.getloadavg()
        best = {}

        def keep(name, seconds):
            best[name] = min(best.get(name, float("inf")), seconds)

        for _ in range(options.rounds):
            keep("one process, file after file",
                 timed(lambda: [pelmora.read(p, "%f%f%f", delimiter=",") for p in paths]))
            if options.large:
                keep("large whole", timed(lambda: pelmora.read(large, "%f%f%f", delimiter=",")))
            for workers in worker_counts:
                with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                  memory_limit=0) as cluster, Client(cluster) as client:
                    # Each worker imports the module before the clock starts.
                    client.run(lambda: pelmora.reads("1", "%f"))
                    keep(f"pelmora.dask {workers}", timed(lambda: pelmora_on(client, paths)))
                    keep(f"read_csv {workers}", timed(lambda: read_csv_on(client, paths)))
                    if options.large:
                        keep(f"large {workers}", timed(lambda: pelmora.dask.read(
                            large, "%f%f%f", delimiter=",", blocksize=blocksize)))
        load_after = os.getloadavg()
    finally:
        shutil.rmtree(directory)

    print(f"machine: {platform.machine()}, {os.cpu_count()} processors, "
          f"{processor_name()}; dask {dask.__version__}")
    print(f"load average before {load_before[0]:.2f} {load_before[1]:.2f} {load_before[2]:.2f}, "
          f"after {load_after[0]:.2f} {load_after[1]:.2f} {load_after[2]:.2f}")
    print(f"{options.files} files of the number mix, {total / 1e9:.2f} GB in all, "
          f"best of {options.rounds} interleaved rounds")
    one = best[f"pelmora.dask {worker_counts[0]}"]
    sequential = best["one process, file after file"]
    print(f"one process, file after file (pelmora.read): {sequential:.2f} s, "
          f"{total / 1e6 / sequential:.0f} MB/s")
    print(f"| workers | pelmora.dask | MB/s | × {worker_counts[0]} worker | × one process "
          "| dask.dataframe.read_csv | read_csv / pelmora.dask |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    for workers in worker_counts:
        ours = best[f"pelmora.dask {workers}"]
        theirs = best[f"read_csv {workers}"]
        print(f"| {workers} | {ours:.2f} s | {total / 1e6 / ours:.0f} | {one / ours:.2f} | "
              f"{sequential / ours:.2f} | {theirs:.2f} s | {theirs / ours:.2f} |")
    if options.large:
        whole = best["large whole"]
        print(f"one file of {options.large} MB, pelmora.read whole: {whole:.2f} s; in ranges of "
              f"{options.blocksize} MiB:")
        print("| workers | pelmora.dask | × whole read |")
        print("|---:|---:|---:|")
        for workers in worker_counts:
            ranged = best[f"large {workers}"]
            print(f"| {workers} | {ranged:.2f} s | {whole / ranged:.2f} |")


if __name__ == "__main__":
    sys.exit(main())
