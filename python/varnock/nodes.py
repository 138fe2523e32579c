"""The nodes layout: the traces of node recordings on a grid of receiver line, receiver, component and
segment index (the rank of a trace's start time among the recordings of its receiver and component), each
header field over those four dimensions, under its SEG-Y trace header key where there is one. NumPy only:
arrays.py makes Datasets and Dask arrays of it."""

import numpy as np

# Header fields under the lower-cased keys of the SEG-Y trace header that hold them.
SEGY_NAMES = {
    "field_record_number": "orig_field_record_num", "field_trace_number": "trace_num_orig_record",
    "delay_time": "delay_recording_time", "num_samples": "samples_per_trace", "time_basis": "time_basis_code",
    "source_line": "shot_line", "source_point": "shot_point", "source_point_scalar": "shot_point_scalar",
    "source_x": "source_coord_x", "source_y": "source_coord_y", "source_elevation": "source_surface_elevation",
    "receiver_elevation": "receiver_group_elevation", "coordinate_units": "coordinate_unit",
    "height_scalar": "elevation_depth_scalar", "gain_type": "instrument_gain_type",
    "gain_db": "instrument_gain_const", "alias_filter_hz": "alias_filter_freq", "low_cut_hz": "low_cut_freq",
    "notch_hz": "notch_filter_freq", "start_time_us": "epoch",
}
# Fields that are the grid's own dimensions.
DIMENSION_FIELDS = {"receiver_line": "receiver_line", "receiver_point": "receiver", "component": "component"}
CELL_DIMS = ("receiver_line", "receiver", "component", "segment_index")
DIMS = CELL_DIMS + ("time",)
UNSET_COMPONENT = 1

SEGMENTS_PER_CHUNK = 180
CHUNK_BYTES = 16 << 20
# A grid has at most this many cells for each trace, or MIN_CELLS: every line x every receiver number x
# every component x the most segments of a cell is what hostile headers could make any size.
CELLS_PER_TRACE = 32
MIN_CELLS = 1 << 16
# Samples once padded (NaN after the end of shorter traces, or in empty cells): at most this many for each
# sample read, or PADDING_FLOOR. Real surveys of 30 s and 1 s records pad about 17 to 1; a hostile input of
# many one-sample traces and one of 65,535 samples would ask for any memory.
PADDING_RATIO = 64
PADDING_FLOOR = 1 << 26


def check_padding(elements, samples, what):
    """A ValueError when elements padded samples are too many for the samples read."""
    if elements > max(PADDING_FLOOR, PADDING_RATIO * samples):
        raise ValueError(f"{what}: {samples} samples would take {elements} once padded: too sparse to lay out "
                         "as an array (read() or iter_traces() give the traces as they are)")


class Grid:
    """The cells of the traces: the sorted values of each dimension, the segments of the fullest cell, and
    for each trace its cell (a flat index over the four dimensions) and its station (line, receiver)."""

    def __init__(self, lines, receivers, components, segments, cell, station):
        self.lines, self.receivers, self.components = lines, receivers, components
        self.segments, self.cell, self.station = segments, cell, station

    @property
    def shape(self):
        return (len(self.lines), len(self.receivers), len(self.components), self.segments)


def coordinate(values, dtype):
    """Sorted distinct values as the coordinate of a dimension: dtype when each is whole and fits it, else
    float64."""
    limits = np.iinfo(dtype)
    whole = np.all(np.isfinite(values) & (values == np.round(values)) & (values >= limits.min) &
                   (values <= limits.max))
    return values.astype(dtype) if whole else values


def grid(headers, length, entry_point):
    """The Grid of the header rows, for traces of up to length samples; a ValueError for a trace without a
    receiver line or point, or headers that would spread the traces over too many cells."""
    line, point = headers["receiver_line"], headers["receiver_point"]
    unplaced = np.flatnonzero(np.isnan(line) | np.isnan(point))
    if len(unplaced):
        raise ValueError(f"{entry_point}: trace {unplaced[0]} has no receiver line or point: the nodes layout "
                         "places each trace by both")
    component = np.where(np.isnan(headers["component"]), UNSET_COMPONENT, headers["component"])
    lines, line_index = np.unique(line, return_inverse=True)
    receivers, receiver_index = np.unique(point, return_inverse=True)
    components, component_index = np.unique(component, return_inverse=True)
    station = line_index * len(receivers) + receiver_index
    group = station * len(components) + component_index
    count = len(headers)
    order = np.lexsort((np.arange(count), headers["start_time_us"], group))
    first = np.flatnonzero(np.r_[True, group[order][1:] != group[order][:-1]]) if count else np.empty(0, int)
    segment = np.empty(count, dtype=np.int64)
    segment[order] = np.arange(count) - np.repeat(first, np.diff(np.r_[first, count]))
    segments = int(segment.max()) + 1 if count else 0
    cells = len(lines) * len(receivers) * len(components) * segments
    if cells > max(MIN_CELLS, CELLS_PER_TRACE * count):
        raise ValueError(f"{entry_point}: {len(lines)} receiver lines x {len(receivers)} receivers x "
                         f"{len(components)} components x {segments} segments make {cells} cells for {count} "
                         f"traces: too sparse a grid for the nodes layout")
    check_padding(cells * length, int(headers["samples"].sum()), entry_point)
    return Grid(coordinate(lines, np.uint32), coordinate(receivers, np.uint32),
                coordinate(components, np.uint8), segments, group * segments + segment, station)


def fill_value(dtype):
    """What a cell without a trace holds: NaN for floats, the type's maximum for integers."""
    return np.nan if dtype.kind == "f" else np.iinfo(dtype).max


def variables(cells, headers):
    """Every header field over the four cell dimensions, {name: array}, and trace_mask: the fields of the
    dimensions left out, the others under their SEG-Y names, a cell without a trace holding fill_value."""
    shape = cells.shape
    result = {"trace_mask": np.zeros(shape, dtype=bool)}
    result["trace_mask"].flat[cells.cell] = True
    for field in headers.dtype.names:
        if field in DIMENSION_FIELDS:
            continue
        dtype = headers.dtype[field]
        values = np.full(shape, fill_value(dtype), dtype=dtype)
        values.flat[cells.cell] = headers[field]
        result[SEGY_NAMES.get(field, field)] = values
    return result


def station_positions(cells, headers):
    """group_coord_x and group_coord_y over (receiver_line, receiver): the receiver_x and receiver_y of each
    station's first trace, NaN for a station without traces."""
    shape = cells.shape[:2]
    result = {}
    for axis in ("x", "y"):
        values = np.full(shape, np.nan)
        values.flat[cells.station[::-1]] = headers[f"receiver_{axis}"][::-1]  # the first trace's wins
        result[f"group_coord_{axis}"] = values
    return result


def assemble(cells, samples):
    """The amplitude grid of the traces' samples (traces x time), NaN in cells without a trace."""
    amplitude = np.full((int(np.prod(cells.shape)), samples.shape[1]), np.nan, dtype=np.float32)
    amplitude[cells.cell] = samples
    return amplitude.reshape(cells.shape + (samples.shape[1],))


def segments_per_chunk(cells, length):
    """The segments of one chunk: up to SEGMENTS_PER_CHUNK, whole traces, about CHUNK_BYTES at most."""
    return max(1, min(SEGMENTS_PER_CHUNK, cells.segments, CHUNK_BYTES // max(1, 4 * length)))


def empty_chunk(shape):
    return np.full(shape, np.nan, dtype=np.float32)


def fill_chunk(shape, parts):
    """A chunk of the amplitude grid: each part [block, rows, positions] puts rows of a file's samples at
    positions (segments within the chunk)."""
    chunk = np.full(shape[3:], np.nan, dtype=np.float32)
    for block, rows, positions in parts:
        chunk[positions] = block[rows]
    return chunk.reshape(shape)


def chunk_graph(cells, length, block_keys, trace_block, trace_row, name):
    """A Dask graph of the amplitude grid in chunks of one receiver and component and up to
    segments_per_chunk segments: each chunk task takes its traces from the blocks (block_keys[b], the samples
    of one file) that hold them. Returns the graph and the chunks of each dimension."""
    lines, receivers, components, segments = cells.shape
    if not lines * receivers * components * segments:  # no trace: one empty chunk
        return ({(name, 0, 0, 0, 0, 0): (empty_chunk, cells.shape + (length,))},
                tuple((size,) for size in cells.shape + (length,)))
    per_chunk = segments_per_chunk(cells, length)
    chunk_starts = range(0, segments, per_chunk)
    group, segment = np.divmod(cells.cell, segments) if segments else (cells.cell, cells.cell)
    chunk_of_trace = group * len(chunk_starts) + segment // per_chunk
    order = np.lexsort((trace_row, trace_block, chunk_of_trace))
    bounds = np.flatnonzero(np.r_[True, np.diff(chunk_of_trace[order]) != 0, True]) if len(order) else [0]
    filled = {}
    for start, end in zip(bounds[:-1], bounds[1:]):
        traces = order[start:end]
        parts = []
        for block in np.unique(trace_block[traces]):
            mine = traces[trace_block[traces] == block]
            parts.append([block_keys[block], trace_row[mine], segment[mine] % per_chunk])
        filled[int(chunk_of_trace[traces[0]])] = parts
    graph = {}
    for index in range(lines * receivers * components * len(chunk_starts)):
        cell_group, part = divmod(index, len(chunk_starts))
        line, rest = divmod(cell_group, receivers * components)
        receiver, component = divmod(rest, components)
        shape = (1, 1, 1, min(per_chunk, segments - chunk_starts[part]), length)
        key = (name, line, receiver, component, part, 0)
        graph[key] = (fill_chunk, shape, filled[index]) if index in filled else (empty_chunk, shape)
    sizes = tuple(min(per_chunk, segments - start) for start in chunk_starts)
    return graph, ((1,) * lines, (1,) * receivers, (1,) * components, sizes, (length,))
