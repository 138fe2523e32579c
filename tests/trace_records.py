"""varnock's trace records as the test scripts read them: a 240-byte header with its fields at their SEG-Y
byte positions, then 4-byte float samples, all in the byte order ("little" or "big") of the machine that
wrote them. The installed tools in tools/ keep their own copies, since they run without this folder.
"""
import struct

HEADER_BYTES = 240
# The header fields varnock sets: segyio's name, first byte (from 1), struct code. The other bytes are zero.
FIELDS = [("FieldRecord", 9, "i"), ("TraceNumber", 13, "i"), ("TraceIdentificationCode", 29, "h"),
          ("DelayRecordingTime", 109, "h"), ("TRACE_SAMPLE_COUNT", 115, "H"), ("TRACE_SAMPLE_INTERVAL", 117, "h"),
          ("YearDataRecorded", 157, "h"), ("DayOfYear", 159, "h"), ("HourOfDay", 161, "h"),
          ("MinuteOfHour", 163, "h"), ("SecondOfMinute", 165, "h")]
STRUCT_ORDER = {"little": "<", "big": ">"}


def header_fields(header, order):
    """The fields of a whole header, by segyio name."""
    return {name: struct.unpack_from(STRUCT_ORDER[order] + code, header, byte - 1)[0] for name, byte, code in FIELDS}


def walk(stream, order):
    """(header bytes, sample bytes) of each record of a stream, by the sample count of each header. Where the
    stream ends inside a record, that record comes as far as it goes: see is_whole."""
    at = 0
    while at < len(stream):
        header = stream[at:at + HEADER_BYTES]
        count = header_fields(header, order)["TRACE_SAMPLE_COUNT"] if len(header) == HEADER_BYTES else 0
        samples = stream[at + HEADER_BYTES:at + HEADER_BYTES + 4 * count]
        yield header, samples
        at += len(header) + len(samples)


def is_whole(header, samples, order):
    """Whether a record of walk holds its whole header and every sample that the header counts."""
    return (len(header) == HEADER_BYTES
            and len(samples) == 4 * header_fields(header, order)["TRACE_SAMPLE_COUNT"])
