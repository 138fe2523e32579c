#!/usr/bin/python3
"""Times varnock.open_survey and varnock.to_zarr on the recorders' samples, each run paired with a cat of the
same inputs (the machine is shared: the ratio to cat is the figure to compare). Inputs: the seven shared
samples (a survey of three recorders), and the SmartSolo node recording copied into VARNOCK_BENCH_FILES files
of about VARNOCK_BENCH_GIB / VARNOCK_BENCH_FILES GiB each. Cases: read() of every file (the floor), the
headers (open_survey), the samples too (open_survey and compute), a store by trace and by node, and a store by
trace on a dask.distributed LocalCluster of VARNOCK_BENCH_WORKERS processes (its start not counted). Medians of
VARNOCK_BENCH_RUNS runs.

Environment (all optional):
  VARNOCK_BENCH_BUILD=<source>/build                 a build directory with the Python package (make build)
  VARNOCK_BENCH_SAMPLES=<source>/../shared/samples   where the recorders' samples are
  VARNOCK_BENCH_GIB=1  VARNOCK_BENCH_FILES=8  VARNOCK_BENCH_RUNS=3  VARNOCK_BENCH_WORKERS=4
  TMPDIR=/tmp                                        where the inputs and stores go (removed at the end)
"""
import concurrent.futures
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import warnings

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("VARNOCK_BENCH_BUILD", os.path.join(SOURCE, "build"))
SAMPLES = os.environ.get("VARNOCK_BENCH_SAMPLES", os.path.join(SOURCE, "..", "shared", "samples"))
GIB = float(os.environ.get("VARNOCK_BENCH_GIB", "1"))
FILES = int(os.environ.get("VARNOCK_BENCH_FILES", "8"))
RUNS = int(os.environ.get("VARNOCK_BENCH_RUNS", "3"))
WORKERS = int(os.environ.get("VARNOCK_BENCH_WORKERS", "4"))
SURVEY = ["1111.0.0.fcnt", "1111.1.0.fcnt", "1111.2.0.fcnt", "3ch.fcnt",
          "453005513.2.2021.05.08.20.06.00.000.E.segd", "453005811.2.2022.05.02.05.00.00.000.Z.segd",
          "453005811.10.2022.05.02.13.00.00.000.Z.segd"]
NODE = "453005811.2.2022.05.02.05.00.00.000.Z.segd"

sys.path.insert(0, os.path.join(BUILD, "python"))
import varnock  # noqa: E402


def cat(paths):
    subprocess.run(["cat", *paths], stdout=subprocess.DEVNULL, check=True)


def seconds(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def timed(paths, function):
    """(median s of cat, median s of the function), each run of the function beside a run of cat."""
    cat(paths)  # into the page cache
    function()  # and the imports done
    pairs = [(seconds(lambda: cat(paths)), seconds(function)) for _ in range(RUNS)]
    return statistics.median(p[0] for p in pairs), statistics.median(p[1] for p in pairs)


def store_writer(paths, scratch, **options):
    def write():
        store = os.path.join(scratch, "store.zarr")
        shutil.rmtree(store, ignore_errors=True)
        varnock.to_zarr(paths, store, **options)
    return write


def read_all(paths):
    with concurrent.futures.ThreadPoolExecutor(min(8, len(paths))) as pool:
        list(pool.map(varnock.read, paths))


def cases(paths, scratch, client, nodes):
    yield "read() of every file, 8 threads", lambda: read_all(paths)
    yield "open_survey (headers)", lambda: varnock.open_survey(paths)
    yield "open_survey + compute", lambda: varnock.open_survey(paths)["amplitude"].data.compute(
        scheduler="threads")
    yield "to_zarr traces", store_writer(paths, scratch)
    if nodes:
        yield "to_zarr nodes", store_writer(nodes, scratch, layout="nodes")
    if client is not None:
        yield f"to_zarr traces, {WORKERS} workers", store_writer(paths, scratch, scheduler=client)


def table(title, paths, scratch, client, nodes=None):
    megabytes = sum(os.path.getsize(path) for path in paths) / 1e6
    print(f"\n{title}: {len(paths)} files, {megabytes:.0f} MB\n")
    print("| case | cat s | case s | case / cat |")
    print("|---|---:|---:|---:|")
    for name, function in cases(paths, scratch, client, nodes):
        t_cat, t_case = timed(nodes if name == "to_zarr nodes" else paths, function)
        print(f"| {name} | {t_cat:.3f} | {t_case:.3f} | {t_case / t_cat:.1f} |", flush=True)


def node_copies(scratch):
    """FILES files of copies of the node recording, about GIB GiB in all."""
    record = open(os.path.join(SAMPLES, NODE), "rb").read()
    copies = max(1, int(GIB * (1 << 30) / len(record) / FILES))
    paths = []
    for k in range(FILES):
        paths.append(os.path.join(scratch, f"node{k}.segd"))
        with open(paths[-1], "wb") as file:
            for _ in range(copies):
                file.write(record)
    return paths, copies


def main():
    if not all(os.path.isfile(os.path.join(SAMPLES, name)) for name in SURVEY):
        sys.exit(f"arrays.py: the recorders' samples are not all in {SAMPLES} (VARNOCK_BENCH_SAMPLES)")
    warnings.simplefilter("ignore")
    import distributed
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start; "
          f"median of {RUNS} runs, each beside a cat of its inputs")
    with tempfile.TemporaryDirectory(prefix="varnock-arrays-bench.") as scratch, \
            distributed.LocalCluster(n_workers=WORKERS, threads_per_worker=1, dashboard_address=None) as cluster, \
            distributed.Client(cluster, set_as_default=False) as client:
        client.run(warnings.simplefilter, "ignore")
        survey = [os.path.join(SAMPLES, name) for name in SURVEY]
        table("the shared samples", survey, scratch, client, nodes=survey[4:])
        paths, copies = node_copies(scratch)
        table(f"the SmartSolo recording x {copies} in each of", paths, scratch, client, nodes=paths)


if __name__ == "__main__":
    main()
