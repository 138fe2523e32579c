"""varnock's trace records as the test scripts take them apart: walked record by record over a whole stream,
in the byte order ("little" or "big") of the machine that wrote them, with the field table of
tools/varnock_records.py, the module installed beside the tools (imported from the source tree here).
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), os.pardir, "tools"))

from varnock_records import FIELDS, HEADER_BYTES, STRUCT_ORDER, HeaderStruct  # noqa: E402

__all__ = ["FIELDS", "ATTRIBUTE_FIELDS", "HEADER_BYTES", "STRUCT_ORDER", "HeaderStruct", "header_fields", "walk",
           "is_whole"]
# The fields that the default attribute map adds with attributes=1: name, first byte, struct code.
ATTRIBUTE_FIELDS = [("source_point", 17, "i"), ("receiver_elevation", 41, "i"), ("source_elevation", 45, "i"),
                    ("receiver_depth", 65, "i"), ("height_scalar", 69, "h"), ("coordinate_scalar", 71, "h"),
                    ("source_x", 73, "i"), ("source_y", 77, "i"), ("receiver_x", 81, "i"), ("receiver_y", 85, "i"),
                    ("coordinate_units", 89, "h"), ("gain_type", 119, "h"), ("gain_db", 121, "h"),
                    ("alias_filter_hz", 141, "h"), ("alias_filter_slope", 143, "h"), ("notch_hz", 145, "h"),
                    ("low_cut_hz", 149, "h"), ("low_cut_slope", 153, "h"), ("time_basis", 167, "h"),
                    ("receiver_line", 189, "i"), ("receiver_point", 193, "i"), ("source_point", 197, "i"),
                    ("source_point_scalar", 201, "h")]
_HEADERS = {order: HeaderStruct(code) for order, code in STRUCT_ORDER.items()}


def header_fields(header, order):
    """The fields of a whole header, by name."""
    return _HEADERS[order].unpack_from(header)._asdict()


def walk(stream, order):
    """(header bytes, sample bytes) of each record of a stream, by the sample count of each header. Where the
    stream ends inside a record, that record comes as far as it goes: see is_whole."""
    at = 0
    while at < len(stream):
        header = stream[at:at + HEADER_BYTES]
        count = _HEADERS[order].unpack_from(header).num_samples if len(header) == HEADER_BYTES else 0
        samples = stream[at + HEADER_BYTES:at + HEADER_BYTES + 4 * count]
        yield header, samples
        at += len(header) + len(samples)


def is_whole(header, samples, order):
    """Whether a record of walk holds its whole header and every sample that the header counts."""
    return len(header) == HEADER_BYTES and len(samples) == 4 * _HEADERS[order].unpack_from(header).num_samples
