"""What the tests of the Python package share: the built programs, the recorders' samples, varnock's own
records of an input, and an emulated tape drive that plays tape blocks to a read in block mode."""
import os
import pathlib
import socket
import subprocess
import sys
import threading

import numpy as np
import pytest

VARNOCK = os.environ.get("VARNOCK", "varnock")
SEGDGEN = os.environ.get("SEGDGEN", "segdgen")
SOURCE_DIR = pathlib.Path(os.environ.get("VARNOCK_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
SAMPLES_DIR = pathlib.Path(os.environ.get("VARNOCK_SAMPLES_DIR", SOURCE_DIR.parent / "shared" / "samples"))
EXAMPLE = SOURCE_DIR / "examples" / "sample.segd"

# The programs run without what a sanitizer build preloads into the interpreter, since they carry their own.
PROGRAM_ENVIRONMENT = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}

sys.path.insert(0, str(SOURCE_DIR / "tests"))
import trace_records  # noqa: E402  (the records' header fields and their walk, shared with the other tests)

RECORDED = ["1111.0.0.fcnt", "1111.1.0.fcnt", "1111.2.0.fcnt", "3ch.fcnt",
            "453005513.2.2021.05.08.20.06.00.000.E.segd", "453005811.2.2022.05.02.05.00.00.000.Z.segd",
            "453005811.10.2022.05.02.13.00.00.000.Z.segd"]


def sample(name):
    """A recorder's sample file; the test skips, naming the setting, when the folder does not hold it."""
    path = SAMPLES_DIR / name
    if not path.is_file():
        pytest.skip(f"{path} is absent: set VARNOCK_SAMPLES_DIR to the folder of the recorders' samples")
    return path


def segdgen(*words, mode="stream"):
    """segdgen's output for these words."""
    return subprocess.run([SEGDGEN, *words, f"mode={mode}"], check=True, stdout=subprocess.PIPE,
                          env=PROGRAM_ENVIRONMENT).stdout


def varnock(words, data=None):
    """(records, standard error, status) of the program on the input data (or tape= in words)."""
    run = subprocess.run([VARNOCK, *words], input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=PROGRAM_ENVIRONMENT)
    return run.stdout, run.stderr.decode(errors="replace"), run.returncode


def program_records(data, aux=False, gain=False, ptmin=1, ptmax=None, ns=0):
    """(header bytes, sample bytes) of every trace record the program writes for the stream data."""
    words = ["tape=-", "use_stdio=1", f"aux={int(aux)}", f"gain={int(gain)}", f"ptmin={ptmin}", f"ns={ns}"]
    if ptmax is not None:
        words.append(f"ptmax={ptmax}")
    out, err, status = varnock(words, data)
    assert status == 0, err
    return list(trace_records.walk(out, sys.byteorder))


def program_message(err):
    """The text of the program's last message, as SegdError carries it (the program names itself as it
    was called)."""
    return err.rsplit(f"\n{VARNOCK}: ", 1)[-1].rstrip("\n")


def same_as_records(shots, records):
    """Whether the traces of the shots are the program's records: header bytes and sample bits equal."""
    traces = [(row.tobytes()[:trace_records.HEADER_BYTES], np.asarray(data, dtype=np.float32).tobytes())
              for shot in shots for row, data in zip(shot.headers, shot.data)]
    return traces == [(bytes(header), bytes(samples)) for header, samples in records]


def tape_blocks(tape_file):
    """The blocks of a tape file (4-byte little-endian length, then the bytes; 0 a file mark)."""
    blocks, at = [], 0
    while at < len(tape_file):
        length = int.from_bytes(tape_file[at:at + 4], "little")
        blocks.append(tape_file[at + 4:at + 4 + length])
        at += 4 + length
    return blocks


def record_blocks(record):
    """A one-record SEG-D file of the recorders' samples as a tape holds it: its header record, one block
    per trace (each trace counts its samples in its first extension), a file mark."""
    def bcd(byte):
        return (byte >> 4) * 10 + (byte & 15)
    n_gh, n_str, n_cs, n_sk, n_ec, n_ex = record[11] >> 4, *(bcd(b) for b in record[27:32])
    if n_gh >= 1 and record[42] >= 1:  # general header block 2 holds the counts recorded as all ones
        n_cs = int.from_bytes(record[35:37], "big") if n_cs == 165 else n_cs
        n_ec = int.from_bytes(record[37:39], "big") if n_ec == 165 else n_ec
        n_ex = int.from_bytes(record[39:41], "big") if n_ex == 165 else n_ex
    at = (1 + n_gh + n_str * (n_cs + n_sk) + n_ec + n_ex) * 32
    blocks = [record[:at]]
    while at < len(record):
        extensions = record[at + 9]
        samples = int.from_bytes(record[at + 27:at + 30], "big")
        end = at + 20 + 32 * extensions + 4 * samples
        blocks.append(record[at:end])
        at = end
    return blocks + [b""]


class TapeDrive:
    """An emulated tape drive: the blocks go, one message each, over a SOCK_SEQPACKET socket pair from a
    thread of their own; `device` is the end a read in block mode takes, one block per readinto."""

    def __init__(self, blocks):
        self._tape, device = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self._tape.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
        self.device = device.makefile("rb", buffering=0)
        self._device_socket = device
        self._thread = threading.Thread(target=self._play, args=(list(blocks),), daemon=True)
        self._thread.start()

    def _play(self, blocks):
        try:
            for block in blocks + [b""]:  # a second file mark ends the tape
                self._tape.send(block)
        except OSError:
            pass  # the reader stopped early
        finally:
            self._tape.close()

    def __enter__(self):
        return self.device

    def __exit__(self, *exc):
        self.device.close()
        self._device_socket.close()
        self._thread.join()
