#!/usr/bin/env python3
"""varnock built for a big-endian target, run under its emulator, against varnock built for this
little-endian host: the same runs must give the same exit status, the same messages and records of the same
values, each header field and each sample with its bytes in big-endian order.

usage: byte_order_check.py NATIVE_VARNOCK TARGET_VARNOCK TARGET_SEGDGEN SAMPLES_DIR EXAMPLE EMULATOR...

The inputs: every file of SAMPLES_DIR (recorders' files; none when the folder is absent), EXAMPLE, and shots
written by TARGET_SEGDGEN in each of the nine sample formats.
"""
import os
import struct
import subprocess
import sys
import tempfile

from trace_records import ATTRIBUTE_FIELDS, FIELDS, HEADER_BYTES, walk

# The header fields of a trace record that varnock sets, with attributes=1 those of the default attribute
# map too: SEG-Y byte number (from 1) -> (name, bytes). The other header bytes are zero in both orders,
# compared one by one.
HEADER_FIELDS = {byte: (name, struct.calcsize(code)) for name, byte, code in [*FIELDS, *ATTRIBUTE_FIELDS]}
# The generated inputs: a shot of each sample format, the formats whose negatives a Sercel record turns to
# two's complement in that layout, and two shots with general header block 2 and trailers.
GENERATED_WORDS = ["sets=2", "traces=3", "samples=333", "aux=1", "extensions=1", "mode=stream"]
GENERATED = ([[f"format={code}"] for code in ("8015", "8022", "8024", "8036", "8038", "8042", "8044", "8048", "8058")]
             + [[f"format={code}", "sercel=1"] for code in ("8015", "8022", "8024")]
             + [["format=8036", "shots=2", "gh2=1", "trailers=1"]])
# Each input is converted three times: once listing every header block of its first shot, once with the
# auxiliary traces and the descale multipliers applied, once with the trace attributes in the records.
RUNS = [["use_stdio=1", "verbose=2"], ["use_stdio=1", "aux=1", "gain=1", "verbose=1"],
        ["use_stdio=1", "aux=1", "attributes=1"]]


def split_records(stream, order):
    """The records of a stream, each whole but a last one cut short by the end of the stream."""
    return [header + samples for header, samples in walk(stream, order)]


def first_difference(native, target):
    """The first header field or sample whose value differs between a little-endian record and a
    big-endian one, or None."""
    if len(native) != len(target):
        return f"{len(target)} bytes, native {len(native)}"
    position = 1
    while position <= min(len(native), HEADER_BYTES):
        name, width = HEADER_FIELDS.get(position, (f"byte {position}", 1))
        field = slice(position - 1, position - 1 + width)
        value, native_value = int.from_bytes(target[field], "big"), int.from_bytes(native[field], "little")
        if value != native_value:
            return f"{name} (bytes {position}-{position + width - 1}) {value:#x}, native {native_value:#x}"
        position += width
    samples = max(0, len(native) - HEADER_BYTES) // 4
    body = slice(HEADER_BYTES, HEADER_BYTES + 4 * samples)
    bits, native_bits = struct.unpack(f">{samples}I", target[body]), struct.unpack(f"<{samples}I", native[body])
    for k in range(samples):
        if bits[k] != native_bits[k]:
            return f"sample {k} bits {bits[k]:#010x}, native {native_bits[k]:#010x}"
    return None


def compare(name, native, target):
    """The problems of one run: exit status, messages, then the first record that differs."""
    problems = []
    if target.returncode != native.returncode:
        problems.append(f"exit status {target.returncode}, native {native.returncode}")
    if target.stderr != native.stderr:
        problems.append(f"messages differ: {target.stderr[-300:]!r}, native {native.stderr[-300:]!r}")
    native_records, target_records = split_records(native.stdout, "little"), split_records(target.stdout, "big")
    if len(target_records) != len(native_records):
        problems.append(f"{len(target_records)} records, native {len(native_records)}")
    for index, (native_record, target_record) in enumerate(zip(native_records, target_records)):
        difference = first_difference(native_record, target_record)
        if difference:
            problems.append(f"record {index}: {difference}")
            break
    return [f"{name}: {problem}" for problem in problems]


def main():
    if len(sys.argv) < 7:
        sys.exit("usage: byte_order_check.py NATIVE_VARNOCK TARGET_VARNOCK TARGET_SEGDGEN SAMPLES_DIR EXAMPLE "
                 "EMULATOR...")
    native_varnock, target_varnock, target_segdgen, samples_dir, example = sys.argv[1:6]
    emulator = sys.argv[6:]
    with tempfile.TemporaryDirectory() as scratch:
        inputs = [example]
        if os.path.isdir(samples_dir):
            inputs += sorted(os.path.join(samples_dir, name) for name in os.listdir(samples_dir))
        else:
            print(f"no recorders' files at {samples_dir}")
        for index, words in enumerate(GENERATED):
            path = os.path.join(scratch, f"{index}-{'-'.join(words)}.segd")
            with open(path, "wb") as out:
                subprocess.run(emulator + [target_segdgen] + words + GENERATED_WORDS, stdout=out, check=True)
            inputs.append(path)

        passed = failed = 0
        for path in inputs:
            for words in RUNS:
                arguments = [f"tape={path}"] + words
                # Both programs are named varnock in their messages; the emulator (qemu-user) sets argv[0] by -0.
                native = subprocess.run(["varnock"] + arguments, executable=native_varnock, capture_output=True)
                target = subprocess.run(emulator + ["-0", "varnock", target_varnock] + arguments,
                                        capture_output=True)
                problems = compare(f"{os.path.basename(path)} {' '.join(words)}", native, target)
                for problem in problems:
                    print(problem)
                passed, failed = passed + (not problems), failed + bool(problems)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
