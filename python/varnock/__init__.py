"""SEG-D field data into NumPy arrays and ObsPy streams, read by varnock's own decoders.

    import varnock
    for shot in varnock.read("line12.segd"):
        print(shot.header["field_record"], shot.data.shape)

read() returns the shots of an input; iter_traces() gives the same traces one at a time, for inputs larger
than memory; to_obspy() makes an ObsPy Stream of them; to_xarray() an xarray Dataset,
open_survey() one Dataset over many files with its samples read lazily by Dask, to_zarr() a Zarr store (xarray,
Dask and Zarr are optional: see arrays.py). The converter's messages are warnings of the class
SegdWarning (a text repeated within one read is issued once); a read that the converter ends raises
SegdError with its message.
"""

import collections
import datetime
import os
import warnings

import numpy as np

from . import _varnock

__all__ = ["read", "iter_traces", "to_obspy", "to_xarray", "open_survey", "to_zarr", "read_sps", "Shot", "Trace",
           "SegdError", "SegdWarning", "HEADER_DTYPE", "GEOMETRY_HEADER_DTYPE"]

# One row of a shot's headers: every field of varnock's trace record (native byte order), start_time_us
# (the trace's first sample, microseconds since 1970), samples (the trace's true sample count, int64: the
# record's 16-bit num_samples holds at most 65535) and every trace attribute by name, as float64 (NaN
# where the trace's headers do not set it).
HEADER_DTYPE = _varnock.header_dtype()
# The same for a read with sps=: the attributes of the merge too, and "geometry", where the trace's receiver
# came from (b"sps", b"recorder" or b"none").
GEOMETRY_HEADER_DTYPE = _varnock.header_dtype(geometry=True)

_LAST_SHOT = 2**31 - 1


class SegdError(Exception):
    """A read that the converter ended, with its message. `shots` holds what read() had read before it: the
    shots before, and the traces of the shot it ended in that came before."""

    def __init__(self, message, shots=()):
        super().__init__(message)
        self.shots = list(shots)


class SegdWarning(UserWarning):
    """A message of the converter about its input."""


class Shot(collections.namedtuple("Shot", "header data headers")):
    """A shot: `header` the values of its general header (a dict), `data` its traces (a 2-D float32 array,
    traces x samples, when every trace has one length, else a list of 1-D arrays) and `headers` one row of
    HEADER_DTYPE per trace: the fields of the trace record, the trace's start time and its attributes."""

    __slots__ = ()


class Trace(collections.namedtuple("Trace", "shot header data")):
    """A trace: `shot` the general header values of its shot (one dict for all traces of a shot), `header`
    its row of HEADER_DTYPE and `data` its samples (1-D float32)."""

    __slots__ = ()


def _sps_paths(sps):
    """The SPS files of an sps= argument: a path, or a sequence of paths."""
    if sps is None:
        return []
    if isinstance(sps, (str, bytes, os.PathLike)):
        sps = [sps]
    return [os.fsdecode(path) for path in sps]


def _arguments(source, aux, gain, ptmin, ptmax, ns, mode, whole, sps=None, sps_tolerance=10):
    """The arguments of the compiled reads, checked."""
    if not sps_tolerance >= 0:
        raise ValueError(f"sps_tolerance={sps_tolerance} must not be negative")
    geometry = (_sps_paths(sps), float(sps_tolerance))
    if mode not in ("stream", "block"):
        raise ValueError(f"mode must be 'stream' or 'block', not {mode!r}")
    if ns < 0:
        raise ValueError(f"ns={ns} must not be negative")
    last = _LAST_SHOT if ptmax is None else min(int(ptmax), _LAST_SHOT)
    first = max(min(int(ptmin), _LAST_SHOT), -_LAST_SHOT)
    if isinstance(source, (str, bytes, os.PathLike)):
        path = os.fsdecode(source)
        if path == "-":
            path = "./-"  # a file of that name: standard input is read as a file object
        return (path, None, path, bool(aux), bool(gain), first, last, int(ns), mode == "block",
                bool(whole)) + geometry
    if not (hasattr(source, "readinto") or hasattr(source, "read")):
        raise TypeError(f"source must be a path or a binary file object, not {type(source).__name__}")
    name = str(getattr(source, "name", "<file object>"))
    return (None, source, name, bool(aux), bool(gain), first, last, int(ns), mode == "block",
            bool(whole)) + geometry


def _warn(messages, stacklevel):
    for text in messages:
        warnings.warn(text, SegdWarning, stacklevel=stacklevel + 1)


def _with_datetime(values):
    """The shot's values with its time (UTC) as a datetime, None when the header's date is no date."""
    try:
        values["datetime"] = datetime.datetime(
            values["year"], 1, 1, values["hour"], values["minute"], values["second"],
            tzinfo=datetime.timezone.utc) + datetime.timedelta(days=values["day_of_year"] - 1)
    except (ValueError, OverflowError):
        values["datetime"] = None
    return values


def _shot(values, samples, headers):
    counts = headers["samples"]
    if len(counts) and (counts == counts[0]).all():
        data = samples.reshape(len(counts), int(counts[0]))
    else:
        data = np.split(samples, np.cumsum(counts, dtype=np.int64)[:-1]) if len(counts) else []
    return Shot(_with_datetime(values), data, headers)


def read(source, *, aux=False, gain=False, ptmin=1, ptmax=None, ns=0, mode="stream", whole=False, sps=None,
         sps_tolerance=10):
    """The shots of a SEG-D input, as varnock converts them.

    source: a path, or a binary file object (read through its readinto or read method; in block mode each
    call must return one tape block, as an unbuffered file of a tape device does: open(path, "rb",
    buffering=0)). aux: auxiliary traces too. gain: the descale multiplier applied. ptmin, ptmax: the first
    and last shot to keep, counted from 1 in the input. ns: the sample count of every trace, overriding the
    headers' (stream mode). mode: "stream" for a file or pipe, "block" for a tape device (one block per
    read). whole: every trace with all its samples; without it a trace longer than a trace record holds
    (65,535 samples) is cut to that with a warning, as the program cuts it. The header row's num_samples
    holds at most 65,535 either way; its samples field, as the length of the trace's data, is the true count.
    sps: SPS files (a path or a list of them) whose geometry is merged into every trace, as the program's
    sps= merges it; the headers are then rows of GEOMETRY_HEADER_DTYPE. sps_tolerance: metres between a
    recorder position and its SPS station beyond which the difference is warned of.

    Returns a list of Shot. Raises SegdError when the converter ends the read; the messages before it have
    been issued as warnings then.
    """
    shots, messages, failure = _varnock.read(
        *_arguments(source, aux, gain, ptmin, ptmax, ns, mode, whole, sps, sps_tolerance))
    _warn(messages, stacklevel=2)
    result = [_shot(*shot) for shot in shots]
    if failure is not None:
        raise SegdError(failure, result)
    return result


def iter_traces(source, *, aux=False, gain=False, ptmin=1, ptmax=None, ns=0, mode="stream", whole=False, sps=None,
                sps_tolerance=10):
    """The traces of read(source, ...) one at a time, as Trace: the memory held is that of a trace or two,
    whatever the size of the input. Warnings come before the trace they concern."""
    stream = _varnock.TraceStream(
        *_arguments(source, aux, gain, ptmin, ptmax, ns, mode, whole, sps, sps_tolerance))
    dtype = GEOMETRY_HEADER_DTYPE if _sps_paths(sps) else HEADER_DTYPE
    try:
        while True:
            values, header_bytes, samples, messages, failure = stream.next()
            _warn(messages, stacklevel=2)
            if values is None:
                if failure is not None:
                    raise SegdError(failure)
                return
            if "datetime" not in values:
                _with_datetime(values)
            header = np.frombuffer(header_bytes, dtype=dtype)[0]
            yield Trace(values, header, samples)
    finally:
        stream.close()


def _band_code(sampling_rate):
    """The SEED band code of a short-period sensor at this rate."""
    for lowest, code in ((1000, "G"), (250, "D"), (80, "E"), (10, "S"), (1, "M")):
        if sampling_rate >= lowest:
            return code
    return "L"


def _code(value):
    """An attribute as a station code: a whole number without its fraction, "" when not set."""
    if value != value:  # NaN: not set
        return ""
    return str(int(value)) if float(value).is_integer() else str(value)


def to_obspy(source, **options):
    """An ObsPy Stream of the traces of read(source, **options), one Trace per SEG-D trace.

    starttime: the trace's own start time (start_time_us: the recorder's clock where its layout has one,
    else the shot's time of general header block 1); sampling_rate from the sample interval. Codes, as
    ObsPy's reader of Fairfield files gives them: network the receiver line, station the receiver point,
    location the receiver point index (each "" when the trace's headers do not set it), channel the SEED
    band code of the rate (G from 1000 Hz, D from 250, E from 80, S from 10, M from 1, else L), "P" and the
    sensor type of trace header extension 1 (2 vertical, 3 inline, 4 crossline; "0" when not set). Every
    field of the trace's header row and the shot's general header values (as "shot") are under stats.segd.
    """
    try:
        from obspy import Stream, Trace as ObspyTrace, UTCDateTime
    except ImportError as error:
        raise ImportError(
            "varnock.to_obspy needs ObsPy, which is not installed: install it with "
            "'python3 -m pip install obspy', or put an ObsPy source tree on sys.path") from error
    traces = []
    for trace in iter_traces(source, **options):
        header = trace.header
        interval_us = int(header["sample_interval"])
        rate = 1e6 / interval_us if interval_us > 0 else 1.0
        segd = {name: header[name].item() for name in header.dtype.names}
        segd["shot"] = dict(trace.shot)
        sensor = _code(header["sensor_type"]) or "0"
        stats = {
            "network": _code(header["receiver_line"]),
            "station": _code(header["receiver_point"]),
            "location": _code(header["receiver_index"]),
            "channel": f"{_band_code(rate)}P{sensor}",
            "starttime": UTCDateTime(ns=int(header["start_time_us"]) * 1000),
            "sampling_rate": rate,
            "segd": segd,
        }
        traces.append(ObspyTrace(data=trace.data, header=stats))
    return Stream(traces=traces)


def read_sps(paths):
    """The records of SPS files (revision 2.1 or 1.0, each told by its H00 card or its columns), for checking
    them: a dict of three tables, "R" (receivers), "S" (sources) and "X" (relations), each a pandas DataFrame
    when pandas is installed, else a NumPy structured array; blank fields are NaN, "file" indexes "files"
    (the paths with their revisions) and "card" is the line of the file. Raises SegdError with the message of
    a card that is refused."""
    receivers, sources, relations, files, messages, failure = _varnock.read_sps(_sps_paths(paths))
    _warn(messages, stacklevel=2)
    if failure is not None:
        raise SegdError(failure)
    try:
        import pandas
    except ImportError:
        pandas = None

    def table(columns):
        if pandas is not None:
            return pandas.DataFrame(columns)
        arrays = [np.asarray(values, dtype=np.str_ if name == "code" else None) for name, values in
                  columns.items()]
        return np.rec.fromarrays(arrays, names=list(columns)).view(np.ndarray)

    return {"R": table(receivers), "S": table(sources), "X": table(relations), "files": files}


from .arrays import open_survey, to_xarray  # noqa: E402  (they build on the reads above)
from .zarr_store import to_zarr  # noqa: E402
