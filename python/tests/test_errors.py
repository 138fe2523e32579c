"""Bad input and the converter's messages: a read that the program ends with a message raises SegdError with
that message, never ends the process, and leaves the interpreter reading the next file as before; the
program's warnings come through the warnings module."""
import errno
import gc
import io
import os
import pathlib
import re
import resource
import subprocess
import sys
import textwrap
import time
import warnings

import numpy as np

import pytest

import varnock
from support import (PROGRAM_ENVIRONMENT, SEGDGEN, TapeDrive, program_message, program_records, same_as_records, segdgen, tape_blocks,
                     trace_records, varnock as program)

BASE_SHOT = ["format=8036", "traces=3", "samples=10", "extensions=1", "trailers=1"]  # the table's sound shot
DAMAGES = subprocess.run([SEGDGEN, "damage=list"], check=True, stdout=subprocess.PIPE, text=True,
                         env=PROGRAM_ENVIRONMENT).stdout.split()


def outcome(function):
    """What a read ends with: ("ok", its traces) or ("error", the message)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", varnock.SegdWarning)
        try:
            return "ok", function()
        except varnock.SegdError as error:
            return "error", str(error)


def program_outcome(words, data):
    out, err, status = program(words, data)
    assert status in (0, 1), err  # never a signal
    return ("ok", None) if status == 0 else ("error", program_message(err))


@pytest.mark.parametrize("damage", DAMAGES)
@pytest.mark.parametrize("gain", [False, True])
def test_the_hostile_table_ends_as_the_program_does_in_both_modes(damage, gain):
    stream = segdgen(*BASE_SHOT, f"damage={damage}")
    kind, value = outcome(lambda: varnock.read(io.BytesIO(stream), aux=True, gain=gain))
    expected_kind, message = program_outcome(["tape=-", "use_stdio=1", "aux=1", f"gain={int(gain)}"], stream)
    assert kind == expected_kind
    if kind == "error":
        assert value == message

    blocks = tape_blocks(segdgen(*BASE_SHOT, f"damage={damage}", mode="tape"))
    with TapeDrive(blocks) as device:
        kind, value = outcome(lambda: varnock.read(device, mode="block", aux=True, gain=gain))
    assert kind in ("ok", "error")

    # Traces taken whole grow as their bytes come: a damaged count ends with the input, in every read.
    for read in (varnock.read, lambda *a, **o: list(varnock.iter_traces(*a, **o))):
        assert outcome(lambda: read(io.BytesIO(stream), aux=True, gain=gain, whole=True))[0] in ("ok", "error")
        with TapeDrive(blocks) as device:
            kind, _ = outcome(lambda: read(device, mode="block", aux=True, gain=gain, whole=True))
        assert kind in ("ok", "error")


def test_a_stream_cut_anywhere_keeps_the_traces_before_the_cut_or_raises():
    stream = segdgen(*BASE_SHOT)
    for cut in range(len(stream)):
        kind, value = outcome(lambda: varnock.read(io.BytesIO(stream[:cut]), aux=True))
        expected_kind, message = program_outcome(["tape=-", "use_stdio=1", "aux=1"], stream[:cut])
        assert kind == expected_kind, cut
        if kind == "error":
            assert value == message, cut


def test_a_failed_read_raises_the_messages_of_the_program_and_the_interpreter_reads_on():
    short_first_block = [bytes([0x12, 0x34, 0x80, 0x58]), b""]
    with TapeDrive(short_first_block) as device:
        with pytest.raises(varnock.SegdError, match=r"with n_gh=0, n_str=0, n_cs=0, n_sk=0, n_ec=0, n_ex=0"):
            varnock.read(device, mode="block")
    with pytest.raises(varnock.SegdError, match=r"No such file or directory: '/nonexistent/file.segd'"):
        varnock.read("/nonexistent/file.segd")
    with pytest.raises(varnock.SegdError, match=r"Is a directory"):
        varnock.read(os.path.dirname(__file__))
    # The shots read whole before the failure come with it: here the second header record is cut short.
    blocks = tape_blocks(segdgen("shots=2", "traces=2", "samples=20", mode="tape"))
    second = blocks.index(b"") + 1
    blocks[second] = blocks[second][:40]
    with TapeDrive(blocks) as device:
        with pytest.raises(varnock.SegdError, match="Error with length of first record") as failed:
            varnock.read(device, mode="block")
    assert [shot.header["shot"] for shot in failed.value.shots] == [1]
    assert failed.value.shots[0].data.shape == (2, 20)
    good = segdgen("traces=4", "samples=30")
    assert len(varnock.read(io.BytesIO(good))[0].headers) == 4


def test_hostile_reads_leave_no_memory_behind():
    inputs = [segdgen(*BASE_SHOT, f"damage={damage}") for damage in DAMAGES]
    for data in inputs:  # the first round takes what the interpreter keeps for good
        outcome(lambda: varnock.read(io.BytesIO(data), aux=True, gain=True))
    gc.collect()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for _ in range(20):
        for data in inputs:
            outcome(lambda: varnock.read(io.BytesIO(data), aux=True, gain=True))
            outcome(lambda: list(varnock.iter_traces(io.BytesIO(data), aux=True, gain=True)))
    gc.collect()
    grown_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    assert grown_kib < 64 * 1024


def test_warnings_carry_the_messages_and_can_be_filtered_or_raised():
    data = segdgen("traces=3", "samples=30", "extensions=1")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        varnock.read(io.BytesIO(data))
    assert [str(w.message) for w in caught] == ["segd_dem_trace_header.the = 1"]  # once per read
    assert all(w.category is varnock.SegdWarning for w in caught)
    assert caught[0].filename == __file__
    with warnings.catch_warnings():
        warnings.simplefilter("error", varnock.SegdWarning)
        with pytest.raises(varnock.SegdWarning, match="segd_dem_trace_header.the = 1"):
            varnock.read(io.BytesIO(data))
        with pytest.raises(varnock.SegdWarning):
            next(varnock.iter_traces(io.BytesIO(data)))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.filterwarnings("ignore", "segd_dem_trace_header", varnock.SegdWarning)
        assert len(varnock.read(io.BytesIO(data))[0].headers) == 3


def test_a_file_object_that_fails_raises_its_own_exception():
    class Failing(io.RawIOBase):
        def readable(self):
            return True

        def readinto(self, buffer):
            raise OSError(5, "the drive went away")

    with pytest.raises(OSError, match="the drive went away"):
        varnock.read(Failing())
    with pytest.raises(OSError, match="the drive went away"):
        varnock.read(Failing(), mode="block")
    with pytest.raises(OSError, match="the drive went away"):
        list(varnock.iter_traces(Failing()))

    class ReadOnly:  # read without readinto
        def __init__(self, data):
            self.data = io.BytesIO(data)

        def read(self, count):
            return self.data.read(min(count, 1000))

    data = segdgen("traces=3", "samples=300")
    assert same_as_records(varnock.read(ReadOnly(data)), program_records(data))


# Arguments out of type or range, with the exception and a text that names the argument.
BAD_ARGUMENTS = [
    (dict(mode="tape"), ValueError, "mode must be 'stream' or 'block', not 'tape'"),
    (dict(mode=1), TypeError, "mode must be 'stream' or 'block', not int"),
    (dict(ns=-1), ValueError, "ns=-1 must be from 0 to 2147483647"),
    (dict(ns=2.5), TypeError, "ns must be an int, not float"),
    (dict(ptmin=0), ValueError, "ptmin=0 must be from 1 to 2147483647"),
    (dict(ptmin=2, ptmax=1), ValueError, "ptmax=1 must not be less than ptmin=2"),
    (dict(ptmax=2**40), ValueError, "ptmax=1099511627776 must be from 0 to 2147483647"),
    (dict(ptmin="1"), TypeError, "ptmin must be an int, not str"),
    (dict(aux="no"), TypeError, "aux must be True or False, not str"),
    (dict(gain=None), TypeError, "gain must be True or False, not NoneType"),
    (dict(whole=2), TypeError, "whole must be True or False, not int"),
]


@pytest.mark.parametrize("read", [varnock.read, varnock.iter_traces], ids=["read", "iter_traces"])
def test_arguments_are_checked_when_called(read):
    for options, kind, text in BAD_ARGUMENTS:
        with pytest.raises(kind, match=f"^{re.escape(text)}$"):
            read(io.BytesIO(b""), **options)
    with pytest.raises(TypeError, match="source must be a path or a binary file object, not int"):
        read(42)
    # An input's bytes given as its name: a short message, without them.
    data = segdgen("traces=200", "samples=3000")
    with pytest.raises(ValueError, match="bytes, longer than any path") as raised:
        read(data)
    assert len(str(raised.value)) < 200
    for name in ("x.segd\0whatever", b"x.segd\0", pathlib.Path("x.segd\0")):
        with pytest.raises(ValueError, match="embedded null byte"):
            read(name)
    # Yes-or-no words take what the program's take.
    assert read(io.BytesIO(segdgen("traces=2", "samples=10")), aux=1, gain=np.bool_(True)) is not None


class Returning(io.RawIOBase):
    def __init__(self, value):
        self.value = value

    def readable(self):
        return True

    def readinto(self, buffer):
        return self.value


class ReadReturning:
    def __init__(self, value):
        self.value = value

    def read(self, count):
        return self.value(count) if callable(self.value) else self.value


@pytest.mark.parametrize("source, kind, text", [
    (Returning(2**70), ValueError, "readinto returned 1180591620717411303424 for a buffer of "),
    (Returning(-1), ValueError, "readinto returned -1 for a buffer of "),
    (Returning("12"), TypeError, "readinto returned str, not an int"),
    (ReadReturning("text"), TypeError, "read returned str, not bytes"),
    (ReadReturning(lambda count: b"x" * (count + 1)), ValueError, " bytes where "),
])
def test_a_file_object_that_returns_what_no_read_does_raises_naming_it(source, kind, text):
    for read in (varnock.read, lambda *a: list(varnock.iter_traces(*a))):
        with pytest.raises(kind, match=re.escape(text)):
            read(source)


def test_names_as_open_takes_them(tmp_path):
    data = segdgen("traces=3", "samples=40")
    records = program_records(data)
    folder = os.fsencode(tmp_path)
    name = folder + b"/shot-\xff\xfe.segd"  # not UTF-8
    with open(name, "wb") as file:
        file.write(data)
    for source in (name, os.fsdecode(name), pathlib.Path(os.fsdecode(name))):
        assert same_as_records(varnock.read(source), records), source
        assert same_as_records([varnock.Shot(None, [t.data for t in traces], [t.header for t in traces])
                                for traces in [list(varnock.iter_traces(source))]], records)
    with open(name, "rb") as file:  # a file object named by bytes
        assert same_as_records(varnock.read(file), records)


@pytest.mark.parametrize("read", [varnock.read, varnock.iter_traces], ids=["read", "iter_traces"])
def test_a_path_that_cannot_be_opened_raises_both_segd_error_and_its_os_error(read, tmp_path):
    missing = tmp_path / "absent-\udcff.segd"  # a surrogate-escaped name, as os.listdir gives it
    for source, kind, code in [(missing, FileNotFoundError, errno.ENOENT), (bytes(tmp_path), IsADirectoryError,
                                                                            errno.EISDIR)]:
        with pytest.raises(kind) as raised:
            read(source)
        error = raised.value
        assert isinstance(error, varnock.SegdError) and isinstance(error, OSError)
        assert (error.errno, error.filename, error.shots) == (code, os.fspath(source), [])
        assert str(error) == f"[Errno {code}] {os.strerror(code)}: {os.fspath(source)!r}"
        # The same class each time, so that it can be caught again by its name.
        assert type(error).__name__ == "Segd" + kind.__name__


def test_version_and_type_hints(tmp_path):
    assert re.fullmatch(r"\d+\.\d+\.\d+", varnock.__version__)
    package = pathlib.Path(varnock.__file__).parent
    assert (package / "py.typed").is_file()
    try:
        from mypy import api
    except ImportError:
        pytest.skip("mypy is not installed (Debian: python3-mypy)")
    user = tmp_path / "user.py"
    user.write_text(textwrap.dedent("""\
        import io
        import numpy as np
        import varnock
        shots: list[varnock.Shot] = varnock.read("x.segd", aux=True, ptmax=3, mode="block", whole=True)
        for trace in varnock.iter_traces(io.BytesIO(b"")):
            if trace.header is not None:  # None with headers=False
                print(trace.data.shape, trace.header["samples"])
        version: str = varnock.__version__
        """))
    wrong = tmp_path / "wrong.py"
    wrong.write_text("import varnock\nvarnock.read('x.segd', mode='tape')\nvarnock.read(42)\n")
    out, err, status = api.run(["--strict", "--no-incremental", "--cache-dir", os.devnull, str(user)])
    assert status == 0, out + err
    out, err, status = api.run(["--no-incremental", "--cache-dir", os.devnull, str(wrong)])
    assert status == 1 and out.count("error:") == 2, out + err


def test_a_read_never_ends_the_process():
    # A fatal message inside a child interpreter that then goes on: it prints after the failed read.
    script = ("import io, varnock\n"
              "try:\n    varnock.read('/nonexistent')\nexcept varnock.SegdError as e:\n    print('caught', e)\n"
              "print('alive')\n")
    run = subprocess.run([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "caught [Errno 2] No such file or directory: '/nonexistent'\nalive\n"
    assert run.stderr == ""


def test_a_cut_revision_3_record_raises_as_the_program_ends_with_the_traces_before_the_cut():
    # Four traces of 20 header bytes, extension 1 and 50 samples of 4 bytes; the input ends in the third.
    words = ["revision=3.0", "format=8058", "traces=4", "samples=50"]
    stream = segdgen(*words)
    cut = stream[:len(stream) - 2 * (20 + 32 + 4 * 50) + 30]
    out, err, status = program(["tape=-", "use_stdio=1"], cut)
    assert status == 1
    message = program_message(err)
    assert message.endswith("traces not converted: the messages above tell which")
    records = list(trace_records.walk(out, sys.byteorder))
    assert len(records) >= 2

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", varnock.SegdWarning)
        with pytest.raises(varnock.SegdError) as failed:
            varnock.read(io.BytesIO(cut))
        assert str(failed.value) == message
        assert same_as_records(failed.value.shots, records)
        traces = []
        with pytest.raises(varnock.SegdError, match=f"^{message}$"):
            traces.extend(varnock.iter_traces(io.BytesIO(cut)))
        assert [(trace.header.tobytes()[:trace_records.HEADER_BYTES], trace.data.tobytes())
                for trace in traces] == [(bytes(header), bytes(samples)) for header, samples in records]

        # On a tape: the header block, the traces' block cut as the stream is, the record's file mark.
        header, traces_block = tape_blocks(segdgen(*words, mode="tape"))[:2]
        with TapeDrive([header, traces_block[:len(cut) - len(header)], b""]) as device:
            with pytest.raises(varnock.SegdError, match="traces not converted: the messages above") as failed:
                varnock.read(device, mode="block")
        assert [len(shot.headers) for shot in failed.value.shots] == [len(records)]



def test_a_decoder_version_the_run_cannot_have_raises_the_program_s_message(tmp_path):
    # The version is settled once a process, at its first decoding: a child of its own tries each setting.
    path = tmp_path / "shot.segd"
    path.write_bytes(segdgen(*BASE_SHOT))
    child = "import sys, varnock\ntry:\n    varnock.read(sys.argv[1])\nexcept varnock.SegdError as error:\n    print(error)\n"
    for setting, printed in (("sse4", "VARNOCK_CPU=sse4 names no decoder version: default, avx2 or avx512\n"),
                             ("default", "")):
        run = subprocess.run([sys.executable, "-c", child, str(path)], stdout=subprocess.PIPE, text=True,
                             env={**os.environ, "VARNOCK_CPU": setting}, check=True)
        assert run.stdout == printed


def test_iter_traces_holds_little_ahead_of_a_caller_that_waits_however_short_the_traces(tmp_path):
    # 400,000 traces of one sample: a queue bounded by samples alone would hold all their header rows.
    path = tmp_path / "short.segd"
    path.write_bytes(segdgen("shots=20", "sets=2", "traces=9999", "samples=1", "format=8015"))
    gc.collect()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    traces = varnock.iter_traces(path)
    next(traces)
    time.sleep(1)  # the reading thread fills its queue meanwhile
    grown_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    assert sum(1 for _ in traces) == 20 * 2 * 9999 - 1
    assert grown_kib < 100 * 1024
