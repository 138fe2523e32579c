"""Reads that can be stopped: Ctrl-C ends a read whose source stalls, closing an iter_traces returns at once,
a file object's first exception ends the read, and a child forked during an iter_traces does not hang."""
import contextlib
import io
import os
import signal
import subprocess
import sys
import tempfile
import time

import pytest

import varnock
from support import segdgen, tape_blocks

DATA = segdgen("traces=20", "samples=500")


@contextlib.contextmanager
def stalled_fifo(head):
    """A FIFO whose writer writes `head` and then nothing, holding it open: reads of it wait for ever."""
    with tempfile.TemporaryDirectory() as folder:
        fifo = os.path.join(folder, "input.fifo")
        os.mkfifo(fifo)
        writer = os.open(fifo, os.O_RDWR)  # opens at once, and keeps the FIFO from ending
        os.write(writer, head)
        try:
            yield fifo
        finally:
            os.close(writer)


# The reads of a child interpreter that stalls; it prints "reading" before, "interrupted" after Ctrl-C. Its
# tape drive plays a record's header block (argv[2]) and then nothing.
INTERRUPTED = """
import socket, sys, time, varnock

def tape_drive():
    global drive
    drive, device = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    drive.send(open(sys.argv[2], "rb").read())
    return device.makefile("rb", buffering=0)

source = {source}
print("reading", flush=True)
try:
    {read}
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""
SOURCES = {"path": "sys.argv[1]", "file object": "open(sys.argv[1], 'rb')",
           "unbuffered file object": "open(sys.argv[1], 'rb', buffering=0)", "tape drive": "tape_drive()"}
READS = {"read": "varnock.read(source{mode})", "iter_traces": "list(varnock.iter_traces(source{mode}))"}


@pytest.mark.parametrize("read", READS)
@pytest.mark.parametrize("source", SOURCES)
def test_ctrl_c_ends_a_read_whose_source_stalls_within_a_second(source, read, tmp_path):
    header_block = tmp_path / "header.block"
    header_block.write_bytes(tape_blocks(segdgen("traces=20", "samples=500", mode="tape"))[0])
    mode = ", mode='block'" if source == "tape drive" else ""
    # A whole first trace and then a stall, inside the second trace.
    with stalled_fifo(DATA[:len(DATA) // 3]) as fifo:
        script = INTERRUPTED.format(source=SOURCES[source], read=READS[read].format(mode=mode))
        environment = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        child = subprocess.Popen([sys.executable, "-c", script, fifo, str(header_block)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environment)
        try:
            assert child.stdout.readline() == "reading\n"
            time.sleep(0.5)  # into the stall
            assert child.poll() is None
            child.send_signal(signal.SIGINT)
            interrupted = time.monotonic()
            out, err = child.communicate(timeout=10)
            took = time.monotonic() - interrupted
        finally:
            child.kill()
            child.wait()
    assert (out, child.returncode) == ("interrupted\n", 0), err
    assert took < 1.0


def unbuffered(fifo):
    return open(fifo, "rb", buffering=0)  # a buffered file's readinto waits to fill the whole buffer


def closed(traces):
    traces.close()


def left(traces):
    for _ in traces:
        break


@pytest.mark.parametrize("leave", [closed, left], ids=["close", "a loop left"])
@pytest.mark.parametrize("opened", [str, unbuffered], ids=["path", "file object"])
def test_leaving_an_iter_traces_whose_source_stalls_returns_at_once(opened, leave):
    with stalled_fifo(DATA[:len(DATA) // 3]) as fifo:
        traces = varnock.iter_traces(opened(fifo))
        assert next(traces).header["field_trace_number"] == 1
        started = time.monotonic()
        leave(traces)
        assert time.monotonic() - started < 0.5


class FailingAfter(io.RawIOBase):
    """Reads `data` in blocks (tape_blocks) or bytes, and raises on call number `fails` (from 1)."""

    def __init__(self, data, fails, blocks=None):
        self.data, self.blocks, self.fails, self.calls = io.BytesIO(data), blocks, fails, 0

    def readable(self):
        return True

    def readinto(self, buffer):
        self.calls += 1
        if self.calls == self.fails:
            raise OSError(5, "the drive went away")
        if self.blocks is not None:
            block = self.blocks.pop(0) if self.blocks else b""
            buffer[:len(block)] = block
            return len(block)
        return self.data.readinto(memoryview(buffer)[:1000])


@pytest.mark.parametrize("mode", ["stream", "block"])
@pytest.mark.parametrize("read", [varnock.read, lambda *a, **o: list(varnock.iter_traces(*a, **o))],
                         ids=["read", "iter_traces"])
def test_a_file_objects_first_exception_ends_the_read(read, mode):
    blocks = tape_blocks(segdgen("traces=20", "samples=500", mode="tape")) if mode == "block" else None
    for fails in (1, 3):
        source = FailingAfter(DATA, fails, blocks=list(blocks) if blocks else None)
        with pytest.raises(OSError, match="the drive went away"):
            read(source, mode=mode)
        assert source.calls == fails


FORKED = """
import io, os, sys, varnock
data = open(sys.argv[1], "rb").read()
traces = varnock.iter_traces(io.BytesIO(data * 50))
first = next(traces)
pid = os.fork()
if pid == 0:
    try:
        for _ in traces:  # those the child holds, then an error
            pass
    except RuntimeError as error:
        print("child:", error, flush=True)
    print("child read", len(varnock.read(io.BytesIO(data))), flush=True)
    sys.exit(0)  # the interpreter's exit collects the iter_traces
count = 1 + sum(1 for _ in traces)
_, status = os.waitpid(pid, 0)
print("parent read", count, "child status", status, flush=True)
"""


def test_a_child_forked_during_an_iter_traces_does_not_hang(tmp_path):
    shot = tmp_path / "shot.segd"
    shot.write_bytes(DATA)
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-c", FORKED, str(shot)], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, env=environment, timeout=60)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert sorted(lines) == sorted([
        "child: this iter_traces began before os.fork(), and its reading thread is not in this process",
        "child read 1", "parent read 1000 child status 0"])
