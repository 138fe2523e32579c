"""read and iter_traces give what the program writes: for every recorder's sample, the example and Revision 3
records, in both input modes, with and without aux and gain, the same header fields and the same samples bit
for bit as the trace records of the same input, and the same trace attributes as the program's header dump."""
import datetime
import io
import itertools
import json
import struct
import sys
import warnings

import numpy as np
import pytest

import varnock
from support import (EXAMPLE, RECORDED, TapeDrive, program_records, record_blocks, same_as_records, sample,
                     segdgen, tape_blocks, trace_records)
from support import varnock as varnock_program

OPTIONS = [dict(aux=aux, gain=gain) for aux, gain in itertools.product((False, True), repeat=2)]


def quietly(function, *args, **options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", varnock.SegdWarning)
        return function(*args, **options)


@pytest.mark.parametrize("name", RECORDED + ["example"])
@pytest.mark.parametrize("options", OPTIONS, ids=lambda o: "aux={aux:d},gain={gain:d}".format(**o))
def test_every_sample_reads_as_its_records_in_both_modes(name, options):
    path = EXAMPLE if name == "example" else sample(name)
    data = path.read_bytes()
    records = program_records(data, **options)
    assert records
    assert same_as_records(quietly(varnock.read, path, **options), records)
    assert same_as_records(quietly(varnock.read, io.BytesIO(data), **options), records)
    if name != "example":  # the example is a stream without a sample count in every trace
        with TapeDrive(record_blocks(data)) as device:
            assert same_as_records(quietly(varnock.read, device, mode="block", **options), records)


# Revision 3 records of two shots, an auxiliary set and two seismic sets, each set its own descale
# multiplier (bytes 17-20 of its 96-byte descriptor, after general header blocks 1 to 3).
REV3_MULTIPLIERS = (0.5, 0.25, 3.0e-3)


def with_rev3_multipliers(header):
    header = bytearray(header)
    for k, multiplier in enumerate(REV3_MULTIPLIERS):
        struct.pack_into(">f", header, 96 + 96 * k + 16, multiplier)
    return bytes(header)


REV3_KINDS = [["revision=3.0", "format=8036"], ["revision=3.0", "format=8080"], ["revision=3.1", "format=9058"],
              ["revision=3.1", "format=9036", "extended=1"]]


@pytest.mark.parametrize("words", REV3_KINDS, ids=" ".join)
@pytest.mark.parametrize("options", OPTIONS, ids=lambda o: "aux={aux:d},gain={gain:d}".format(**o))
def test_revision_3_records_read_as_their_records_in_both_modes(words, options):
    words = [*words, "shots=2", "sets=2", "traces=3", "samples=70", "aux=1", "interval_us=500"]
    blocks = tape_blocks(segdgen(*words, mode="tape"))
    for shot in (0, blocks.index(b"") + 1):  # a record's header is its first block
        blocks[shot] = with_rev3_multipliers(blocks[shot])
    data = b"".join(blocks)
    records = program_records(data, **options)
    assert len(records) == 2 * (6 + options["aux"])
    assert same_as_records(quietly(varnock.read, io.BytesIO(data), **options), records)
    with TapeDrive(blocks) as device:
        assert same_as_records(quietly(varnock.read, device, mode="block", **options), records)
    if options["gain"]:  # the multipliers were applied
        assert records != program_records(data, aux=options["aux"])


def test_shot_values_and_array_shapes_of_a_recording():
    shots = quietly(varnock.read, sample("1111.0.0.fcnt"))
    assert len(shots) == 1
    header = shots[0].header
    assert (header["manufacturer"], header["revision"], header["format"]) == (20, (1, 6), 8058)
    assert (header["sample_interval"], header["traces"], header["scan_types"], header["channel_sets"]) == (
        1000, 9, 1, 3)
    assert header["datetime"].year == header["year"]
    assert shots[0].data.shape == (9, 30000) and shots[0].data.dtype == np.float32
    assert shots[0].headers.dtype == varnock.HEADER_DTYPE and len(shots[0].headers) == 9
    assert set(shots[0].headers["num_samples"]) == {30000}


def test_several_shots_of_several_lengths_and_the_shot_window():
    # Three shots of 24 traces; ns gives every trace of a stream one count, the headers' counts another.
    data = segdgen("shots=3", "traces=4", "sets=2", "samples=50", "aux=2", "extensions=1")
    for options in [{}, dict(aux=True), dict(ptmin=2), dict(ptmin=2, ptmax=2)]:
        shots = quietly(varnock.read, io.BytesIO(data), **options)
        assert same_as_records(shots, program_records(data, **options)), options
    # ns other than the traces' own count takes the stream out of step, until it ends inside a record.
    with pytest.raises(varnock.SegdError, match="traces not converted"):
        quietly(varnock.read, io.BytesIO(data), ns=20)
    assert [shot.header["shot"] for shot in quietly(varnock.read, io.BytesIO(data), ptmin=2)] == [2, 3]

    # Traces of different lengths come as a list of 1-D arrays.
    mixed = segdgen("traces=2", "samples=30") + segdgen("traces=2", "samples=40")
    shots = varnock.read(io.BytesIO(mixed))
    assert [shot.data.shape for shot in shots] == [(2, 30), (2, 40)]
    one_shot = segdgen("traces=3", "samples=30", "extensions=1")
    shot, = quietly(varnock.read, io.BytesIO(one_shot))
    assert shot.data.shape == (3, 30)


def test_traces_of_different_lengths_in_one_shot_are_a_list():
    # A tape whose trace blocks are cut shorter than the headers say: block mode keeps what each holds.
    blocks = tape_blocks(segdgen("traces=3", "samples=40", mode="tape"))
    blocks[2] = blocks[2][:-4 * 15]
    with TapeDrive(blocks) as device:
        shot, = quietly(varnock.read, device, mode="block")
    assert isinstance(shot.data, list)
    assert [len(trace) for trace in shot.data] == [40, 25, 40]
    assert list(shot.headers["num_samples"]) == [40, 25, 40]


@pytest.mark.parametrize("options", [{}, dict(aux=True, gain=True, ptmin=2)])
def test_iter_traces_gives_the_traces_of_read_one_at_a_time(options):
    data = segdgen("shots=3", "traces=5", "samples=64", "aux=1")
    shots = varnock.read(io.BytesIO(data), **options)
    traces = list(varnock.iter_traces(io.BytesIO(data), **options))
    assert len(traces) == sum(len(shot.headers) for shot in shots)
    expected = [(shot.header, row, trace) for shot in shots for row, trace in zip(shot.headers, shot.data)]
    for trace, (values, row, samples) in zip(traces, expected):
        assert trace.shot == values
        assert trace.header.tobytes() == row.tobytes()
        assert trace.data.tobytes() == samples.tobytes()
    # One dict per shot.
    assert len({id(trace.shot) for trace in traces}) == len(shots)


def test_iter_traces_stopped_early_ends_its_reading():
    data = segdgen("shots=20", "traces=50", "samples=200")
    for _ in range(50):
        traces = varnock.iter_traces(io.BytesIO(data))
        first = next(traces)
        assert first.header["field_trace_number"] == 1
        traces.close()
    assert len(list(itertools.islice(varnock.iter_traces(io.BytesIO(data)), 3))) == 3


@pytest.mark.parametrize("name", RECORDED)
def test_the_attributes_and_statistics_of_every_trace_are_those_of_the_programs_header_dump(name, tmp_path):
    path = sample(name)
    dump = tmp_path / "headers.jsonl"
    _, err, status = varnock_program([f"tape={path}", "use_stdio=1", "aux=1", "qc=1", f"headers={dump}"])
    assert status == 0, err
    traces = [line for line in map(json.loads, dump.read_text().splitlines()) if line["kind"] == "trace"]
    rows = np.concatenate([shot.headers for shot in quietly(varnock.read, path, aux=True, qc=True)])
    assert len(rows) == len(traces)
    epoch = datetime.datetime(1970, 1, 1)
    for row, trace in zip(rows, traces):
        # The dump writes the start time in full by its calendar fields.
        year, day, hour, minute, second, microsecond = (int(trace["start_" + part]) for part in (
            "year", "day", "hour", "minute", "second", "microsecond"))
        start = datetime.datetime(year, 1, 1, hour, minute, second, microsecond)
        start += datetime.timedelta(days=day - 1)
        assert row["start_time_us"] == (start - epoch) // datetime.timedelta(microseconds=1)
        assert row["samples"] == trace["num_samples"]
        for field in set(varnock.HEADER_DTYPE.names) - {"samples"}:
            value, expected = row[field].item(), trace[field]
            if expected is None:
                assert value != value, field  # NaN: not set
            elif field != "start_time_us":
                assert value == pytest.approx(expected, rel=1e-12), field


# Traces longer than a trace record holds (65,535 samples), taken whole: the program's records with
# split=65535 hold each in pieces, whose samples joined are the whole trace's.
LONG_SAMPLES = 70000


def long_rev2_stream():
    """A Revision 2 shot of one trace of LONG_SAMPLES, its count in its first extension (bytes 8-10)."""
    half = segdgen("format=8058", "traces=1", f"samples={LONG_SAMPLES // 2}", "extensions=1")
    trace = len(half) - 52 - 4 * (LONG_SAMPLES // 2)
    whole = bytearray(half + half[trace + 52:])
    whole[trace + 20 + 7:trace + 20 + 10] = LONG_SAMPLES.to_bytes(3, "big")
    return bytes(whole)


def joined_pieces(data):
    """(header bytes of the first piece, the samples of all pieces) of each trace, by the program's split."""
    out, err, status = varnock_program(["tape=-", "use_stdio=1", "split=65535"], data)
    assert status == 0, err
    pieces = list(trace_records.walk(out, sys.byteorder))
    return [(pieces[k][0], pieces[k][1] + pieces[k + 1][1]) for k in range(0, len(pieces), 2)]


def whole_traces(source, read, **options):
    """(header row, samples) of every trace that read or iter_traces gives with whole=True, none cut."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", varnock.SegdWarning)
        if read is varnock.read:
            traces = [(row, data) for shot in read(source, whole=True, **options)
                      for row, data in zip(shot.headers, shot.data)]
        else:
            traces = [(trace.header, trace.data) for trace in read(source, whole=True, **options)]
    assert not [w for w in caught if "do not fit" in str(w.message)]
    return traces


@pytest.mark.parametrize("read", [varnock.read, varnock.iter_traces], ids=lambda f: f.__name__)
@pytest.mark.parametrize("kind", ["revision 2", "revision 3"])
def test_whole_traces_hold_every_sample_in_both_modes(read, kind):
    if kind == "revision 2":
        data, blocks = long_rev2_stream(), None
    else:
        words = ["revision=3.0", "format=8036", "traces=2", f"samples={LONG_SAMPLES}", "interval_us=500"]
        data, blocks = segdgen(*words), tape_blocks(segdgen(*words, mode="tape"))
    expected = joined_pieces(data)
    assert len(expected) >= 1 and all(len(samples) == 4 * LONG_SAMPLES for _, samples in expected)
    sources = [lambda: io.BytesIO(data)] + ([lambda: TapeDrive(blocks)] if blocks else [])
    for source in sources:
        made = source()
        if isinstance(made, TapeDrive):
            with made as device:
                traces = whole_traces(device, read, mode="block")
        else:
            traces = whole_traces(made, read)
        assert [(row.tobytes()[:trace_records.HEADER_BYTES], samples.tobytes()) for row, samples in traces] == [
            (bytes(header), bytes(samples)) for header, samples in expected]
        # num_samples holds what its 16 bits can; samples the true count.
        assert [(row["num_samples"], row["samples"]) for row, _ in traces] == [(65535, LONG_SAMPLES)] * len(
            expected)

    # Without whole, the traces are cut as the program's records are, with its warning.
    with pytest.warns(varnock.SegdWarning, match="70000 samples do not fit in a trace record, 65535 kept"):
        shots = varnock.read(io.BytesIO(data))
    assert same_as_records(shots, program_records(data))


def test_a_whole_trace_whose_header_claims_billions_of_samples_ends_with_the_input():
    # The last trace of a Revision 3 record, 70,000 samples, whose first extension (bytes 25-28) claims
    # 4,294,967,295: the trace ends with the record's worth of samples in which the input ran out, not a
    # fill of 16 GiB, and the read ends as the program's run does.
    data = bytearray(segdgen("revision=3.0", "format=8058", "traces=1", f"samples={LONG_SAMPLES}"))
    first_sample = len(data) - 4 * LONG_SAMPLES
    data[first_sample - 8:first_sample - 4] = (2**32 - 1).to_bytes(4, "big")
    _, err, status = varnock_program(["tape=-", "use_stdio=1"], bytes(data))
    assert status == 1
    recorded = np.frombuffer(data[first_sample:], ">f4").astype(np.float32).tobytes()
    for read in (varnock.read, varnock.iter_traces):
        got = []
        with pytest.warns(varnock.SegdWarning, match="the input ends inside this trace"):
            with pytest.raises(varnock.SegdError, match="1 traces not converted") as raised:
                got.extend(trace.data for trace in read(io.BytesIO(bytes(data)), whole=True))
        if read is varnock.read:
            got = list(raised.value.shots[0].data)
        assert [len(samples) for samples in got] == [2 * 65535]
        assert got[0][:LONG_SAMPLES].tobytes() == recorded


def test_samples_only_without_the_header_rows():
    # Shots of two lengths, one with traces of two lengths (a cut trace block): the data is read()'s.
    blocks = tape_blocks(segdgen("shots=2", "traces=3", "samples=40", mode="tape"))
    blocks[2] = blocks[2][:-4 * 15]
    with TapeDrive(blocks) as device:
        full = quietly(varnock.read, device, mode="block")
    with TapeDrive(blocks) as device:
        bare = quietly(varnock.read, device, mode="block", headers=False)
    assert [shot.headers for shot in bare] == [None, None]
    assert [shot.header for shot in bare] == [shot.header for shot in full]
    for got, expected in zip(bare, full):
        assert [np.asarray(t).tobytes() for t in got.data] == [np.asarray(t).tobytes() for t in expected.data]
    data = segdgen("shots=3", "traces=5", "samples=64")
    traces = list(varnock.iter_traces(io.BytesIO(data), headers=False))
    assert [trace.header for trace in traces] == [None] * 15
    assert b"".join(trace.data.tobytes() for trace in traces) == b"".join(
        shot.data.tobytes() for shot in varnock.read(io.BytesIO(data)))


def read_outcome(source, **options):
    """(messages, fatal message or None, [(shot values, header rows)], [samples]) of read() of a path or of
    bytes."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            shots, failure = varnock.read(io.BytesIO(source) if isinstance(source, bytes) else source,
                                          **options), None
        except varnock.SegdError as error:
            shots, failure = error.shots, str(error)
    return ([str(w.message) for w in caught], failure, [(s.header, s.headers.tobytes()) for s in shots],
            [s.data for s in shots])


@pytest.mark.parametrize("data, options", [
    (b"".join(segdgen("traces=4", f"samples={n}", "aux=1", f"seed={n}") for n in (10, 3000, 70)),
     dict(aux=True, qc=True)),
    (segdgen("revision=3.0", "format=8058", "traces=2", f"samples={LONG_SAMPLES}"), dict(whole=True, qc=True)),
    (segdgen("revision=3.0", "format=8058", "traces=2", f"samples={LONG_SAMPLES}"), dict(qc=True)),
    (segdgen("shots=2", "traces=3", "samples=40", "extensions=1")[:-100], dict(qc=True)),
], ids=["shots of three lengths", "whole long traces", "long traces cut", "input ending in a trace"])
def test_a_read_without_samples_gives_the_rows_messages_and_failure_of_a_full_read(data, options):
    full, headers_only = read_outcome(data, **options), read_outcome(data, samples=False, **options)
    assert full[2] and headers_only[:3] == full[:3]
    assert headers_only[3] == [None] * len(full[2])


@pytest.mark.parametrize("cut, options", [(0, {}), (0, dict(ptmax=2)), (12345, dict(qc=True)), (0, dict(whole=True))],
                         ids=["whole file", "stopped after a shot", "ending in a trace", "whole traces"])
def test_a_large_file_read_by_path_is_read_as_its_bytes(tmp_path, cut, options):
    # A path of some megabytes is read ahead on a thread of its own; its bytes from a file object are not.
    data = segdgen("shots=5", "traces=240", "samples=4001", "format=8058", "extensions=1")
    data = data[:len(data) - cut]
    path = tmp_path / "large.segd"
    path.write_bytes(data)
    got, expected = read_outcome(path, **options), read_outcome(data, **options)
    assert got[:3] == expected[:3] and (cut != 0) == (got[1] is not None)
    assert [shot.tobytes() for shot in got[3]] == [shot.tobytes() for shot in expected[3]]


def test_many_shots_of_one_read_each_keep_their_own_samples():
    # Shots carved one after another from shared memory: each array holds its own shot's samples, also after
    # the others are let go of, and a shot kept alone is still right.
    data = b"".join(segdgen("traces=4", f"samples={n}", f"seed={n}") for n in (10, 3000, 70, 200000 // 4))
    expected = [np.asarray(shot.data).tobytes() for shot in varnock.read(io.BytesIO(data))]
    shots = varnock.read(io.BytesIO(data))
    last = shots[-1]
    del shots[:-1]
    assert last.data.tobytes() == expected[-1]
    assert [s.data.tobytes() for s in varnock.read(io.BytesIO(data))] == expected
    assert same_as_records(varnock.read(io.BytesIO(data)), program_records(data))
