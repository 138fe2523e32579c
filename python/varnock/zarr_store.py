"""Zarr v2 stores of the Datasets of arrays.py, written by Dask on this machine's threads or on the workers of
a dask.distributed cluster (each worker reading the files of its tasks)."""

import contextlib
import os
import sys

from .arrays import check_layout, read_options, require, scan_all, survey_dataset, survey_paths

ENTRY_POINT = "varnock.to_zarr"
# Traces of one chunk of layout "traces": a power of two, whole traces, about this many bytes at most.
TRACE_CHUNK_BYTES = 8 << 20


def traces_per_chunk(traces, samples):
    """The traces of one chunk of layout "traces", at least one."""
    fit = max(1, TRACE_CHUNK_BYTES // max(1, 4 * samples))
    return max(1, min(traces, 1 << (fit.bit_length() - 1)))


def for_store(dataset, layout):
    """The dataset with amplitude in the store's chunks, and the encoding to write it with: layout "traces"
    in chunks of traces_per_chunk whole traces (Zarr takes uniform chunks only, not one per file), "nodes" in
    the chunks it was made in, cells without a trace not written."""
    amplitude = dataset["amplitude"]
    if layout == "traces":
        traces, samples = amplitude.shape
        chunks = (traces_per_chunk(traces, samples), max(1, samples))
        dataset = dataset.assign(amplitude=(amplitude.dims, amplitude.data.rechunk(chunks)))
        return dataset, {"amplitude": {"chunks": chunks}}
    return dataset, {"amplitude": {"write_empty_chunks": False}}


@contextlib.contextmanager
def cluster(scheduler):
    """The dask.distributed Client of scheduler: None for none, a Client as it is, an address a Client of
    its own (not made the process's default, closed at the end)."""
    if not isinstance(scheduler, str):
        yield scheduler
        return
    distributed = require("distributed", ENTRY_POINT)
    client = distributed.Client(scheduler, set_as_default=False)
    try:
        yield client
    finally:
        client.close()


def cluster_map(client):
    """A map of a function over paths on the cluster's workers, as arrays.scan_all takes it."""
    def mapped(function, paths, options):
        return client.gather(client.map(function, paths, [options] * len(paths), pure=False))
    return mapped


def compute(writes, client, progress):
    """Runs the delayed writes on the cluster, or on this machine's threads (never on a Client that happens
    to be the process's default), with Dask's progress bar on standard error when asked."""
    if client is None:
        from dask.diagnostics import ProgressBar
        with ProgressBar(minimum=1, out=sys.stderr) if progress else contextlib.nullcontext():
            writes.compute(scheduler="threads")
        return
    future = client.compute(writes)
    if progress:
        distributed = require("distributed", ENTRY_POINT)
        with contextlib.redirect_stdout(sys.stderr):
            distributed.progress(future)
    future.result()


def to_zarr(paths, store, *, layout="traces", scheduler=None, progress=False, mode="w-", **options):
    """Writes the traces of the files at paths into a Zarr v2 store (consolidated metadata) that
    xarray.open_zarr reads back as open_survey(paths, layout=layout) gives them.

    store: a directory path (made absolute, for workers elsewhere) or a Zarr store. layout "traces":
    amplitude (trace, sample) in chunks of whole traces (a power of two of them, up to 8 MiB); "nodes": the
    grid of node recordings in chunks of one receiver and component and up to 180 segments, empty chunks not
    written. scheduler: None for this machine's threads, a dask.distributed Client, or the address of a
    scheduler (a Client of its own is made and closed): the headers are read and the samples read, decoded
    and written by the cluster's workers, which must see the files and the store at the same paths.
    progress: Dask's progress bar on standard error. mode: xarray's ("w-" refuses an existing store, "w"
    replaces it). options: read()'s aux, gain, ptmin, ptmax, ns. Raises SegdError, naming the file, when
    the converter ends the read of one. Returns xarray.open_zarr(store).
    """
    check_layout(layout)
    xr = require("xarray", ENTRY_POINT)
    for module in ("dask", "zarr"):
        require(module, ENTRY_POINT)
    if scheduler is not None:
        require("distributed", ENTRY_POINT)
    paths = survey_paths(paths)
    options = read_options(options)
    if isinstance(store, (str, bytes, os.PathLike)):
        store = os.path.abspath(os.fsdecode(store))
    with cluster(scheduler) as client:
        scans = scan_all(paths, options, None if client is None else cluster_map(client))
        dataset, encoding = for_store(survey_dataset(scans, options, layout, False, ENTRY_POINT), layout)
        writes = dataset.to_zarr(store, mode=mode, consolidated=True, compute=False, encoding=encoding)
        compute(writes, client, progress)
    return xr.open_zarr(store)

