#!/usr/bin/env python3
"""varnock's trace records read back by segyio, an independent SEG-Y reader.

usage: segyio_check.py SEGDGEN VARNOCK

Generates SEG-D shots with segdgen, converts them with varnock in stream mode, puts a SEG-Y file header in
front of the records and compares what segyio reads with a walk of the generated SEG-D bytes.
"""
import os
import struct
import subprocess
import sys
import tempfile

try:
    import numpy
    import segyio
except ImportError as missing:
    sys.exit(f"segyio_check: {missing}: install the Debian package python3-segyio")

# trace_records, the tests' module of the trace record, is in tests/ above this folder.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), os.pardir))
import trace_records  # noqa: E402

# Two shots with general header block 2 (block 1 counts as all ones), auxiliary traces and trailers.
SEGDGEN_WORDS = ["format=8058", "shots=2", "sets=2", "traces=4", "samples=301", "interval=8", "aux=2",
                 "extensions=1", "trailers=1", "gh2=1", "seed=7"]
PIVOT_YEAR = 30
ALL_ONES_2_DIGITS, ALL_ONES_4_DIGITS = 165, 16665
# SEG-D channel type (channel set descriptor byte 11) to SEG-Y trace identification code; others are 3.
TRACE_ID_CODES = {0x10: 1, 0x20: 4, 0x30: 5, 0x40: 8, 0x50: 7}


def fail(message):
    sys.exit(f"segyio_check: {message}")


def bcd(byte):
    return (byte >> 4) * 10 + (byte & 0x0F)


def bcd4(block, at):
    return bcd(block[at]) * 100 + bcd(block[at + 1])


def big_endian(block, at, width):
    return int.from_bytes(block[at:at + width], "big")


class Cursor:
    """The SEG-D bytes read front to back, one block at a time."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, length):
        if self.at + length > len(self.data):
            fail(f"the SEG-D input ends inside a block at byte {self.at}")
        block = self.data[self.at:self.at + length]
        self.at += length
        return block


def walk(data):
    """The trace records a conversion with aux=1 must give: (header fields by name, samples) per trace.
    Offsets count from 0, comments give SEG-D byte numbers from 1."""
    cursor, traces = Cursor(data), []
    while cursor.at < len(data):
        gh1 = cursor.take(32)
        n_gh = gh1[11] >> 4                                              # byte 12, high nibble
        n_str, n_cs, n_sk, n_ec, n_ex = (bcd(b) for b in gh1[27:32])    # bytes 28-32
        year = bcd(gh1[10])
        shot = {
            "field_record_number": bcd4(gh1, 0),
            "sample_interval": (gh1[22] * 1000) >> 4,                    # byte 23, 1/16 ms
            "year_recorded": year + (1900 if year >= PIVOT_YEAR else 2000),
            "day_of_year": (gh1[11] & 0x0F) * 100 + bcd(gh1[12]),
            "hour_of_day": bcd(gh1[13]),
            "minute_of_hour": bcd(gh1[14]),
            "second_of_minute": bcd(gh1[15]),
        }
        general = [cursor.take(32) for _ in range(n_gh)]
        n_gt = 0
        if general and general[0][10] >= 1:  # block 2 of major revision 1 or later holds the escaped counts
            gh2 = general[0]
            if shot["field_record_number"] == ALL_ONES_4_DIGITS:
                shot["field_record_number"] = big_endian(gh2, 0, 3)
            n_cs, n_ec, n_ex = (big_endian(gh2, at, 2) if count == ALL_ONES_2_DIGITS else count
                                for count, at in ((n_cs, 3), (n_ec, 5), (n_ex, 7)))
            n_gt = big_endian(gh2, 12, 2)
        descriptors = []
        for _ in range(n_str):
            descriptors.append([cursor.take(32) for _ in range(n_cs)])
            cursor.take(32 * n_sk)
        cursor.take(32 * (n_ec + n_ex))

        for _ in range(sum(bcd4(d, 8) for row in descriptors for d in row)):
            header = cursor.take(20)
            scan_type, channel_set = bcd(header[2]) - 1, bcd(header[3]) - 1
            if not (0 <= scan_type < n_str and 0 <= channel_set < n_cs):
                fail(f"trace {len(traces)} names no channel set descriptor")
            descriptor = descriptors[scan_type][channel_set]
            extensions = [cursor.take(32) for _ in range(header[9])]
            if not extensions:
                fail("segdgen wrote a trace without extensions: no sample count to walk by")
            count = big_endian(extensions[0], 7, 3)
            delay = 2 * big_endian(descriptor, 2, 2) & 0xFFFF
            fields = dict(shot, field_trace_number=bcd4(header, 4), num_samples=count,
                          trace_id_code=TRACE_ID_CODES.get(descriptor[10], 3),
                          delay_time=delay - 0x10000 if delay >= 0x8000 else delay)
            traces.append((fields, struct.unpack(f">{count}f", cursor.take(4 * count))))
        cursor.take(32 * n_gt)
    return traces


def segy_file_header(sample_count, sample_interval, order):
    """3200 bytes of text, then the binary header in the records' byte order."""
    header = bytearray(b" " * 3200 + bytes(400))
    struct.pack_into(order + "h", header, 3216, sample_interval)  # bytes 3217-3218
    struct.pack_into(order + "h", header, 3220, sample_count)     # bytes 3221-3222
    struct.pack_into(order + "h", header, 3224, 5)                # bytes 3225-3226: IEEE float
    return bytes(header)


def main():
    if len(sys.argv) != 3:
        fail("usage: segyio_check.py SEGDGEN VARNOCK")
    segdgen, varnock = sys.argv[1:]
    with tempfile.TemporaryDirectory() as scratch:
        segd_path, segy_path = f"{scratch}/shots.segd", f"{scratch}/records.sgy"
        with open(segd_path, "wb") as out:
            subprocess.run([segdgen] + SEGDGEN_WORDS, stdout=out, check=True)
        with open(segd_path, "rb") as generated:
            expected = walk(generated.read())
        run = subprocess.run([varnock, f"tape={segd_path}", "use_stdio=1", "aux=1"], capture_output=True)
        if run.returncode != 0:
            fail(f"varnock exited with {run.returncode}: {run.stderr.decode(errors='replace')[-400:]}")

        # varnock writes in the machine's byte order; segyio wants one sample count for the whole file.
        counts = {fields["num_samples"] for fields, _ in expected}
        if len(counts) != 1 or max(counts) > 32767:
            fail(f"the generated traces need one sample count up to 32767, not {sorted(counts)}")
        order = trace_records.STRUCT_ORDER[sys.byteorder]
        with open(segy_path, "wb") as output:
            output.write(segy_file_header(counts.pop(), expected[0][0]["sample_interval"], order))
            output.write(run.stdout)

        passed = failed = 0
        with segyio.open(segy_path, endian=sys.byteorder, ignore_geometry=True) as records:
            if records.tracecount != len(expected):
                fail(f"segyio reads {records.tracecount} traces, the SEG-D input holds {len(expected)}")
            for index, (fields, samples) in enumerate(expected):
                header = records.header[index]
                # Every field varnock sets, found by segyio at its first byte: one that the walk does not
                # give stops the check.
                wrong = [f"{name} {header[byte]}, expected {fields[name]}"
                         for name, byte, _ in trace_records.FIELDS if header[byte] != fields[name]]
                if not numpy.array_equal(records.trace[index], numpy.array(samples, dtype=numpy.float32)):
                    wrong.append("samples differ")
                for problem in wrong:
                    print(f"trace {index}: {problem}")
                passed, failed = passed + (not wrong), failed + bool(wrong)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
