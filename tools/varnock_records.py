"""varnock_records: the trace records and SEG-Y files that varnock writes, read front to back.

A trace record is a 240-byte header with its fields at their SEG-Y byte positions, then its samples as 4-byte
floats, all in the byte order of the machine that wrote it. A SEG-Y file as varnock writes it (segy=1) is 3200
bytes of EBCDIC text, a 400-byte binary header and possibly extended textual headers, then traces whose header
has the same fields, all big-endian. This module is installed beside varnock-look and varnock-survey, which
import it from there.

FIELDS is the one table of the header fields: a field added to it is read and written everywhere with no other
change.
"""
import collections
import datetime
import os
import stat
import struct
import sys

def find_package():
    """Puts varnock's Python package on the path of a tool that does not find it installed: the build tree's
    (build/python, beside the tools' copies in build/, or the checkout's build/ beside tools/). Returns
    whether a package is there to import, installed or built."""
    here = os.path.dirname(os.path.realpath(__file__))
    for built in (os.path.join(here, "python"), os.path.join(here, os.pardir, "build", "python")):
        if os.path.isfile(os.path.join(built, "varnock", "__init__.py")):
            sys.path.insert(1, os.path.normpath(built))
            break
    return any(os.path.isfile(os.path.join(folder, "varnock", "__init__.py")) for folder in sys.path)


HEADER_BYTES = 240
Field = collections.namedtuple("Field", "name first_byte code")  # code: the struct format letter of the field
# In byte order, named as the members of varnock's own record; first bytes count from 1 as in the SEG-Y
# standard.
FIELDS = (
    Field("field_record_number", 9, "i"),
    Field("field_trace_number", 13, "i"),
    Field("trace_id_code", 29, "h"),
    Field("delay_time", 109, "h"),        # milliseconds
    Field("num_samples", 115, "H"),
    Field("sample_interval", 117, "h"),   # microseconds
    Field("year_recorded", 157, "h"),
    Field("day_of_year", 159, "h"),
    Field("hour_of_day", 161, "h"),
    Field("minute_of_hour", 163, "h"),
    Field("second_of_minute", 165, "h"),
)
Header = collections.namedtuple("Header", [field.name for field in FIELDS])
# trace_id_code of a seismic trace: 1, or the code of its component (11 pressure, 12 vertical, 13 cross-line,
# 14 in-line) that the trace attributes put there; the other codes are auxiliary traces.
SEISMIC = frozenset({1, 11, 12, 13, 14})
STRUCT_ORDER = {"little": "<", "big": ">"}


def _layout(fields, size=HEADER_BYTES):
    """The struct format of a header of SIZE bytes: the fields in the order of their bytes (counted from 1
    at the header's start), the bytes between them padding."""
    layout, at = [], 1
    for field in fields:
        if field.first_byte < at:
            raise ValueError(f"field {field.name} is not after the one before it")
        layout.append(f"{field.first_byte - at}x{field.code}")
        at = field.first_byte + struct.calcsize("=" + field.code)
    if at > size + 1:
        raise ValueError("the fields go beyond the header")
    return "".join(layout) + f"{size + 1 - at}x"


class HeaderStruct(struct.Struct):
    """A whole header in one byte order ("<", ">" or "="), its values the fields of FIELDS (or of another
    table of fields, of a header of SIZE bytes)."""

    def __init__(self, order, fields=FIELDS, size=HEADER_BYTES):
        super().__init__(order + _layout(fields, size))
        self.record = Header if fields is FIELDS else collections.namedtuple("Fields", [f.name for f in fields])
        self.names = frozenset(self.record._fields)

    def unpack_from(self, buffer, offset=0):
        return self.record._make(super().unpack_from(buffer, offset))

    def pack(self, **values):
        """A whole header with VALUES by field name; fields not given are 0, like every byte of no field."""
        if not values.keys() <= self.names:
            raise TypeError(f"no field {', '.join(sorted(values.keys() - self.names))}")
        return super().pack(*[values.get(name, 0) for name in self.record._fields])


def time_fields(header):
    """(year, day of the year, hour, minute, second) of bytes 157-166: in that order they sort as times do."""
    return (header.year_recorded, header.day_of_year, header.hour_of_day, header.minute_of_hour,
            header.second_of_minute)


def time_text(fields):
    """The time of time_fields as "2021-05-08 20:06:00"; values that are no date or time (day 0, hour 25)
    as they are, "2021 day 0 25:00:00"; "" where they are all 0, no time at all."""
    if not any(fields):
        return ""
    year, day, hour, minute, second = fields
    clock = f"{hour:02d}:{minute:02d}:{second:02d}"
    try:
        date = datetime.date(year, 1, 1) + datetime.timedelta(days=day - 1)
        datetime.time(hour, minute, second)
        if date.year == year and day >= 1:
            return f"{date.isoformat()} {clock}"
    except (ValueError, OverflowError):
        pass
    return f"{year} day {day} {clock}"


# ---- SEG-Y file headers ----

SEGY_TEXT_BYTES = 3200
SEGY_FILE_HEADER_BYTES = 3600
SEGY_TEXT_START = b"\xc3\x40\xf1"  # "C 1" in EBCDIC
SEGY_FORMAT_IEEE = 5               # bytes 3225-3226
SEGY_REVISION_2 = 0x0200           # bytes 3501-3502
SEGY_BIG_ENDIAN = 0x01020304       # bytes 3297-3300, the integer 0x01020304 as written


# The fields of a SEG-Y trace header that a writer of SEG-Y fills: those of FIELDS, SEG-Y's numbering, and the
# attributes at the places of varnock's default map (positions and heights scaled by their scalars, source
# point 197-200 by its own).
SEGY_TRACE_FIELDS = tuple(sorted(FIELDS + (
    Field("sequence_in_line", 1, "i"),
    Field("sequence_in_file", 5, "i"),
    Field("energy_source_point", 17, "i"),  # the source point, rounded
    Field("ensemble_number", 21, "i"),
    Field("ensemble_trace_number", 25, "i"),
    Field("offset", 37, "i"),
    Field("receiver_elevation", 41, "i"),
    Field("source_elevation", 45, "i"),
    Field("height_scalar", 69, "h"),
    Field("coordinate_scalar", 71, "h"),
    Field("source_x", 73, "i"),
    Field("source_y", 77, "i"),
    Field("receiver_x", 81, "i"),
    Field("receiver_y", 85, "i"),
    Field("coordinate_units", 89, "h"),
    Field("time_basis", 167, "h"),
    Field("receiver_line", 189, "i"),
    Field("receiver_point", 193, "i"),
    Field("source_point", 197, "i"),
    Field("source_point_scalar", 201, "h"),
), key=lambda field: field.first_byte))
# SEG-Y rev 2.0 trace header extension 1, as varnock writes it with segy_ext=1.
SEGY_EXTENSION_1_FIELDS = (
    Field("sequence_in_line", 1, "q"),
    Field("sequence_in_file", 9, "q"),
    Field("field_record_number", 17, "q"),
    Field("ensemble_number", 25, "q"),
    Field("receiver_elevation", 33, "d"),
    Field("source_elevation", 49, "d"),
    Field("source_x", 97, "d"),
    Field("source_y", 105, "d"),
    Field("receiver_x", 113, "d"),
    Field("receiver_y", 121, "d"),
    Field("num_samples", 137, "I"),
    Field("nanoseconds", 141, "I"),       # of the first sample past its second
    Field("sample_interval", 145, "d"),   # microseconds
    Field("additional_headers", 157, "h"),
    Field("header_name", 233, "8s"),
)
SEGY_EXTENSION_1_NAME = b"SEG00001"
# The binary header, bytes counted from the start of the file less 3200.
SEGY_BINARY_FIELDS = tuple(Field(name, first_byte - SEGY_TEXT_BYTES, code) for name, first_byte, code in (
    ("traces_per_ensemble", 3213, "h"),
    ("sample_interval", 3217, "h"),
    ("field_sample_interval", 3219, "h"),
    ("num_samples", 3221, "H"),
    ("format_code", 3225, "h"),
    ("ensemble_fold", 3227, "h"),
    ("trace_sorting", 3229, "h"),
    ("measurement_system", 3255, "h"),
    ("byte_order", 3297, "I"),
    ("revision", 3501, "H"),
    ("fixed_length", 3503, "h"),
    ("extended_texts", 3505, "h"),
    ("additional_headers", 3507, "i"),
    ("time_basis", 3511, "h"),
))
SEGY_TEXT_LINES, SEGY_TEXT_COLUMNS = 40, 80


def segy_file_header(lines, **binary):
    """The 3600 bytes that start a SEG-Y rev 2.0 file of IEEE floats, big-endian: the textual header of LINES
    (at most 40, each "C NN " and its text, cut at 80 columns, in EBCDIC) and the binary header with the
    BINARY values of SEGY_BINARY_FIELDS."""
    text = b"".join(f"C{number:2d} {lines[number - 1] if number <= len(lines) else ''}"[:SEGY_TEXT_COLUMNS]
                    .ljust(SEGY_TEXT_COLUMNS).encode("cp037", "replace")
                    for number in range(1, SEGY_TEXT_LINES + 1))
    fixed = dict(format_code=SEGY_FORMAT_IEEE, byte_order=SEGY_BIG_ENDIAN, revision=SEGY_REVISION_2)
    return text + _BINARY_HEADER.pack(**fixed, **binary)


_BINARY_HEADER = HeaderStruct(">", SEGY_BINARY_FIELDS, SEGY_FILE_HEADER_BYTES - SEGY_TEXT_BYTES)


class BadRecords(Exception):
    """What is wrong with the input, as the message to show."""


def is_segy(head):
    """Whether the first bytes HEAD start a SEG-Y file rather than trace records."""
    return bytes(head[:3]) == SEGY_TEXT_START


def segy_extended_texts(head):
    """The number of extended textual headers after the file header HEAD of a SEG-Y file as varnock writes it."""
    if len(head) < SEGY_FILE_HEADER_BYTES:
        raise BadRecords("the input ends inside its SEG-Y file header")
    format_code, = struct.unpack_from(">h", head, 3224)
    byte_order, = struct.unpack_from(">I", head, 3296)
    revision, = struct.unpack_from(">H", head, 3500)
    extended_texts, = struct.unpack_from(">h", head, 3504)  # bytes 3505-3506
    for what, value, wanted in (("data sample format code", f"{format_code}", f"{SEGY_FORMAT_IEEE}"),
                                ("revision", f"{revision:#06x}", f"{SEGY_REVISION_2:#06x}"),
                                ("byte order word", f"{byte_order:#010x}", f"{SEGY_BIG_ENDIAN:#010x}")):
        if value != wanted:
            raise BadRecords(f"a SEG-Y file with {what} {value}: only SEG-Y files as varnock writes them (IEEE "
                             f"floats, revision 2.0, big-endian) are read")
    if extended_texts < 0:
        raise BadRecords("a SEG-Y file with a variable number of extended textual headers")
    return extended_texts


# ---- Reading front to back ----

class Source:
    """The input's bytes front to back through one buffer, read into in place. Skips beyond the buffer seek
    in a regular file and read into the buffer from anything else, so that nothing skipped is kept. The
    views handed out are good until the next call."""

    CHUNK = 1 << 20

    def __init__(self, raw):
        self.raw = raw
        self.buffer = bytearray(self.CHUNK)
        self.start = self.end = 0  # the bytes of the buffer not handed out yet
        self.position = 0          # input offset of buffer[start]
        status = os.fstat(raw.fileno())
        self.size = status.st_size if stat.S_ISREG(status.st_mode) else None

    def peek(self, length):
        """Up to LENGTH bytes ahead, left in place."""
        if self.end - self.start < length:
            kept = self.end - self.start
            if length > len(self.buffer):
                grown = bytearray(length)
                grown[:kept] = self.buffer[self.start:self.end]
                self.buffer = grown
            else:
                self.buffer[:kept] = self.buffer[self.start:self.end]
            self.start, self.end = 0, kept
            while self.end < length:
                read = self.raw.readinto(memoryview(self.buffer)[self.end:])
                if not read:
                    break
                self.end += read
        return memoryview(self.buffer)[self.start:min(self.start + length, self.end)]

    def take(self, length):
        """The next LENGTH bytes, fewer where the input ends."""
        view = self.peek(length)
        self.start += len(view)
        self.position += len(view)
        return view

    def skip(self, length):
        """Passes over LENGTH bytes; returns how many were there."""
        buffered = min(length, self.end - self.start)
        self.start += buffered
        left = length - buffered
        if left:
            self.start = self.end = 0
        if left and self.size is not None:
            ahead = min(left, max(0, self.size - self.raw.tell()))
            self.raw.seek(ahead, os.SEEK_CUR)
            left -= ahead
        while left:
            read = self.raw.readinto(memoryview(self.buffer)[:min(left, len(self.buffer))])
            if not read:
                break
            left -= read
        self.position += length - left
        return length - left


class TraceReader:
    """The traces of trace records (native byte order) or of a SEG-Y file (big-endian), one by one: each
    header, then its samples read or skipped."""

    def __init__(self, source):
        self.source = source
        self.segy = is_segy(source.peek(len(SEGY_TEXT_START)))
        if self.segy:
            extended_texts = segy_extended_texts(source.peek(SEGY_FILE_HEADER_BYTES))
            source.take(SEGY_FILE_HEADER_BYTES)
            if source.skip(SEGY_TEXT_BYTES * extended_texts) < SEGY_TEXT_BYTES * extended_texts:
                raise BadRecords("the input ends inside its extended textual headers")
        order = ">" if self.segy else "="
        self.header = HeaderStruct(order)
        self.sample_type = order + "f4"
        self.number = 0  # of the current trace in the input, from 1

    def next_header(self):
        """The Header of the next trace, or None at the end of the input."""
        start = self.source.position
        view = self.source.take(HEADER_BYTES)
        if not view:
            return None
        self.number += 1
        if len(view) < HEADER_BYTES:
            raise BadRecords(f"the input ends inside the header of trace {self.number} (byte {start})")
        return self.header.unpack_from(view)

    def sample_bytes(self, count):
        """The COUNT samples of the current trace as bytes in the input's order (self.sample_type); good until
        the next call."""
        view = self.source.take(4 * count)
        self.check_length(count, len(view))
        return view

    def skip_samples(self, count):
        self.check_length(count, self.source.skip(4 * count))

    def check_length(self, count, length):
        if length < 4 * count:
            raise BadRecords(f"the input ends inside trace {self.number}: {count} samples announced, "
                             f"{length // 4} there")

