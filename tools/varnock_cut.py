"""varnock_cut: the work of varnock-shots, as tasks that any engine runs (a local process pool, dask workers).

scan_inputs reads the first trace of each input; cut_receiver reads one receiver's inputs in time order, once,
cuts every shot window that falls in them out of each channel's recording and spools the pieces, each as the
SEG-Y trace it becomes and its line of the header dump; write_shot puts one shot's pieces in order into its
SEG-Y file and its JSON lines.

The window of a shot is [time - pre, time + length). A channel's piece starts at the first sample of the
channel's own sample grid at or after time - pre and holds (pre + length) / interval samples: the recorded
ones where the recording has them, zeros in a gap or beyond the recording. Two traces of a channel are joined
sample-exactly when the second starts within half an interval of one interval after the first ends: each
trace's samples go to the output places nearest to their times.
"""
import collections
import datetime
import functools
import json
import math
import os
import tempfile
import warnings

import numpy as np
import varnock

from varnock_shotlist import LATEST_NS
from varnock_records import (SEGY_EXTENSION_1_FIELDS, SEGY_EXTENSION_1_NAME, SEGY_FILE_HEADER_BYTES,
                             SEGY_TRACE_FIELDS, HeaderStruct, segy_file_header)

CLOCK = 4                # time_basis of a trace whose time is that of a clock field (UTC)
DEAD = 2                 # trace_id_code of a trace with no recorded sample
SEGY_SAMPLES = 65535     # the most samples of a SEG-Y trace header's count
WRITE_BATCH = 2048       # traces of a gather read into memory and written at once
JSON_SUFFIX = ".jsonl"   # of a spool's file of JSON lines
INDEX_SUFFIX = ".index"  # of a spool's PIECE rows, by shot
SPOOL_BUFFER = 1 << 20   # bytes of a spool written with one call
TRACE_HEADER = HeaderStruct(">", SEGY_TRACE_FIELDS)
EXTENSION_1 = HeaderStruct(">", SEGY_EXTENSION_1_FIELDS)
HEADER_NAMES = varnock.HEADER_DTYPE.names
# A piece in a task's spool: the task, its shot (index in the time-ordered list), the channel it belongs to (the
# order of a gather: see channel_of), where its bytes are, and what it holds.
PIECE = np.dtype([("task", "i4"), ("shot", "i4"), ("line", "f8"), ("point", "f8"), ("channel_set", "f8"),
                  ("component", "f8"), ("offset", "i8"), ("segy_bytes", "i4"), ("json_offset", "i8"), ("json_bytes", "i4"),
                  ("padded", "i8"), ("dead", "?")])


def clocked(row):
    """Whether a trace can be placed: its time from a clock field, from 1970 to 2099, and an interval."""
    return int(row["time_basis"]) == CLOCK and int(row["sample_interval"]) > 0 and \
        0 <= int(row["start_time_us"]) < LATEST_NS // 1000


def receiver_of(row):
    """The receiver line and point of a header row; NaN where its headers do not set them."""
    return float(row["receiver_line"]), float(row["receiver_point"])


Scanned = collections.namedtuple("Scanned", "path receiver start_us interval_us message failed")


def channel_of(row):
    """The channel of a trace, (receiver line, receiver point, channel set, component), the order of a gather:
    the traces of one station and channel set that follow one another in time (a node's trace numbers count
    them) are one channel, told apart from another component recorded at the station in the same set by the
    sensor type. A trace without receiver line and point is a channel of its own for each trace number."""
    line, point = receiver_of(row)
    if math.isnan(line) or math.isnan(point):
        return line, point, float(row["channel_set"]), float(row["trace_number"])
    sensor = float(row["sensor_type"])
    return line, point, float(row["channel_set"]), 0.0 if math.isnan(sensor) else sensor


def scan_inputs(paths):
    """[Scanned] of PATHS: the (receiver line, point), start (µs) and interval (µs) of each one's first trace
    with a clock field, what groups the inputs into receivers and orders each receiver's inputs; or why the
    input is left out."""
    found = []
    for path in paths:
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                for trace in varnock.iter_traces(path):
                    if clocked(trace.header):
                        header = trace.header
                        found.append(Scanned(path, receiver_of(header), int(header["start_time_us"]),
                                             int(header["sample_interval"]), None, False))
                        break
                else:
                    found.append(Scanned(path, None, 0, 0, "no trace with a clock field: left out", False))
        except varnock.SegdError as error:
            found.append(Scanned(path, None, 0, 0, f"{error} (left out)", True))
    return found


# ---- Header values of a piece ----

def json_value(value):
    """A header value as the header dump writes it: null when not set, whole numbers as integers."""
    value = float(value)
    if not math.isfinite(value):
        return None
    return int(value) if value.is_integer() and abs(value) < 2**53 else value


def utc_fields(time_us):
    """(year, day of the year, hour, minute, second, microsecond) of a time in µs since 1970."""
    seconds, microsecond = divmod(time_us, 1_000_000)
    days, second_of_day = divmod(seconds, 86400)
    date = datetime.date(1970, 1, 1) + datetime.timedelta(days=days)
    year = date.year
    day = date.timetuple().tm_yday
    return year, day, second_of_day // 3600, second_of_day // 60 % 60, second_of_day % 60, microsecond


def scaled(value, decimals, code_max=2**31 - 1):
    """(value × 10^k as an integer rounded half away from zero, -10^k or 1): k = DECIMALS, lowered until the
    value fits 32 bits."""
    for k in range(decimals, -1, -1):
        integer = math.floor(abs(value) * 10**k + 0.5) * (1 if value >= 0 else -1)
        if abs(integer) <= code_max:
            return integer, -10**k if k else 1
    return 0, 1


def fewest_decimals(value):
    """The fewest decimals (up to 4) that give VALUE exactly."""
    for k in range(5):
        if round(value, k) == value:
            return k
    return 4


class Geometry:
    """The positions a piece gets: the shot's source, the receiver's from --sps R records (by line, point and
    index, else the only record of that line and point) or else from the recording."""

    def __init__(self, receivers):
        self.receivers = receivers
        self.by_station = collections.defaultdict(list)
        for (line, point, _), position in receivers.items():
            self.by_station[(line, point)].append(position)

    def receiver(self, row):
        line, point = receiver_of(row)
        index = float(row["receiver_index"])
        if math.isfinite(line) and math.isfinite(point):
            station = (round(line, 2), round(point, 2))
            known = self.receivers.get((*station, int(index) if math.isfinite(index) else 1))
            if known is None and len(self.by_station.get(station, ())) == 1:
                known = self.by_station[station][0]
            if known is not None:
                return known.x, known.y, known.elevation, 1
        x, y = float(row["receiver_x"]), float(row["receiver_y"])
        if not (math.isfinite(x) and math.isfinite(y)):
            return None, None, json_value(row["receiver_elevation"]), None
        return x, y, json_value(row["receiver_elevation"]), int(row["coordinate_units"])


# The values of the header dump that a piece sets itself; it keeps the others from its channel's trace.
PIECE_FIELDS = ("field_record_number", "trace_id_code", "delay_time", "num_samples", "samples", "year_recorded",
                "day_of_year", "hour_of_day", "minute_of_hour", "second_of_minute", "start_time_us", "start_year",
                "start_day", "start_hour", "start_minute", "start_second", "start_microsecond", "time_basis",
                "source_line", "source_point", "source_index", "source_point_scalar", "source_x", "source_y",
                "source_elevation", "receiver_x", "receiver_y", "receiver_elevation", "coordinate_units",
                "coordinate_scalar", "height_scalar")


@functools.lru_cache(maxsize=4096)
def geometry_values(position, shot):
    """(values of the SEG-Y trace header, of extension 1, and the JSON text of the header dump's values) that
    the pieces of SHOT at a receiver POSITION (x, y, elevation, coordinate units) share: the shot, the source,
    the receiver's position, their scalars and the offset. The channels of one receiver share them."""
    x, y, elevation, units = position
    geographic = units not in (None, 1)  # degrees or seconds of arc: no offset, no source beside it
    dump = dict(field_record_number=shot.field_record, delay_time=0, time_basis=CLOCK, source_line=shot.source_line,
                source_point=shot.source_point, source_index=shot.source_index, source_point_scalar=None,
                source_x=shot.source_x, source_y=shot.source_y, source_elevation=shot.source_elevation,
                receiver_x=x, receiver_y=y, receiver_elevation=elevation,
                coordinate_units=units or (1 if shot.source_x is not None else None), coordinate_scalar=None,
                height_scalar=None)
    header = dict(field_record_number=shot.field_record, time_basis=CLOCK)
    if shot.source_point is not None:
        decimals = fewest_decimals(shot.source_point)
        header["energy_source_point"] = scaled(shot.source_point, 0)[0]
        header["source_point"], header["source_point_scalar"] = scaled(shot.source_point, decimals)
        dump["source_point_scalar"] = header["source_point_scalar"]
    positions = [("receiver_x", x), ("receiver_y", y)]
    if not geographic:
        positions += [("source_x", shot.source_x), ("source_y", shot.source_y)]
    known = [(name, value) for name, value in positions if value is not None]
    if known:
        decimals = 4 if geographic else 2
        scalar = min((scaled(value, decimals)[1] for _, value in known), key=abs)
        decimals = round(math.log10(-scalar)) if scalar < 0 else 0
        header.update({name: scaled(value, decimals)[0] for name, value in known})
        header["coordinate_scalar"] = dump["coordinate_scalar"] = scalar
        header["coordinate_units"] = units or 1
    heights = [(name, value) for name, value in (("receiver_elevation", elevation),
                                                 ("source_elevation", shot.source_elevation)) if value is not None]
    if heights:
        scalar = min((scaled(value, 2)[1] for _, value in heights), key=abs)
        decimals = round(math.log10(-scalar)) if scalar < 0 else 0
        header.update({name: scaled(value, decimals)[0] for name, value in heights})
        header["height_scalar"] = dump["height_scalar"] = scalar
    if x is not None and shot.source_x is not None and not geographic:
        header["offset"] = scaled(math.hypot(x - shot.source_x, y - shot.source_y), 0)[0]
    extension = dict(field_record_number=shot.field_record, additional_headers=1, header_name=SEGY_EXTENSION_1_NAME)
    if elevation is not None:
        extension["receiver_elevation"] = elevation
    if x is not None:
        extension.update(receiver_x=x, receiver_y=y)
    if not geographic:
        extension.update({name: value for name, value in (("source_x", shot.source_x), ("source_y", shot.source_y),
                                                           ("source_elevation", shot.source_elevation))
                          if value is not None})
    return header, extension, json.dumps(dump, separators=(",", ":"), allow_nan=False)[1:-1]


def piece_values(channel, shot, start_us, samples, dead):
    """(values of the SEG-Y trace header, of extension 1, the JSON text of the values of the header dump that
    a piece sets) of the piece of SHOT cut from CHANNEL, its first sample at START_US."""
    year, day, hour, minute, second, microsecond = utc_fields(start_us)
    shared_header, shared_extension, shared_json = geometry_values(channel.position, shot)
    code = DEAD if dead else channel.dump["trace_id_code"]
    header = {**channel.header, **shared_header, "trace_id_code": code, "num_samples": samples, "year_recorded": year,
              "day_of_year": day, "hour_of_day": hour, "minute_of_hour": minute, "second_of_minute": second}
    extension = dict(shared_extension, num_samples=samples, nanoseconds=microsecond * 1000,
                     sample_interval=float(channel.dump["sample_interval"]))
    # Whole numbers all: written as JSON by str().
    values = (f'{{"trace_id_code":{code},"num_samples":{samples},"samples":{samples},"year_recorded":{year},'
              f'"day_of_year":{day},'
              f'"hour_of_day":{hour},"minute_of_hour":{minute},"second_of_minute":{second},'
              f'"start_time_us":{start_us},"start_year":{year},"start_day":{day},"start_hour":{hour},'
              f'"start_minute":{minute},"start_second":{second},"start_microsecond":{microsecond},{shared_json}')
    return header, extension, values


# ---- Cutting ----

class Spool:
    """The pieces of one task, appended to two files: their SEG-Y traces (header, extension 1 when asked,
    big-endian samples) to PATH, their JSON lines to PATH.jsonl; PIECE rows in PATH.index say where."""

    def __init__(self, task, path, shots, extension_1):
        self.task, self.path, self.shots, self.extension_1 = task, path, shots, extension_1
        self.file = open(path, "wb", buffering=SPOOL_BUFFER)
        self.lines = open(path + JSON_SUFFIX, "wb", buffering=SPOOL_BUFFER)
        self.rows = []
        self.ends = [0, 0]  # of the files written, kept here: tell() of a buffered file is a system call

    def put(self, shot_index, channel, start_us, samples, padded, dead):
        header, extension, values = piece_values(channel, self.shots[shot_index], start_us, len(samples), dead)
        head = TRACE_HEADER.pack(**header)
        if self.extension_1:
            head += EXTENSION_1.pack(**extension)
        # The values of the piece, then those it keeps from its channel's trace.
        line = f"{values},{channel.constant_json},\"padded_samples\":{padded}}}\n".encode()
        trace = head + samples.astype(">f4", copy=False).tobytes()
        self.rows.append((self.task, shot_index, *channel.key, self.ends[0], len(trace), self.ends[1], len(line),
                          padded, dead))
        self.file.write(trace)
        self.lines.write(line)
        self.ends[0] += len(trace)
        self.ends[1] += len(line)

    def close(self):
        """Writes the PIECE rows, by shot, to PATH.index; returns how many there are."""
        self.file.close()
        self.lines.close()
        rows = np.array(self.rows, dtype=PIECE)
        rows[np.argsort(rows["shot"], kind="stable")].tofile(self.path + INDEX_SUFFIX)
        return len(rows)


class Channel:
    """One receiver channel in a task: the header values of its first trace (which its pieces take), its
    position, its open windows and the traces seen, for the grid of a dead trace."""

    def __init__(self, key, row, geometry):
        self.key = key
        self.dump = {name: json_value(row[name]) for name in HEADER_NAMES}
        self.constant_json = json.dumps({name: value for name, value in self.dump.items() if name not in PIECE_FIELDS},
                                        separators=(",", ":"), allow_nan=False)[1:-1]
        self.header = {name: scaled(self.dump[name], 0)[0] for name in ("receiver_line", "receiver_point")
                       if self.dump[name] is not None}
        self.header.update(field_trace_number=self.dump["field_trace_number"] or 0,
                           sample_interval=self.dump["sample_interval"])
        self.position = geometry.receiver(row)
        self.segments = []    # (start ns, interval ns) of each trace
        self.open = {}        # shot index -> [first sample ns, samples, filled mask]
        self.touched = set()  # shot indices of the windows opened


def first_at_or_after(start_ns, interval_ns, at_ns):
    """The first time of the grid of START_NS and INTERVAL_NS at or after AT_NS."""
    return start_ns + -((start_ns - at_ns) // interval_ns) * interval_ns


def cut_receiver(task, paths, window_starts, length_ns, shots, receivers, spool_path, extension_1):
    """Task TASK: reads PATHS (one receiver's inputs, in time order) once and spools the piece of every shot
    window of every channel found in them. Returns (the pieces spooled, {path: [messages]}, paths that
    failed)."""
    spool = Spool(task, spool_path, shots, extension_1)
    geometry = Geometry(receivers)
    starts = np.asarray(window_starts, dtype=np.int64)
    channels, messages, failed = {}, collections.defaultdict(list), []

    for path in paths:
        unclocked = too_many = other_interval = 0
        try:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always", varnock.SegdWarning)
                for trace in varnock.iter_traces(path, whole=True):
                    row = trace.header
                    if not clocked(row):
                        unclocked += 1
                        continue
                    if length_ns // (int(row["sample_interval"]) * 1000) > SEGY_SAMPLES:
                        too_many += 1
                        continue
                    key = channel_of(row)
                    channel = channels.get(key)
                    if channel is None:
                        channel = channels[key] = Channel(key, row, geometry)
                    elif int(row["sample_interval"]) != channel.dump["sample_interval"]:
                        other_interval += 1  # its samples would not fall on the gathers' places
                        continue
                    cut_trace(channel, row, trace.data, starts, length_ns, spool)
        except varnock.SegdError as error:
            messages[path].append(str(error))
            failed.append(path)
        messages[path] += [str(warning.message) for warning in caught]
        if unclocked:
            messages[path].append(f"{unclocked} trace{'s' if unclocked > 1 else ''} without a clock field "
                                  "left out (no time to place them by)")
        if other_interval:
            messages[path].append(f"{other_interval} trace{'s' if other_interval > 1 else ''} left out: a sample "
                                  "interval other than that of the channel's first trace")
        if too_many:
            messages[path].append(f"{too_many} trace{'s' if too_many > 1 else ''} left out: at their sample "
                                  f"interval a window holds more than the {SEGY_SAMPLES} samples of a SEG-Y trace")
    for channel in channels.values():
        for shot_index in sorted(channel.open):
            finish(spool, channel, shot_index)
        for shot_index in sorted(set(range(len(starts))) - channel.touched):
            start_ns, interval_ns = grid_near(channel.segments, int(starts[shot_index]))
            first = first_at_or_after(start_ns, interval_ns, int(starts[shot_index]))
            samples = np.zeros(length_ns // interval_ns, dtype=np.float32)
            spool.put(shot_index, channel, first // 1000, samples, len(samples), True)
    return spool.close(), dict(messages), failed


def grid_near(segments, at_ns):
    """(start, interval) of the trace whose grid a window starting at AT_NS takes when it has no recorded
    sample: the first trace after it, else the last one."""
    after = [segment for segment in segments if segment[0] >= at_ns]
    return min(after) if after else max(segments)


def finish(spool, channel, shot_index):
    """Spools the open window of SHOT_INDEX of CHANNEL."""
    first, samples, mask = channel.open.pop(shot_index)
    filled = int(np.count_nonzero(mask))
    spool.put(shot_index, channel, first // 1000, samples, len(samples) - filled, not filled)


def cut_trace(channel, row, data, starts, length_ns, spool):
    """Puts the samples of one trace of CHANNEL into every window they reach; windows that the channel's
    later traces cannot reach any more are finished. A window that the trace holds whole is spooled
    from the trace's samples as they are."""
    interval_ns = int(row["sample_interval"]) * 1000
    start_ns = int(row["start_time_us"]) * 1000
    end_ns = start_ns + len(data) * interval_ns
    channel.segments.append((start_ns, interval_ns))
    half = interval_ns // 2
    # Windows ending before this trace (less half an interval) get nothing more from this channel.
    for shot_index in [k for k, (first, samples, _) in channel.open.items()
                       if first + len(samples) * interval_ns <= start_ns - half]:
        finish(spool, channel, shot_index)
    count = length_ns // interval_ns
    low = int(np.searchsorted(starts, start_ns - half - length_ns, side="right"))
    high = int(np.searchsorted(starts, end_ns - half, side="left"))
    for shot_index in range(low, high):
        window = channel.open.get(shot_index)
        if window is None:
            channel.touched.add(shot_index)
            first = first_at_or_after(start_ns, interval_ns, int(starts[shot_index]))
            skip = (first - start_ns) // interval_ns
            if 0 <= skip and skip + count <= len(data):
                spool.put(shot_index, channel, first // 1000, data[skip:skip + count], 0, False)
                continue
            window = channel.open[shot_index] = [first, np.zeros(count, dtype=np.float32),
                                                 np.zeros(count, dtype=bool)]
        first, samples, mask = window
        # The output place of the trace's first sample, to the nearest.
        place = (start_ns - first + half) // interval_ns
        begin, end = max(0, -place), min(len(data), len(samples) - place)
        if begin < end:
            samples[place + begin:place + end] = data[begin:end]
            mask[place + begin:place + end] = True
        if first + len(samples) * interval_ns <= end_ns:
            finish(spool, channel, shot_index)


# ---- Writing a shot ----

def write_shots(batch, spools, extension_1, state, mode):
    """A task of the reduce: the shots of BATCH (consecutive indices), each (index, shot, SEG-Y and dump paths,
    textual header lines), their pieces found in the SPOOLS' rows; [(index, (traces, padded, dead, bytes)) or
    (index, why it failed)]."""
    first, last = batch[0][0], batch[-1][0]
    spools = Spools(spools)
    try:
        pieces = spools.rows(first, last)
        bounds = np.searchsorted(pieces["shot"], np.arange(first, last + 2))
        return [(index, write_gather(pieces[bounds[index - first]:bounds[index - first + 1]], spools, shot,
                                     segy_path, json_path, extension_1, text, state, mode))
                for index, shot, segy_path, json_path, text in batch]
    finally:
        spools.close()


def write_gather(pieces, spools, shot, segy_path, json_path, extension_1, text, state, mode):
    """Writes a shot's gather and dump under temporary names in STATE (files of MODE) and renames them when
    whole; write_shot's counts, or why it failed."""
    temporaries = []
    try:
        for _ in range(2):
            descriptor, temporary = tempfile.mkstemp(prefix="part-", dir=state)
            temporaries.append(temporary)
            os.fchmod(descriptor, mode)
            os.close(descriptor)
        result = write_shot(pieces, spools, shot, *temporaries, extension_1, text)
        os.replace(temporaries[1], json_path)
        os.replace(temporaries[0], segy_path)  # last: a gather under its name has its dump beside it
        return result
    except OSError as error:
        return f"{error.filename}: {error.strerror}"
    finally:
        for temporary in temporaries:
            if os.path.exists(temporary):
                os.unlink(temporary)


class Spools:
    """The spools of the map as a task of the reduce reads them: each file opened once."""

    def __init__(self, paths):
        self.paths, self.descriptors = paths, {}

    def rows(self, first, last):
        """The PIECE rows of the shots FIRST to LAST, by shot."""
        found = []
        for path in self.paths:
            if os.path.getsize(path + INDEX_SUFFIX):
                rows = np.memmap(path + INDEX_SUFFIX, dtype=PIECE, mode="r")
                found.append(np.array(rows[np.searchsorted(rows["shot"], first):
                                           np.searchsorted(rows["shot"], last + 1)]))
        pieces = np.concatenate(found) if found else np.zeros(0, dtype=PIECE)
        return pieces[np.argsort(pieces["shot"], kind="stable")]

    def descriptor(self, path):
        if path not in self.descriptors:
            self.descriptors[path] = os.open(path, os.O_RDONLY)
        return self.descriptors[path]

    def close(self):
        for descriptor in self.descriptors.values():
            os.close(descriptor)


def write_shot(pieces, spools, shot, temporary_segy, temporary_json, extension_1, text):
    """Writes the PIECE rows of one shot (in gather order) from SPOOLS (the map's, by task) into the
    temporary files; returns (traces, padded traces, dead traces, SEG-Y bytes). The traces are read into one
    buffer a few thousand at a time, numbered there all at once, and written with one call; the file header
    is written last, from what the traces say."""
    pieces = pieces[np.lexsort((pieces["component"], pieces["channel_set"], pieces["point"], pieces["line"]))]
    head_bytes = TRACE_HEADER.size + (EXTENSION_1.size if extension_1 else 0)
    counts = (pieces["segy_bytes"] - head_bytes) // 4
    binary = dict(traces_per_ensemble=min(len(pieces), 32767), ensemble_fold=1, trace_sorting=1, time_basis=CLOCK,
                  fixed_length=int(len(set(counts.tolist())) == 1), additional_headers=int(extension_1))
    with open(temporary_segy, "wb") as gather, open(temporary_json, "wb") as dump:
        gather.seek(SEGY_FILE_HEADER_BYTES)
        for first in range(0, len(pieces), WRITE_BATCH):
            batch = pieces[first:first + WRITE_BATCH]
            places = np.concatenate(([0], np.cumsum(batch["segy_bytes"], dtype=np.int64)))
            buffer = np.empty(int(places[-1]), dtype=np.uint8)
            view = memoryview(buffer)
            lines = []
            for piece, place in zip(batch.tolist(), places.tolist()):
                fields = dict(zip(PIECE.names, piece))
                path = spools.paths[fields["task"]]
                os.preadv(spools.descriptor(path), [view[place:place + fields["segy_bytes"]]], fields["offset"])
                lines.append(os.pread(spools.descriptor(path + JSON_SUFFIX), fields["json_bytes"],
                                      fields["json_offset"]))
            sequences = np.arange(first + 1, first + len(batch) + 1)
            number_traces(buffer, places[:-1], sequences, shot.field_record, extension_1)
            if first == 0 and len(batch):
                interval = int.from_bytes(buffer[116:118].tobytes(), "big", signed=True)
                binary.update(sample_interval=interval, field_sample_interval=interval, num_samples=int(counts[0]))
            if np.any((buffer[places[:-1] + 88] == 0) & (buffer[places[:-1] + 89] == 1)):
                binary["measurement_system"] = 1  # metres
            gather.write(view)
            dump.write(b"".join(b'{"kind":"trace","sequence":%d,%s' % (sequence, line[1:])
                                for sequence, line in zip(sequences.tolist(), lines)))
        gather.seek(0)
        gather.write(segy_file_header(text, **binary))
    return (len(pieces), int(np.count_nonzero((pieces["padded"] > 0) & ~pieces["dead"])),
            int(np.count_nonzero(pieces["dead"])), os.path.getsize(temporary_segy))


def remove_spool(path):
    """Removes a task's spool files."""
    for name in (path, path + JSON_SUFFIX, path + INDEX_SUFFIX):
        os.unlink(name)


NUMBER_PLACES = {field.name: field.first_byte - 1 for field in SEGY_TRACE_FIELDS}
EXTENSION_NUMBER_PLACES = {field.name: TRACE_HEADER.size + field.first_byte - 1 for field in SEGY_EXTENSION_1_FIELDS}


def number_traces(buffer, places, sequences, ensemble, extension_1):
    """Writes SEG-Y's numbering of the traces of a gather that start at PLACES of BUFFER into their headers (and
    extensions 1): the SEQUENCES in the file and the gather, the ENSEMBLE number."""
    ensembles = np.full(len(sequences), ensemble)
    for name, values in (("sequence_in_line", sequences), ("sequence_in_file", sequences),
                         ("ensemble_number", ensembles), ("ensemble_trace_number", sequences)):
        put_big_endian(buffer, places + NUMBER_PLACES[name], values, ">i4")
        if extension_1 and name in EXTENSION_NUMBER_PLACES:
            put_big_endian(buffer, places + EXTENSION_NUMBER_PLACES[name], values, ">i8")


def put_big_endian(buffer, places, values, code):
    width = np.dtype(code).itemsize
    buffer[places[:, None] + np.arange(width)] = values.astype(code).view(np.uint8).reshape(-1, width)
