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

import datetime
import itertools
import operator
import os
import typing
import warnings

import numpy as np

from . import _varnock

__all__ = ["read", "iter_traces", "to_obspy", "to_xarray", "open_survey", "to_zarr", "read_sps", "Shot", "Trace",
           "SegdError", "SegdWarning", "HEADER_DTYPE", "GEOMETRY_HEADER_DTYPE", "__version__"]

__version__: str = _varnock.__version__


class _Readable(typing.Protocol):
    def read(self, size: int, /) -> bytes: ...


class _ReadableInto(typing.Protocol):
    def readinto(self, buffer: memoryview, /) -> int: ...


# What a read takes: a path as open() takes it, or a binary file object.
Source = typing.Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", _ReadableInto, _Readable]

# One row of a shot's headers: every field of varnock's trace record (native byte order), start_time_us
# (the trace's first sample, microseconds since 1970), samples (the trace's true sample count, int64: the
# record's 16-bit num_samples holds at most 65535) and every trace attribute by name, as float64 (NaN
# where the trace's headers do not set it).
HEADER_DTYPE: np.dtype = _varnock.header_dtype()
# The same for a read with sps=: the attributes of the merge too, and "geometry", where the trace's receiver
# came from (b"sps", b"recorder" or b"none").
GEOMETRY_HEADER_DTYPE: np.dtype = _varnock.header_dtype(geometry=True)

_LAST_SHOT = 2**31 - 1
_LONGEST_PATH = 4096  # PATH_MAX, with its NUL


class SegdError(Exception):
    """A read that the converter ended, with its message. `shots` holds what read() had read before it: the
    shots before, and the traces of the shot it ended in that came before."""

    def __init__(self, message: str, shots: "typing.Iterable[Shot]" = ()) -> None:
        super().__init__(message)
        self.shots = list(shots)


class SegdWarning(UserWarning):
    """A message of the converter about its input."""


class Shot(typing.NamedTuple):
    """A shot: `header` the values of its general header (a dict), `data` its traces (a 2-D float32 array,
    traces x samples, when every trace has one length, else a list of 1-D arrays; None from a read without
    samples) and `headers` one row of HEADER_DTYPE per trace: the fields of the trace record, the trace's
    start time and its attributes."""

    header: dict[str, typing.Any]
    data: typing.Union[np.ndarray, list[np.ndarray], None]
    headers: typing.Optional[np.ndarray]


class Trace(typing.NamedTuple):
    """A trace: `shot` the general header values of its shot (one dict for all traces of a shot), `header`
    its row of HEADER_DTYPE and `data` its samples (1-D float32)."""

    shot: dict[str, typing.Any]
    header: typing.Optional[np.void]
    data: np.ndarray


def _flag(name, value):
    """A yes-or-no argument: a bool (NumPy's too), or 0 or 1 as the program's words take it."""
    if isinstance(value, (bool, np.bool_)) or (type(value) is int and value in (0, 1)):
        return bool(value)
    raise TypeError(f"{name} must be True or False, not {type(value).__name__}")


def _whole_number(name, value, lowest, highest=_LAST_SHOT):
    """An int argument from lowest to highest."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an int, not bool")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an int, not {type(value).__name__}") from None
    if not lowest <= number <= highest:
        raise ValueError(f"{name}={number} must be from {lowest} to {highest}")
    return number


def _path(source):
    """The bytes of a path as open() takes it (str, also surrogate-escaped, bytes or os.PathLike)."""
    path = os.fsencode(source)
    if len(path) > _LONGEST_PATH:
        raise ValueError(f"source is a name of {len(path)} bytes, longer than any path: the bytes of an input "
                         "are read as a file object, io.BytesIO(data)")
    if b"\0" in path:
        raise ValueError("source: embedded null byte")
    return b"./-" if path == b"-" else path  # a file of that name: standard input is read as a file object


class _OpenError(SegdError):
    """A path that cannot be opened: a SegdError that is also the OSError of its errno (OSError's fields)."""

    def __init__(self, *args):
        OSError.__init__(self, *args)
        self.shots = []


_OPEN_ERRORS = {}


def _open(path, source):
    """A descriptor of the input at path; the error of a failed open both SegdError and its OSError."""
    try:
        return _varnock.open_input(path)
    except OSError as error:
        kind = type(error)
        if kind not in _OPEN_ERRORS:
            _OPEN_ERRORS[kind] = type(f"Segd{kind.__name__}", (_OpenError, kind), {"__module__": __name__})
        raise _OPEN_ERRORS[kind](error.errno, error.strerror, os.fspath(source)) from None


def _sps_paths(sps):
    """The SPS files of an sps= argument: a path, or a sequence of paths."""
    if sps is None:
        return []
    if isinstance(sps, (str, bytes, os.PathLike)):
        sps = [sps]
    return [os.fsdecode(path) for path in sps]


def _arguments(source, aux, gain, ptmin, ptmax, ns, mode, whole, headers, qc, sps=None, sps_tolerance=10):
    """The arguments of the compiled reads, checked, a path opened last."""
    if not sps_tolerance >= 0:
        raise ValueError(f"sps_tolerance={sps_tolerance} must not be negative")
    if not isinstance(mode, str):
        raise TypeError(f"mode must be 'stream' or 'block', not {type(mode).__name__}")
    if mode not in ("stream", "block"):
        raise ValueError(f"mode must be 'stream' or 'block', not {mode!r}")
    options = (_flag("aux", aux), _flag("gain", gain), _whole_number("ptmin", ptmin, 1),
               _LAST_SHOT if ptmax is None else _whole_number("ptmax", ptmax, 0),
               _whole_number("ns", ns, 0), mode == "block", _flag("whole", whole), _flag("headers", headers),
               _flag("qc", qc), _sps_paths(sps), float(sps_tolerance))
    if options[3] < options[2]:
        raise ValueError(f"ptmax={options[3]} must not be less than ptmin={options[2]}")
    if isinstance(source, (str, bytes, os.PathLike)):
        path = _path(source)
        return (_open(path, source), None, path, *options)
    if not (hasattr(source, "readinto") or hasattr(source, "read")):
        raise TypeError(f"source must be a path or a binary file object, not {type(source).__name__}")
    name = getattr(source, "name", "<file object>")
    name = os.fsencode(name if isinstance(name, (str, bytes, os.PathLike)) else str(name))
    return (-1, source, name, *options)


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


def _shot(values, samples, counts, headers):
    if samples is None:
        data = None
    elif len(counts) and (counts == counts[0]).all():
        data = samples.reshape(len(counts), int(counts[0]))
    else:
        data = np.split(samples, np.cumsum(counts, dtype=np.int64)[:-1]) if len(counts) else []
    return Shot(_with_datetime(values), data, headers)


def read(source: Source, *, aux: bool = False, gain: bool = False, ptmin: int = 1, ptmax: typing.Optional[int] = None,
         ns: int = 0, mode: typing.Literal["stream", "block"] = "stream", whole: bool = False,
         headers: bool = True, qc: bool = False, sps: typing.Any = None, sps_tolerance: float = 10,
         samples: bool = True) -> list[Shot]:
    """The shots of a SEG-D input, as varnock converts them.

    source: a path, or a binary file object (read through its readinto or read method; in block mode each
    call must return one tape block, as an unbuffered file of a tape device does: open(path, "rb",
    buffering=0)). aux: auxiliary traces too. gain: the descale multiplier applied. ptmin, ptmax: the first
    and last shot to keep, counted from 1 in the input. ns: the sample count of every trace, overriding the
    headers' (stream mode). mode: "stream" for a file or pipe, "block" for a tape device (one block per
    read). whole: every trace with all its samples; without it a trace longer than a trace record holds
    (65,535 samples) is cut to that with a warning, as the program cuts it. The header row's num_samples
    holds at most 65,535 either way; its samples field, as the length of the trace's data, is the true count.
    headers: False leaves the header rows out (Shot.headers None), for a caller who wants the samples only.
    qc: every header row with the statistics of its trace's samples (rms, peak, mean, nonfinite, dead,
    clipped, cut, as the program's qc=1 gives them); NaN without it. sps: SPS files (a path or a list of
    them) whose geometry is merged into every trace, as the program's sps= merges it; the headers are then
    rows of GEOMETRY_HEADER_DTYPE. sps_tolerance: metres between a recorder position and its SPS station
    beyond which the difference is warned of. samples: False leaves the samples out (Shot.data None): the
    header rows alone, as they are with the samples, in the memory of the rows only.

    Returns a list of Shot. Raises SegdError when the converter ends the read; the messages before it have
    been issued as warnings then.
    """
    keeps_samples = _flag("samples", samples)  # checked before a path is opened
    shots, messages, failure = _varnock.read(
        *_arguments(source, aux, gain, ptmin, ptmax, ns, mode, whole, headers, qc, sps, sps_tolerance),
        samples=keeps_samples)
    _warn(messages, stacklevel=2)
    result = [_shot(*shot) for shot in shots]
    if failure is not None:
        raise SegdError(failure, result)
    return result


def iter_traces(source: Source, *, aux: bool = False, gain: bool = False, ptmin: int = 1,
                ptmax: typing.Optional[int] = None, ns: int = 0, mode: typing.Literal["stream", "block"] = "stream",
                whole: bool = False, headers: bool = True, qc: bool = False, sps: typing.Any = None,
                sps_tolerance: float = 10) -> typing.Generator[Trace, None, None]:
    """The traces of read(source, ...) one at a time, as Trace: the memory held is bounded (the reading
    thread is at most 16 MiB of samples ahead), whatever the size of the input. Warnings come before the
    trace they concern. The arguments are checked and a path opened at the call; the reading begins then, on
    a thread of its own. headers=False gives each Trace a header of None."""
    return _traces(_varnock.TraceStream(
        *_arguments(source, aux, gain, ptmin, ptmax, ns, mode, whole, headers, qc, sps, sps_tolerance)))


_new_trace = tuple.__new__  # Trace(...) without the Python frame of its __new__: one is made for every trace


def _traces(stream):
    try:
        while True:
            batch, headers, after, ended, failure = stream.next()
            rows = headers if headers is not None else itertools.repeat(None)
            for (values, samples, messages), header in zip(batch, rows):
                if messages:
                    _warn(messages, stacklevel=2)
                if "datetime" not in values:
                    _with_datetime(values)
                yield _new_trace(Trace, (values, header, samples))
            _warn(after, stacklevel=2)
            if ended:
                if failure is not None:
                    raise SegdError(failure)
                return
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


def to_obspy(source: Source, **options: typing.Any) -> typing.Any:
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


def read_sps(paths: typing.Any) -> dict:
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
