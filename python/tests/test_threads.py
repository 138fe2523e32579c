"""Reads at the same time on several threads: each with its own state, its own messages and its own
failure, the GIL released while the converter decodes."""
import io
import os
import tempfile
import threading
import warnings

import pytest

import varnock
from support import program_records, same_as_records, segdgen


def test_two_files_read_at_once_in_two_threads_are_each_right():
    inputs = [segdgen("shots=3", "traces=40", "samples=2000", f"format={code}", "seed=7", "extensions=1")
              for code in ("8058", "8036")]
    expected = [program_records(data) for data in inputs]
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for k, data in enumerate(inputs):
            paths.append(os.path.join(folder, f"{k}.segd"))
            with open(paths[-1], "wb") as file:
                file.write(data)
        results, failures = {}, []

        def reader(k):
            try:
                for round in range(15):
                    shots = varnock.read(paths[k])
                    assert same_as_records(shots, expected[k])
                    # A failure on this thread leaves the other thread's read alone.
                    try:
                        varnock.read(io.BytesIO(bytes([0x12, 0x34, 0x80, 0x58]) * 8), mode="stream")
                    except varnock.SegdError as error:
                        assert str(error).startswith("record 1: the input ends inside its header")
                    try:
                        varnock.read(paths[k] + ".absent")
                    except varnock.SegdError as error:
                        assert str(error) == f"[Errno 2] No such file or directory: '{paths[k]}.absent'"
                results[k] = True
            except BaseException as error:  # reported by the main thread
                failures.append(error)

        # The warnings module is the process's: one handler, set before the threads start, notes each
        # warning with the thread that issued it.
        issued = []
        with warnings.catch_warnings():
            warnings.simplefilter("always")
            warnings.showwarning = lambda message, *rest: issued.append((threading.get_ident(), str(message)))
            threads = [threading.Thread(target=reader, args=(k,)) for k in range(2)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
    assert not failures, failures
    assert results == {0: True, 1: True}
    for thread in threads:
        assert [text for ident, text in issued if ident == thread.ident] == ["segd_dem_trace_header.the = 1"] * 15


def test_the_gil_is_released_while_a_path_is_read():
    # The read opens and reads a FIFO that a Python thread of this interpreter writes: it can end only when
    # the read lets that thread run.
    data = segdgen("traces=10", "samples=100")
    with tempfile.TemporaryDirectory() as folder:
        fifo = os.path.join(folder, "input.fifo")
        os.mkfifo(fifo)

        def writer():
            with open(fifo, "wb") as file:
                for at in range(0, len(data), 1000):
                    file.write(data[at:at + 1000])
                    file.flush()

        thread = threading.Thread(target=writer)
        thread.start()
        shots = varnock.read(fifo)
        thread.join()
    assert same_as_records(shots, program_records(data))


def test_a_file_object_is_read_in_a_few_large_calls():
    # Every call takes the GIL, which a busy Python thread holds for its switch interval: 20 MB in a call
    # or two, not one call for every 256 KiB as the program reads a file.
    class Counting(io.BytesIO):
        calls = 0

        def readinto1(self, buffer):
            Counting.calls += 1
            return super().readinto1(buffer)

    data = segdgen("shots=20", "traces=100", "samples=2500")
    assert len(data) > 20e6
    for read in (varnock.read, lambda source: list(varnock.iter_traces(source))):
        Counting.calls = 0
        read(Counting(data))
        assert Counting.calls <= 3


class CountedFileIO(io.FileIO):
    """A FileIO whose reads are its own: they must be called, not bypassed through its descriptor."""
    calls = 0

    def readinto(self, buffer):
        CountedFileIO.calls += 1
        return super().readinto(buffer)


def buffered_ahead(path):
    file = open(path, "rb")
    file.peek(1)  # bytes read ahead of its position, which its descriptor has passed
    return file


def traces_of_read(source, **options):
    return [(row.tobytes(), samples.tobytes()) for shot in varnock.read(source, **options)
            for row, samples in zip(shot.headers, shot.data)]


def traces_of_iter(source, **options):
    return [(trace.header.tobytes(), trace.data.tobytes()) for trace in varnock.iter_traces(source, **options)]


# Two parts of a few MiB each, so that the read of the first shot stops well before the end: of 9.6 MB in
# all, which the read reads itself, and of 18 MB, which it reads ahead on a thread.
@pytest.mark.parametrize("samples", [4000, 7500])
def test_a_plain_file_object_gives_its_paths_traces_and_ends_where_its_own_reads_would(tmp_path, samples):
    first, second = (segdgen("traces=300", f"samples={samples}", f"seed={seed}") for seed in (1, 2))
    path = tmp_path / "input.segd"
    path.write_bytes(first + second)
    whole = traces_of_read(path)
    openers = {"buffered": lambda: open(path, "rb"), "raw": lambda: open(path, "rb", buffering=0),
               "buffered, bytes ahead": lambda: buffered_ahead(path), "subclass": lambda: CountedFileIO(path)}
    for name, opener in openers.items():
        CountedFileIO.calls = 0
        for traces_of in (traces_of_read, traces_of_iter):
            with opener() as file:
                assert traces_of(file) == whole, name
                assert file.tell() == os.path.getsize(path), name
            with opener() as file:
                file.seek(len(first))  # read from where it stands
                assert traces_of(file) == whole[300:], name
        assert (CountedFileIO.calls > 0) == (name == "subclass")
        with opener() as file:
            # The first shot: the file goes on from where the read stopped, short of the end but for a
            # read of 64 MiB through Python.
            assert traces_of_iter(file, ptmax=1) == whole[:300], name
            ahead = file.read(100)
            assert ahead or name in ("subclass", "buffered, bytes ahead")
            back = file.seek(-(len(ahead) // 2), os.SEEK_CUR)
            assert back == file.tell(), name
            at = back - len(ahead) // 2
            assert ahead == (first + second)[at:at + len(ahead)], name
