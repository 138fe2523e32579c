#!/usr/bin/env python3
"""A SEG-Y file of varnock read back by segyio, an independent SEG-Y reader, against the trace records of
the same input.

usage: segy_readback.py SEGY RECORDS ORDER [TEXT...]

SEGY is the standard output of a run with segy=1, RECORDS that of the same run with attributes=1 instead,
in the byte ORDER (little or big) of the machine that ran it. Passes (exit status 0) when segyio reads in
SEGY: a textual header of 40 lines "C 1" ... "C40 END TEXTUAL HEADER" that holds every TEXT; the binary
header of the first record; one trace per record, each with every header field of the record at its byte
position (the record's fields and its attributes), its sequence number, an ensemble number that grows
from one field record to the next and a trace number unique in its ensemble, and the record's samples bit
for bit. A run without records must give the 3600 bytes of the file headers alone,
which segyio does not open: they are read here, the text through Python's code page 037.
"""
import sys

try:
    import numpy
    import segyio
except ImportError as missing:
    sys.exit(f"segy_readback: {missing}: install the Debian package python3-segyio")

import trace_records

FILE_HEADERS = 3600


def records_of(data, order):
    """(header bytes, native sample bytes) of each trace record."""
    records = []
    for header, samples in trace_records.walk(data, order):
        if not trace_records.is_whole(header, samples, order):
            sys.exit(f"segy_readback: the trace records end inside record {len(records)}")
        native = numpy.frombuffer(samples, dtype=trace_records.STRUCT_ORDER[order] + "f4").astype("=f4")
        records.append((header, native.tobytes()))
    return records


def text_problems(text, wanted):
    lines = [text[80 * k:80 * k + 80] for k in range(40)]
    problems = [f"line {k + 1} begins {line[:4]!r}" for k, line in enumerate(lines)
                if not line.startswith(f"C{k + 1:2d} ")]
    if lines[38].rstrip() != "C39 SEG-Y_REV2.0" or lines[39].rstrip() != "C40 END TEXTUAL HEADER":
        problems.append(f"lines 39 and 40 are {lines[38].rstrip()!r}, {lines[39].rstrip()!r}")
    problems += [f"the textual header lacks {piece!r}" for piece in wanted if piece not in text]
    return problems


# Trace header fields by first byte and width, as segyio names them: each runs up to the next one.
TRACE_FIELDS = sorted(int(key) for key in segyio.TraceField.enums())
FIELD_WIDTHS = {key: following - key for key, following in zip(TRACE_FIELDS, TRACE_FIELDS[1:] + [241])}
# SEG-Y's own numbers beside the record's fields.
SEQUENCE_FIELDS = (segyio.TraceField.TRACE_SEQUENCE_LINE, segyio.TraceField.TRACE_SEQUENCE_FILE)
ENSEMBLE, ENSEMBLE_TRACE = segyio.TraceField.CDP, segyio.TraceField.CDP_TRACE
# Binary header fields that the first record's headers give, checked by the tests that know them.
RECORD_COUNTS = (segyio.BinField.Traces, segyio.BinField.AuxTraces, segyio.BinField.MeasurementSystem)


def binary_problems(binary, raw, first):
    """The binary header as segyio read it (BinField values), its 400 raw bytes, the first record's fields."""
    expected = {
        segyio.BinField.Interval: first["sample_interval"] if first else 0,
        segyio.BinField.IntervalOriginal: first["sample_interval"] if first else 0,
        segyio.BinField.Samples: first["num_samples"] if first else 0,
        segyio.BinField.Format: 5,
        segyio.BinField.EnsembleFold: 1,
        segyio.BinField.SortingCode: 1,
        segyio.BinField.SEGYRevision: 0x0200,
    }
    problems = [f"binary header byte {key}: {binary[key]}, expected {expected.get(key, 0)}"
                for key in binary.keys() if key not in RECORD_COUNTS and binary[key] != expected.get(key, 0)]
    if raw[96:100] != b"\x01\x02\x03\x04":  # bytes 3297-3300
        problems.append(f"byte order word {raw[96:100].hex()}")
    # Bytes 3261-3296, 3301-3500 and 3503-3600, which segyio does not name, but for the time basis code of
    # bytes 3511-3512: 4 (UTC) when the first trace's time came from a clock.
    if raw[310:312] not in (b"\x00\x00", b"\x00\x04"):
        problems.append(f"time basis code {raw[310:312].hex()}")
    for first, last in ((3261, 3296), (3301, 3500), (3503, 3510), (3513, 3600)):
        if any(raw[first - 3201:last - 3200]):
            problems.append(f"bytes {first}-{last} are not all zero")
    return problems


def trace_problems(index, header, samples, record, order):
    """A trace as segyio read it against its record: every field but SEG-Y's own numbers, the samples."""
    header_bytes, sample_bytes = record
    problems = []
    for key in TRACE_FIELDS:
        if key in (*SEQUENCE_FIELDS, ENSEMBLE, ENSEMBLE_TRACE):
            continue
        width = FIELD_WIDTHS[key]
        value = int.from_bytes(header_bytes[key - 1:key - 1 + width], order)
        # segyio reads some fields signed, some unsigned: the same bits either way.
        if (header[key] - value) % (1 << 8 * width) != 0:
            problems.append(f"trace {index}: header byte {key}: {header[key]}, expected {value}")
    for key in SEQUENCE_FIELDS:
        if header[key] != index + 1:
            problems.append(f"trace {index}: header byte {int(key)}: {header[key]}, expected {index + 1}")
    if samples.astype(numpy.float32).tobytes() != sample_bytes:
        problems.append(f"trace {index}: samples differ")
    return problems


def ensemble_problems(headers):
    """Ensemble numbers grow from one field record to the next and keep each trace number once."""
    problems, seen = [], set()
    for index, header in enumerate(headers):
        key = (header[ENSEMBLE], header[ENSEMBLE_TRACE])
        if key in seen:
            problems.append(f"trace {index}: ensemble {key[0]} trace {key[1]} again")
        seen.add(key)
        if index > 0:
            previous = headers[index - 1]
            new_record = header[segyio.TraceField.FieldRecord] != previous[segyio.TraceField.FieldRecord]
            if header[ENSEMBLE] < previous[ENSEMBLE] or (new_record and header[ENSEMBLE] == previous[ENSEMBLE]):
                problems.append(f"trace {index}: ensemble {header[ENSEMBLE]} after {previous[ENSEMBLE]}")
    return problems


def main():
    if len(sys.argv) < 4 or sys.argv[3] not in ("little", "big"):
        sys.exit("usage: segy_readback.py SEGY RECORDS little|big [TEXT...]")
    segy_path, records_path, order, wanted = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    with open(segy_path, "rb") as f:
        data = f.read()
    with open(records_path, "rb") as f:
        records = records_of(f.read(), order)
    if len(data) < FILE_HEADERS:
        sys.exit(f"segy_readback: {len(data)} bytes, fewer than the file headers")

    problems = []
    if not records:
        if len(data) != FILE_HEADERS:
            problems.append(f"no records, but {len(data)} bytes rather than the file headers alone")
        # Every binary header field that segyio names is 16 bits long from byte 3213 on, 32 before.
        binary = {int(key): int.from_bytes(data[key - 1:key + (3 if key < 3213 else 1)], "big", signed=True)
                  for key in map(int, segyio.BinField.enums())}
        problems += text_problems(data[:3200].decode("cp037"), wanted)
        problems += binary_problems(binary, data[3200:FILE_HEADERS], None)
    else:
        with segyio.open(segy_path, ignore_geometry=True) as segy:
            problems += text_problems(bytes(segy.text[0]).decode("ascii", errors="replace"), wanted)
            first = trace_records.header_fields(records[0][0], order)
            problems += binary_problems(segy.bin, data[3200:FILE_HEADERS], first)
            if segy.tracecount != len(records):
                problems.append(f"segyio reads {segy.tracecount} traces, there are {len(records)} records")
            headers = [segy.header[index] for index in range(min(segy.tracecount, len(records)))]
            for index, record in enumerate(records[:len(headers)]):
                problems += trace_problems(index, headers[index], segy.trace[index], record, order)
            problems += ensemble_problems(headers)
    for problem in problems[:40]:
        print(problem)
    print(f"{len(records)} records, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
