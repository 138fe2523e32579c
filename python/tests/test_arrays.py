"""xarray Datasets, lazy surveys and Zarr stores: every entry point gives read()'s samples bit for bit and its
header rows, the nodes layout puts each trace in its cell, nothing of the samples is read before compute, a
cluster writes the store that this machine writes, and damaged input raises SegdError through each of them."""
import io
import json
import os
import pickle
import shutil
import subprocess
import sys
import warnings

import numpy as np
import pytest

import varnock
from support import (PROGRAM_ENVIRONMENT, RECORDED, TapeDrive, program_message, record_blocks, sample, segdgen,
                     varnock as program)

xr = pytest.importorskip("xarray", reason="python3-xarray is not installed")
pytest.importorskip("dask.array", reason="python3-dask is not installed")
pytest.importorskip("zarr", reason="python3-zarr is not installed")

VARNOCK_ZARR = os.environ.get("VARNOCK_ZARR", "varnock-zarr")


def varnock_zarr(*words, cwd=None):
    """varnock-zarr's run, its standard output and error as text. It runs in the interpreter's environment,
    the sanitizer's runtime preloaded for the module where a sanitizer build has one."""
    return subprocess.run([VARNOCK_ZARR, *words], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          cwd=cwd)


FAIRFIELD = ["1111.0.0.fcnt", "1111.1.0.fcnt", "1111.2.0.fcnt"]
SMARTSOLO = [name for name in RECORDED if name.startswith("453")]


@pytest.fixture(autouse=True)
def quiet():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", varnock.SegdWarning)
        yield


def written(folder, name, data):
    path = folder / name
    path.write_bytes(data)
    return str(path)


@pytest.fixture
def generated(tmp_path):
    """Two segdgen files of three shots and one, traces of 50 and 30 samples, auxiliary traces among them."""
    return [written(tmp_path, "a.segd", segdgen("shots=3", "traces=4", "sets=2", "samples=50", "aux=2",
                                                "extensions=1")),
            written(tmp_path, "b.segd", segdgen("traces=3", "samples=30", "format=8036", "seed=5"))]


def expected(paths, **options):
    """read()'s samples of the paths, NaN after the end of a shorter trace, and its header rows."""
    shots = [shot for path in paths for shot in varnock.read(path, **options)]
    traces = [trace for shot in shots for trace in shot.data]
    samples = np.full((len(traces), max(map(len, traces))), np.nan, dtype=np.float32)
    for row, trace in enumerate(traces):
        samples[row, :len(trace)] = trace
    return samples, np.concatenate([shot.headers for shot in shots])


def assert_traces(dataset, paths, **options):
    samples, headers = expected(paths, **options)
    assert dataset["amplitude"].dims == ("trace", "sample")
    assert dataset["amplitude"].dtype == np.float32
    np.testing.assert_array_equal(dataset["amplitude"].values.view(np.uint32), samples.view(np.uint32))
    for name in varnock.HEADER_DTYPE.names:
        assert dataset[name].dims == ("trace",) and dataset[name].dtype == headers.dtype[name], name
        np.testing.assert_array_equal(dataset[name].values, headers[name], err_msg=name)


def stored(paths, store, **options):
    varnock.to_zarr(paths, store, **options)
    return xr.open_zarr(store)


def entry_points(paths, tmp_path, **options):
    """The Dataset of every entry point over the paths (to_xarray for one)."""
    results = {"open_survey": varnock.open_survey(paths, **options),
               "open_survey by shot": varnock.open_survey(paths, chunks="shot", **options),
               "to_zarr": stored(paths, tmp_path / "store", **options)}
    if len(paths) == 1:
        results["to_xarray"] = varnock.to_xarray(paths[0], **options)
        results["to_xarray lazy"] = varnock.to_xarray(paths[0], chunks={"trace": 2}, **options)
    return results


@pytest.mark.parametrize("options", [{}, dict(aux=True, gain=True, ptmin=2)], ids=["plain", "aux,gain,ptmin"])
def test_every_entry_point_gives_reads_traces_of_generated_files(generated, tmp_path, options):
    for paths in (generated, generated[:1]):
        for name, dataset in entry_points(paths, tmp_path / str(len(paths)), **options).items():
            assert_traces(dataset, paths, **options)
            assert list(dataset["shot"].values) == [row for path in paths for shot in varnock.read(
                path, **options) for row in [shot.header["shot"]] * len(shot.headers)], name
    one = varnock.to_xarray(generated[0], **options)
    shot = varnock.read(generated[0])[0].header
    assert one["time"].attrs["units"] == "s"
    np.testing.assert_array_equal(one["time"].values, np.arange(50) * shot["sample_interval"] / 1e6)
    # attrs: what every shot shares, as JSON takes it.
    assert one.attrs["format"] == 8058 and "shot" not in one.attrs
    assert varnock.to_xarray(generated[1]).attrs["shot"] == 1


@pytest.mark.parametrize("name", RECORDED)
def test_every_entry_point_gives_reads_traces_of_each_recording(name, tmp_path):
    path = str(sample(name))
    for entry, dataset in entry_points([path], tmp_path).items():
        assert_traces(dataset, [path])
        header = varnock.read(path)[0].header
        assert dataset.attrs["revision"] == list(header["revision"]), entry
        assert dataset.attrs["datetime"] == header["datetime"].isoformat(), entry
        assert dataset["time"].values[1] == header["sample_interval"] / 1e6, entry


def test_a_survey_of_every_recording_in_one_store(tmp_path):
    paths = [str(sample(name)) for name in RECORDED]
    dataset = stored(paths, tmp_path / "survey")
    assert_traces(dataset, paths)
    assert dataset.sizes == {"trace": 1592, "sample": 30000}
    assert "time" not in dataset  # three sample intervals: no one time axis
    assert dataset.attrs["files"] == [os.path.abspath(path) for path in paths]
    assert list(np.unique(dataset["file"], return_counts=True)[1]) == [9, 9, 9, 6, 359, 600, 600]
    metadata = json.loads((tmp_path / "survey" / ".zmetadata").read_text())["metadata"]
    assert metadata["amplitude/.zarray"]["chunks"] == [64, 30000]


def test_traces_longer_than_a_trace_record_whole_or_cut_as_read_gives_them(tmp_path):
    path = written(tmp_path, "long.segd", segdgen("revision=3.0", "traces=2", "samples=70000"))
    for whole, length in ((True, 70000), (False, 65535)):
        for name, dataset in entry_points([path], tmp_path / f"whole{whole:d}", whole=whole).items():
            assert dataset.sizes["sample"] == length, name
            assert_traces(dataset, [path], whole=whole)


def test_a_file_object_and_a_tape_drive_read_in_memory():
    data = segdgen("shots=2", "traces=3", "samples=40", "extensions=1")
    from_path_like = varnock.to_xarray(io.BytesIO(data))
    with TapeDrive(record_blocks(sample("3ch.fcnt").read_bytes())) as device:
        from_tape = varnock.to_xarray(device, mode="block")
    assert_traces(from_tape, [str(sample("3ch.fcnt"))])
    assert from_path_like.sizes == {"trace": 6, "sample": 40}
    with pytest.raises(TypeError, match="must be a path"):
        varnock.to_xarray(io.BytesIO(data), chunks={})


def cells_hold_traces(dataset, paths):
    """Whether each trace of read() is in the cell of its receiver line, receiver and component (1 when
    unset), the cell's segments in the order of their start times (ties in input order), the rest empty."""
    shots = [shot for path in paths for shot in varnock.read(path)]
    headers = np.concatenate([shot.headers for shot in shots])
    traces = [trace for shot in shots for trace in shot.data]
    component = np.where(np.isnan(headers["component"]), 1, headers["component"])
    for key in set(zip(headers["receiver_line"], headers["receiver_point"], component)):
        mine = [k for k in range(len(traces)) if (headers["receiver_line"][k], headers["receiver_point"][k],
                                                   component[k]) == key]
        mine.sort(key=lambda k: headers["start_time_us"][k])  # a stable sort: ties stay in input order
        cell = dataset.sel(receiver_line=key[0], receiver=key[1], component=key[2]).compute()
        assert list(cell["trace_mask"].values) == [True] * len(mine) + [False] * (cell.sizes["segment_index"]
                                                                                  - len(mine))
        assert list(cell["epoch"].values[:len(mine)]) == list(headers["start_time_us"][mine])
        assert list(cell["trace_num_orig_record"].values[:len(mine)]) == list(
            headers["field_trace_number"][mine])
        for segment, k in enumerate(mine):
            got = cell["amplitude"].values[segment]
            assert got[:len(traces[k])].tobytes() == traces[k].tobytes()
            assert np.isnan(got[len(traces[k]):]).all()
        assert np.isnan(cell["amplitude"].values[len(mine):]).all()
    return int(dataset["trace_mask"].sum()) == len(traces)


@pytest.mark.parametrize("names, shape, empty", [
    (FAIRFIELD, (1, 1, 3, 9, 30000), 0),
    (["3ch.fcnt"], (1, 1, 3, 2, 15000), 0),
    (SMARTSOLO, (1, 2, 1, 1200, 1501), 841),
], ids=["fairfield", "3ch", "smartsolo"])
def test_the_nodes_layout_puts_each_trace_in_its_cell(names, shape, empty, tmp_path):
    paths = [str(sample(name)) for name in names]
    datasets = [varnock.open_survey(paths, layout="nodes"), stored(paths, tmp_path / "nodes", layout="nodes")]
    if len(paths) == 1:
        datasets.append(varnock.to_xarray(paths[0], layout="nodes"))
        datasets.append(varnock.to_xarray(paths[0], layout="nodes", chunks={"segment_index": 1}))
    for dataset in datasets:
        assert dataset["amplitude"].shape == shape
        assert dataset["amplitude"].dims == ("receiver_line", "receiver", "component", "segment_index", "time")
        assert int((~dataset["trace_mask"]).sum()) == empty
        assert cells_hold_traces(dataset, paths)
        assert dataset["receiver_line"].dtype == np.uint32 and dataset["component"].dtype == np.uint8
        assert dataset["time"].attrs["units"] == "s" and dataset["epoch"].dtype == np.int64
        rows = varnock.read(paths[0])[0].headers
        assert dataset["group_coord_x"].values.flat[0] == rows["receiver_x"][0]
    if names == FAIRFIELD:
        assert list(datasets[0]["component"].values) == [12, 13, 14]
    if names == SMARTSOLO:
        # 453005811.10 sorts before 453005811.2 by name, but starts later: its traces follow.
        receiver = datasets[1].sel(receiver_line=1, receiver=4, component=1)
        epochs = receiver["epoch"].values
        assert (np.diff(epochs) > 0).all()
        assert epochs[600] == varnock.read(paths[SMARTSOLO.index(
            "453005811.10.2022.05.02.13.00.00.000.Z.segd")])[0].headers["start_time_us"][0]
        chunks = datasets[1]["amplitude"].encoding["chunks"]
        assert chunks == (1, 1, 1, 180, 1501)


def rows(**columns):
    """Header rows of the given columns (the rest NaN or 0), one per value."""
    count = len(next(iter(columns.values())))
    headers = np.zeros(count, dtype=varnock.HEADER_DTYPE)
    for name in varnock.HEADER_DTYPE.names:
        if headers.dtype[name].kind == "f":
            headers[name] = np.nan
    for name, values in columns.items():
        headers[name] = values
    return headers


def test_the_grid_of_node_headers():
    from varnock import nodes
    # Line 2 has receiver 20 only, so line 1's cells of it and line 2's of 10 are empty; component unset is 1;
    # the cell (1, 10, 1) has three recordings, two starting at once (kept in input order).
    cells = nodes.grid(rows(receiver_line=[1, 1, 2, 1, 1], receiver_point=[10, 10, 20, 10, 10],
                            component=[np.nan, np.nan, np.nan, np.nan, 3],
                            start_time_us=[30, 10, 5, 10, 0]), 10, "test")
    assert [list(cells.lines), list(cells.receivers), list(cells.components)] == [[1, 2], [10, 20], [1, 3]]
    assert cells.shape == (2, 2, 2, 3)
    segments = np.unravel_index(cells.cell, cells.shape)[3]
    assert list(segments) == [2, 0, 0, 1, 0]
    assert cells.lines.dtype == np.uint32 and cells.components.dtype == np.uint8

    fractional = nodes.grid(rows(receiver_line=[1.5, 2], receiver_point=[1, 1], component=[12, 300]), 10, "test")
    assert fractional.lines.dtype == np.float64 and fractional.components.dtype == np.float64
    assert fractional.receivers.dtype == np.uint32

    with pytest.raises(ValueError, match="trace 1 has no receiver line or point"):
        nodes.grid(rows(receiver_line=[1, np.nan], receiver_point=[1, 2]), 10, "test")
    sparse = np.arange(400, dtype=float)  # every trace a line and a receiver of its own: 160,000 cells
    with pytest.raises(ValueError, match="160000 cells for 400 traces: too sparse"):
        nodes.grid(rows(receiver_line=sparse, receiver_point=sparse), 10, "test")
    # 1,100 cells of one-sample traces but for one of 65,535: every cell would hold 65,535.
    lines = np.arange(1100, dtype=float)
    with pytest.raises(ValueError, match="66634 samples would take 72088500 once padded"):
        nodes.grid(rows(receiver_line=lines, receiver_point=lines * 0, samples=[65535] + [1] * 1099), 65535,
                   "test")


def test_a_nodes_dataset_holds_one_sample_interval_and_traces_with_positions(tmp_path):
    paths = [str(sample("3ch.fcnt")), str(sample("1111.0.0.fcnt"))]
    for entry in (lambda: varnock.open_survey(paths, layout="nodes"),
                  lambda: varnock.to_zarr(paths, tmp_path / "mixed", layout="nodes")):
        with pytest.raises(ValueError, match=r"the sample interval \(µs\) differs among the traces \(1000, 2000\)"):
            entry()
    assert not (tmp_path / "mixed").exists()
    empty = written(tmp_path, "empty.segd", segdgen("traces=0"))  # a whole record without traces
    for dataset in (varnock.to_xarray(empty, layout="nodes"), varnock.open_survey([empty], layout="nodes"),
                    stored([empty], tmp_path / "empty", layout="nodes")):
        assert dataset["amplitude"].shape == (0, 0, 0, 0, 0)
    with pytest.raises(ValueError, match="no receiver line or point"):  # segdgen sets no positions
        varnock.to_xarray(written(tmp_path, "g.segd", segdgen("traces=2", "samples=10")), layout="nodes")


def counting_sample_reads(monkeypatch):
    """A list that grows by the path of every sample block that the lazy datasets made after this read."""
    calls = []
    read_samples = varnock.arrays.read_samples

    def counted(path, *arguments):
        calls.append(path)
        return read_samples(path, *arguments)
    monkeypatch.setattr(varnock.arrays, "read_samples", counted)
    return calls


def lazy_datasets(paths):
    return (varnock.open_survey(paths), varnock.open_survey(paths, chunks="shot"),
            varnock.to_xarray(paths[0], chunks={"trace": 3}))


def test_nothing_of_the_samples_is_read_before_compute(generated, monkeypatch):
    for dataset in lazy_datasets(generated):
        graph = dict(dataset["amplitude"].data.__dask_graph__())
        assert len(pickle.dumps(graph)) < 4096  # paths and read tasks of this module, no samples
    calls = counting_sample_reads(monkeypatch)
    survey, by_shot, one = lazy_datasets(generated)
    assert calls == []
    assert survey["amplitude"].chunks == ((24, 3), (50,))  # one chunk per file
    assert by_shot["amplitude"].chunks == ((8, 8, 8, 3), (50,))  # one per shot
    assert one["amplitude"].chunks == ((3,) * 8, (50,))
    assert_traces(survey, generated)
    assert sorted(calls) == sorted(generated)
    del calls[:]
    by_shot["amplitude"].values
    assert sorted(calls) == [generated[0]] * 3 + [generated[1]]


def test_a_lazy_read_of_a_file_that_changed_fails(generated, tmp_path):
    survey = varnock.open_survey(generated)
    shutil.copy(generated[0], generated[1])
    with pytest.raises(ValueError, match=f"^{generated[1]}: the file changed after its headers were read$"):
        survey["amplitude"].values
    shutil.copy(hostile("cut", tmp_path), generated[1])
    with pytest.raises(varnock.SegdError, match=f"^{generated[1]}: "):
        survey["amplitude"].values


DAMAGES = subprocess.run([os.environ.get("SEGDGEN", "segdgen"), "damage=list"], check=True,
                         stdout=subprocess.PIPE, text=True, env=PROGRAM_ENVIRONMENT).stdout.split()


def hostile(name, folder):
    """A path of hostile input: a file of segdgen's damage table, a Revision 3 record cut inside its third
    trace, a directory, a path that is not there."""
    if name in DAMAGES:
        return written(folder, "damaged.segd", segdgen("format=8036", "traces=3", "samples=10", "extensions=1",
                                                       "trailers=1", f"damage={name}"))
    if name == "cut":
        record = segdgen("revision=3.0", "format=8058", "traces=4", "samples=50")
        return written(folder, "damaged.segd", record[:len(record) - 2 * (20 + 32 + 4 * 50) + 30])
    return str(folder) if name == "directory" else str(folder / "absent.segd")


@pytest.mark.parametrize("name", DAMAGES + ["cut", "directory", "absent"])
def test_hostile_input_raises_through_every_entry_point_as_the_program_ends(name, tmp_path):
    inputs = tmp_path / "inputs"
    inputs.mkdir()
    path = hostile(name, inputs)
    _, err, status = program([f"tape={path}", "use_stdio=1", "aux=1"])
    assert status in (0, 1), err
    message = None if status == 0 else program_message(err)
    if name in ("directory", "absent"):  # refused as open() refuses it
        with pytest.raises(OSError) as refused:
            open(path, "rb")
        message = str(refused.value)
    entries = {"to_xarray": (lambda: varnock.to_xarray(path, aux=True), ""),
               "to_xarray lazy": (lambda: varnock.to_xarray(path, chunks={}, aux=True), ""),
               "open_survey": (lambda: varnock.open_survey([path], aux=True), f"{path}: "),
               "to_zarr": (lambda: varnock.to_zarr([path], tmp_path / "store", aux=True), f"{path}: ")}
    for entry, (call, prefix) in entries.items():
        shutil.rmtree(tmp_path / "store", ignore_errors=True)
        if message is None:
            call()
        else:
            with pytest.raises(varnock.SegdError) as failed:
                call()
            assert str(failed.value) == prefix + message, entry
    if name in ("directory", "absent"):
        return  # refused before any read, as not a file
    shutil.rmtree(tmp_path / "store", ignore_errors=True)
    run = varnock_zarr(path, "--out", str(tmp_path / "cli"), "--aux")
    assert run.stdout == ""
    if message is None:
        assert run.returncode == 0, run.stderr
    else:
        assert run.returncode == 1 and run.stderr.endswith(f"varnock-zarr: {path}: {message}\n"), run.stderr
        assert os.listdir(tmp_path) == ["inputs"]  # no store, no temporary


def test_traces_too_sparse_to_pad_are_refused(tmp_path):
    # 1,100 one-sample traces and one of 65,535: padded, 72 million samples for 66,635.
    path = written(tmp_path, "sparse.segd", segdgen("traces=1100", "samples=1") + segdgen("traces=1", "samples=65535"))
    for call in (lambda: varnock.to_xarray(path), lambda: varnock.to_xarray(path, chunks={}),
                 lambda: varnock.open_survey([path]), lambda: varnock.to_zarr([path], tmp_path / "store")):
        with pytest.raises(ValueError, match="1101 traces padded to 65535 samples: 66635 samples would take "):
            call()
    run = varnock_zarr(path, "--out", str(tmp_path / "cli"))
    assert run.returncode == 1 and "too sparse to lay out as an array" in run.stderr
    assert os.listdir(tmp_path) == ["sparse.segd"]


@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")  # tornado, under distributed
def test_a_cluster_writes_the_store_this_machine_writes(tmp_path):
    distributed = pytest.importorskip("distributed", reason="python3-distributed is not installed")
    fairfield = [str(sample(name)) for name in FAIRFIELD]
    generated = [written(tmp_path, "g.segd", segdgen("shots=2", "traces=5", "samples=300"))]
    cases = {"nodes": (fairfield, dict(layout="nodes")), "traces": (fairfield + generated, {})}
    for name, (paths, options) in cases.items():
        varnock.to_zarr(paths, tmp_path / f"{name}-local", **options)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            client.restart()
            varnock.to_zarr(*cases["nodes"][:1], tmp_path / "nodes-cluster", scheduler=client, **cases["nodes"][1])
            assert all(client.run(lambda: "varnock" in sys.modules).values())
        varnock.to_zarr(cases["traces"][0], tmp_path / "traces-cluster", scheduler=cluster.scheduler_address)
    with pytest.raises(ValueError):
        distributed.default_client()  # the Client made from the address was not left as the default
    for name in cases:
        local, remote = tmp_path / f"{name}-local", tmp_path / f"{name}-cluster"
        files = sorted(os.path.relpath(os.path.join(root, file), local)
                       for root, _, names in os.walk(local) for file in names)
        assert files == sorted(os.path.relpath(os.path.join(root, file), remote)
                               for root, _, names in os.walk(remote) for file in names)
        for file in files:
            assert (local / file).read_bytes() == (remote / file).read_bytes(), file


BLOCKER = """
import sys
sys.modules.update(dict.fromkeys({blocked!r}))  # an import of these raises ImportError
import varnock
assert len(varnock.read({path!r})[0].headers) == 2
try:
    {call}
except ImportError as error:
    print(error)
"""


@pytest.mark.parametrize("blocked, call, package", [
    ({"xarray", "dask", "zarr", "distributed"}, "varnock.to_xarray({path!r})", "python3-xarray"),
    ({"dask"}, "varnock.open_survey([{path!r}])", "python3-dask"),
    ({"dask"}, "varnock.to_xarray({path!r}, chunks={{}})", "python3-dask"),
    ({"zarr"}, "varnock.to_zarr([{path!r}], 'store')", "python3-zarr"),
    ({"distributed"}, "varnock.to_zarr([{path!r}], 'store', scheduler='tcp://127.0.0.1:1')", "python3-distributed"),
], ids=["xarray", "dask", "dask lazy", "zarr", "distributed"])
def test_a_missing_optional_package_is_named_and_the_rest_works(blocked, call, package, tmp_path):
    path = written(tmp_path, "g.segd", segdgen("traces=2", "samples=10"))
    script = BLOCKER.format(blocked=blocked, path=path, call=call.format(path=path))
    run = subprocess.run([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert f"install Debian's package {package} (apt-get install {package})" in run.stdout
    assert not (tmp_path / "store").exists()


def test_varnock_zarr_writes_the_store_of_to_zarr(generated, tmp_path):
    store = tmp_path / "out.zarr"
    run = varnock_zarr(*generated, "--out", str(store))
    assert run.returncode == 0, run.stderr
    *messages, summary = run.stderr.splitlines()
    assert messages == ["varnock-zarr: segd_dem_trace_header.the = 1"]  # once, though read twice
    assert summary.startswith(f"varnock-zarr: 2 inputs, 27 traces into {store} (traces), ")
    assert_traces(xr.open_zarr(store), generated)
    again = varnock_zarr(generated[1], "--out", str(store))
    assert (again.returncode, again.stderr) == (1, f"varnock-zarr: {store} exists: --overwrite replaces it\n")
    replaced = varnock_zarr(generated[1], "--out", str(store), "--overwrite")
    assert replaced.returncode == 0, replaced.stderr
    assert_traces(xr.open_zarr(store), generated[1:])
    assert sorted(os.listdir(tmp_path)) == ["a.segd", "b.segd", "out.zarr"]
    for words, status, text in [([str(tmp_path / "absent"), "--out", "x"], 1, "absent: not a file"),
                                ([generated[0]], 2, "the following arguments are required: --out"),
                                ([generated[0], "--out", "x", "--layout", "grid"], 2, "invalid choice")]:
        run = varnock_zarr(*words, cwd=tmp_path)
        assert run.returncode == status and text in run.stderr, words
