"""xarray Datasets over varnock's reads: one input (to_xarray) or many (open_survey), laid out by trace or, for
node recordings, on a grid of receiver line, receiver, component and segment (see nodes.py).

The samples of a lazy Dataset are a Dask array whose graph holds, for every file (or shot), its path and a read
task of this module: workers in other processes run it, and nothing of the samples is read before compute.
xarray and Dask are optional: the functions that need them raise an ImportError naming the Debian package.
"""

import concurrent.futures
import hashlib
import importlib
import os

import numpy as np

from . import HEADER_DTYPE, SegdError, read, nodes

# The Debian package of each optional module.
DEBIAN_PACKAGES = {"xarray": "python3-xarray", "dask": "python3-dask", "dask.array": "python3-dask",
                   "zarr": "python3-zarr", "distributed": "python3-distributed"}

# Options of read() that a lazy read of a path repeats; mode is left out, since a tape is not read twice.
PATH_OPTIONS = ("aux", "gain", "ptmin", "ptmax", "ns", "whole", "sps", "sps_tolerance")

# Files scanned for their headers at once, each on a thread of its own.
SCAN_THREADS = 8

TIME_ATTRS = {"units": "s", "long_name": "time of the sample, the trace's delay included"}
START_TIME_ATTRS = {"units": "us", "long_name": "time of the trace's first sample, microseconds since 1970 UTC"}


def require(module, entry_point):
    """The optional module, or an ImportError that names the Debian package to install."""
    try:
        return importlib.import_module(module)
    except ImportError as error:
        package = DEBIAN_PACKAGES[module]
        raise ImportError(f"{entry_point} needs {module}, which is not installed: install Debian's package "
                          f"{package} (apt-get install {package})") from error


class Scan:
    """What the headers of one input give: its path (None for a file object), the general header values of
    each shot with traces, the count of traces of each, and one HEADER_DTYPE row per trace."""

    def __init__(self, path, shots, counts, headers):
        self.path, self.shots, self.counts, self.headers = path, shots, counts, headers

    @property
    def width(self):
        """The samples of its longest trace."""
        return int(self.headers["samples"].max()) if len(self.headers) else 0

    @property
    def intervals(self):
        """The sample interval (µs) of every trace, from its shot's general header."""
        return np.repeat([shot["sample_interval"] for shot in self.shots], self.counts).astype(np.int64)


def scan_of_shots(path, shots):
    headers = np.concatenate([shot.headers for shot in shots]) if shots else np.empty(0, HEADER_DTYPE)
    return Scan(path, [shot.header for shot in shots], [len(shot.headers) for shot in shots], headers)


def scan(path, options):
    """The headers of the file at path, read without its samples (the GIL released, no Python step per trace,
    so that threads scan files in parallel)."""
    return scan_of_shots(path, read(path, samples=False, **options))


def padded(shots, width):
    """The samples of the shots' traces, traces x width, NaN after the end of a shorter trace."""
    if shots and all(isinstance(shot.data, np.ndarray) and shot.data.shape[1:] == (width,) for shot in shots):
        # Every trace as long as the longest: nothing to pad, read()'s own array when there is one shot.
        return shots[0].data if len(shots) == 1 else np.concatenate([shot.data for shot in shots])
    count = sum(len(shot.headers) for shot in shots)
    nodes.check_padding(count * width, sum(int(shot.headers["samples"].sum()) for shot in shots),
                        f"{count} traces padded to {width} samples")
    block = np.full((count, width), np.nan, dtype=np.float32)
    row = 0
    for shot in shots:
        for trace in shot.data:
            block[row, :len(trace)] = trace
            row += 1
    return block


def digest(headers):
    """A digest of the fields of header rows, which a lazy read checks its file by."""
    hashed = hashlib.blake2b(digest_size=16)
    for name in headers.dtype.names:
        hashed.update(np.ascontiguousarray(headers[name]).tobytes())
    return hashed.hexdigest()


def read_samples(path, options, headers_digest, width):
    """The samples of read(path, **options) as padded() makes them: a block of a lazy amplitude, its traces
    checked to be those whose headers were read before. A SegdError names the file."""
    try:
        shots = read(path, **options)
    except SegdError as error:
        raise SegdError(f"{path}: {error}", error.shots) from None
    if digest(scan_of_shots(path, shots).headers) != headers_digest:
        raise ValueError(f"{path}: the file changed after its headers were read")
    return padded(shots, width)


def json_values(values):
    """A shot's general header values as JSON takes them: the date as ISO text, the revision a list, and
    values that are not set left out."""
    result = {}
    for name, value in values.items():
        if value is None:
            continue
        if hasattr(value, "isoformat"):
            value = value.isoformat()
        elif isinstance(value, tuple):
            value = list(value)
        result[name] = value
    return result


def shared_values(scans):
    """The general header values that every shot of the scans has alike (all of them for one shot)."""
    shots = [json_values(shot) for scan in scans for shot in scan.shots]
    if not shots:
        return {}
    return {name: value for name, value in shots[0].items() if all(shot.get(name) == value for shot in shots)}


def one_value(values, what, entry_point):
    """The one value of the array, None when it is empty; a ValueError when it has several."""
    distinct = np.unique(values)
    if len(distinct) > 1:
        raise ValueError(f"{entry_point}: the {what} differs among the traces "
                         f"({', '.join(str(v) for v in distinct[:4])}{', ...' if len(distinct) > 4 else ''})")
    return distinct[0] if len(distinct) else None


def seconds(delay_ms, interval_us, length):
    """The time of each of length samples, delay + k * interval, in seconds (from whole microseconds)."""
    return (np.int64(delay_ms) * 1000 + np.arange(length, dtype=np.int64) * np.int64(interval_us)) / 1e6


def time_axis(scans, length):
    """The time of each sample in seconds when every trace has one sample interval and one delay, else
    None."""
    intervals = np.unique(np.concatenate([scan.intervals for scan in scans]))
    delays = np.unique(np.concatenate([scan.headers["delay_time"] for scan in scans]))
    if len(intervals) != 1 or len(delays) != 1:
        return None
    return seconds(delays[0], intervals[0], length)


def all_headers(scans):
    return np.concatenate([found.headers for found in scans]) if scans else np.empty(0, HEADER_DTYPE)


def read_tasks(scans, options, width, per_shot, kind):
    """A Dask graph of one read task per file, or per shot: its name, {(name, k, 0): task}, and the traces
    of each task. The name is the same for the same files, headers and options."""
    from dask.base import tokenize
    tasks, counts = [], []
    for found in scans:
        if per_shot:
            ends = np.cumsum(found.counts)
            parts = [({**options, "ptmin": shot["shot"], "ptmax": shot["shot"]}, found.headers[end - count:end])
                     for shot, count, end in zip(found.shots, found.counts, ends)]
        else:
            parts = [(options, found.headers)]
        for part_options, headers in parts:
            tasks.append((found.path, part_options, digest(headers), width))
            counts.append(len(headers))
    name = f"varnock-{kind}-" + tokenize(tasks)
    return name, {(name, k, 0): (read_samples, *task) for k, task in enumerate(tasks)}, counts


def traces_amplitude(scans, samples, options, per_shot):
    """The amplitude of layout "traces": the samples read already, or a Dask array of one chunk per file or
    shot, read when computed."""
    if samples is not None:
        return samples
    import dask.array as da
    width = max((found.width for found in scans), default=0)
    count = sum(len(found.headers) for found in scans)
    nodes.check_padding(count * width, sum(int(found.headers["samples"].sum()) for found in scans),
                        f"{count} traces padded to {width} samples")
    name, graph, counts = read_tasks(scans, options, width, per_shot, "shots" if per_shot else "files")
    return da.Array(graph, name, chunks=(tuple(counts), (width,)), dtype=np.float32)


def nodes_amplitude(cells, scans, samples, options):
    """The amplitude of layout "nodes": the grid of the samples read already, or a Dask array in chunks of
    one receiver and component, each chunk task taking its traces from the read tasks of the files."""
    if samples is not None:
        return nodes.assemble(cells, samples)
    import dask.array as da
    width = max((found.width for found in scans), default=0)
    reads, graph, _ = read_tasks(scans, options, width, False, "files")
    trace_block = np.repeat(np.arange(len(scans)), [sum(found.counts) for found in scans])
    trace_row = np.concatenate([np.arange(sum(found.counts)) for found in scans] or [[]]).astype(np.int64)
    name = reads.replace("varnock-files-", "varnock-nodes-")
    chunk_graph, chunks = nodes.chunk_graph(cells, width, [(reads, k, 0) for k in range(len(scans))],
                                            trace_block, trace_row, name)
    graph.update(chunk_graph)
    return da.Array(graph, name, chunks=chunks, dtype=np.float32)


def traces_dataset(scans, samples, options, per_shot, entry_point):
    """The Dataset of layout "traces": amplitude (trace, sample), every header field along trace, time along
    sample when one axis fits every trace."""
    xr = require("xarray", entry_point)
    headers = all_headers(scans)
    amplitude = traces_amplitude(scans, samples, options, per_shot)
    coords = {name: ("trace", headers[name]) for name in headers.dtype.names}
    coords["shot"] = ("trace", np.concatenate(
        [np.repeat([shot["shot"] for shot in found.shots], found.counts) for found in scans] or [[]]
    ).astype(np.int32))
    time = time_axis(scans, amplitude.shape[1]) if len(headers) else None
    if time is not None:
        coords["time"] = ("sample", time, TIME_ATTRS)
    dataset = xr.Dataset({"amplitude": (("trace", "sample"), amplitude)}, coords=coords,
                         attrs=shared_values(scans))
    dataset["start_time_us"].attrs.update(START_TIME_ATTRS)
    return dataset


def nodes_dataset(scans, samples, options, entry_point):
    """The Dataset of layout "nodes": amplitude (receiver_line, receiver, component, segment_index, time),
    trace_mask and every header field over the first four, group_coord_x/y over the first two. One sample
    interval and one delay for all traces (a ValueError otherwise: no one time axis would be right)."""
    xr = require("xarray", entry_point)
    headers = all_headers(scans)
    interval = one_value(np.concatenate([found.intervals for found in scans]), "sample interval (µs)",
                         entry_point)
    delay = one_value(headers["delay_time"], "delay (ms)", entry_point)
    cells = nodes.grid(headers, max((found.width for found in scans), default=0), entry_point)
    amplitude = nodes_amplitude(cells, scans, samples, options)
    length = amplitude.shape[-1]
    time = seconds(delay or 0, interval or 0, length)
    fields = nodes.variables(cells, headers)
    coords = {"receiver_line": cells.lines, "receiver": cells.receivers, "component": cells.components,
              "time": ("time", time, TIME_ATTRS)}
    coords.update({name: (nodes.CELL_DIMS, values) for name, values in fields.items() if name != "trace_mask"})
    coords.update({name: (nodes.CELL_DIMS[:2], values)
                   for name, values in nodes.station_positions(cells, headers).items()})
    dataset = xr.Dataset({"amplitude": (nodes.DIMS, amplitude), "trace_mask": (nodes.CELL_DIMS,
                                                                                 fields["trace_mask"])},
                         coords=coords, attrs=shared_values(scans))
    dataset["epoch"].attrs.update(START_TIME_ATTRS)
    return dataset


def layout_dataset(layout, scans, samples, options, per_shot, entry_point):
    """The Dataset of the scans in the layout: of the samples given, or (samples None) read lazily."""
    if layout == "nodes":
        return nodes_dataset(scans, samples, options, entry_point)
    return traces_dataset(scans, samples, options, per_shot, entry_point)


def dask_chunks(chunks, dims):
    """xarray's chunks (a dict by dimension name, or what Dask takes) as Dask's rechunk takes them."""
    if isinstance(chunks, dict):
        unknown = set(chunks) - set(dims)
        if unknown:
            raise ValueError(f"chunks names {sorted(unknown)}, which are no dimension of {dims}")
        return {dims.index(dim): size for dim, size in chunks.items()}
    return chunks


def _source_path(source):
    if isinstance(source, (str, bytes, os.PathLike)):
        return os.path.abspath(os.fsdecode(source))
    return None


def to_xarray(source, *, layout="traces", chunks=None, **options):
    """The traces of read(source, **options) as an xarray Dataset.

    layout "traces": amplitude (float32, trace x sample; NaN after the end of a shorter trace), every field
    of HEADER_DTYPE as a coordinate along trace in its own dtype (NaN where unset) and the trace's shot
    number (shot), time along sample in seconds (units "s") when the traces share one sample interval and
    delay, and the values of the general header in attrs (those that every shot shares). layout "nodes":
    the grid of node recordings (receiver_line, receiver, component, segment_index, time), see nodes.py.

    chunks: None for arrays in memory; otherwise the samples are a Dask array read from the path when
    computed (chunks as xarray takes them, e.g. {"trace": 64}); the headers are read now. Raises SegdError
    when the converter ends the read.
    """
    check_layout(layout)
    if chunks is None:
        shots = read(source, **options)
        found = scan_of_shots(_source_path(source), shots)
        return layout_dataset(layout, [found], padded(shots, found.width), {}, False, "varnock.to_xarray")
    path = _source_path(source)
    if path is None:
        raise TypeError("to_xarray(chunks=...) reads its samples again when computed: the source must be a path")
    require("dask.array", "varnock.to_xarray(chunks=...)")
    options = read_options(options)
    dataset = layout_dataset(layout, [scan(path, options)], None, options, False, "varnock.to_xarray")
    dims = list(dataset["amplitude"].dims)
    return dataset.assign(amplitude=(dims, dataset["amplitude"].data.rechunk(dask_chunks(chunks, dims))))


def read_options(options):
    """read()'s options for a path read lazily: a tape (mode) is not read twice."""
    unknown = set(options) - set(PATH_OPTIONS)
    if unknown:
        raise TypeError(f"options {sorted(unknown)} do not apply to reads of paths that are repeated; "
                        f"these do: {', '.join(PATH_OPTIONS)}")
    return dict(options)


def check_layout(layout):
    if layout not in ("traces", "nodes"):
        raise ValueError(f"layout must be 'traces' or 'nodes', not {layout!r}")


def scan_all(paths, options, mapper=None):
    """The Scan of every path, read in parallel (threads, or the given map over a cluster); a file that the
    converter ends raises SegdError naming it."""
    if mapper is None:
        workers = min(SCAN_THREADS, os.cpu_count() or 1, max(1, len(paths)))
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            return list(pool.map(scan_named, paths, [options] * len(paths)))
    return mapper(scan_named, paths, options)


def scan_named(path, options):
    try:
        return scan(path, options)
    except SegdError as error:
        raise SegdError(f"{path}: {error}", error.shots) from None


def survey_paths(paths):
    """The paths as a list, absolute: read tasks run where the working directory may be another."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    result = [os.path.abspath(os.fsdecode(path)) for path in paths]
    if not result:
        raise ValueError("no input paths")
    return result


def open_survey(paths, *, chunks="file", layout="traces", engine="dask", **options):
    """One Dataset over the files at paths, as to_xarray(layout=...) makes it of one, the traces in the
    order of the paths: the headers read now (files in parallel), the samples a Dask array of one chunk per
    file (chunks="file") or per shot ("shot"), read when computed. A coordinate `file` along trace gives
    the index of each trace's file in attrs["files"]. engine: what reads the samples lazily, "dask" (the one
    there is). Raises SegdError, naming the file, when the converter ends the read of one."""
    check_layout(layout)
    if engine != "dask":
        raise ValueError(f"engine must be 'dask', not {engine!r}")
    if chunks not in ("file", "shot"):
        raise ValueError(f"chunks must be 'file' or 'shot', not {chunks!r}")
    if layout == "nodes" and chunks != "file":
        raise ValueError("the nodes layout reads one chunk per file")
    require("dask.array", "varnock.open_survey")
    require("xarray", "varnock.open_survey")
    paths = survey_paths(paths)
    options = read_options(options)
    return survey_dataset(scan_all(paths, options), options, layout, chunks == "shot", "varnock.open_survey")


def survey_dataset(scans, options, layout, per_shot, entry_point):
    dataset = layout_dataset(layout, scans, None, options, per_shot, entry_point)
    dataset.attrs["files"] = [found.path for found in scans]
    if layout == "traces":
        dataset = dataset.assign_coords(file=("trace", np.repeat(
            np.arange(len(scans), dtype=np.int32), [sum(found.counts) for found in scans])))
    return dataset
