"""varnock's trace records as the test scripts take them apart: walked record by record over a whole stream,
in the byte order ("little" or "big") of the machine that wrote them, with the field table of
tools/varnock_records.py, the module installed beside the tools (imported from the source tree here).
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), os.pardir, "tools"))

from varnock_records import FIELDS, HEADER_BYTES, STRUCT_ORDER, HeaderStruct  # noqa: E402

__all__ = ["FIELDS", "HEADER_BYTES", "STRUCT_ORDER", "HeaderStruct", "header_fields", "walk", "is_whole"]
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
