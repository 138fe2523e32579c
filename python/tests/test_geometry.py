"""sps= through the Python reads, on the recorders' samples with SPS sets built for their stations: every trace
finds its station, the positions, water depths and offsets are the SPS set's (offsets by the test's own
arithmetic), the reads agree with the program's header dump; read_sps gives the tables; a refused card raises
SegdError naming the file and line."""
import importlib.util
import json
import math
import warnings

import numpy as np
import pytest

import varnock
from support import EXAMPLE, sample
from support import varnock as varnock_program


def point_card(kind, line, point, easting=None, northing=None, elevation=None, water_depth=None, index=1):
    """An SPS 2.1 R or S card."""
    def field(value, width, decimals):
        return " " * width if value is None else f"{value:{width}.{decimals}f}"
    return (f"{kind}{line:10.2f}{point:10.2f}  {index}G1" + " " * 14 + field(water_depth, 6, 1)
            + field(easting, 9, 1) + field(northing, 10, 1) + field(elevation, 6, 1) + "  1000000")


def relation_card(record, source_line, source_point, first, last, line, from_point, to_point):
    """An SPS 2.1 X card."""
    return (f"XT0001 {record:8d}11{source_line:10.2f}{source_point:10.2f}1{first:5d}{last:5d}1"
            f"{line:10.2f}{from_point:10.2f}{to_point:10.2f}1")


def write_set(path, cards):
    path.write_text("H00 SPS format version num.     SPS 2.1;\r\n" + "".join(c + "\r\n" for c in cards))
    return path


def stations_of(path):
    """(line, point) -> (x, y) of the traces of a recording, as the program's dump gives them."""
    rows = varnock.read(path)
    return {(float(r["receiver_line"]), float(r["receiver_point"])): (float(r["receiver_x"]), float(r["receiver_y"]))
            for shot in rows for r in shot.headers}


def test_a_smartsolo_node_takes_projected_positions_of_the_only_station_there(tmp_path):
    path = sample("453005811.2.2022.05.02.05.00.00.000.Z.segd")
    stations = stations_of(path)
    # The node writes its file counter (2) as the point index; the set has index 1 only.
    cards = [point_card("R", line, point, 500000 + 10 * point, 4000000 + line, 12.5)
             for line, point in stations]
    r = write_set(tmp_path / "nodes.r01", cards)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        shots = varnock.read(path, sps=r)
    headers = np.concatenate([s.headers for s in shots])
    assert headers.dtype.names == varnock.GEOMETRY_HEADER_DTYPE.names
    assert (headers["geometry"] == b"sps").all()
    assert (headers["coordinate_units"] == 1).all()
    np.testing.assert_array_equal(headers["receiver_x"], 500000 + 10 * headers["receiver_point"])
    np.testing.assert_array_equal(headers["receiver_elevation"], 12.5)
    texts = [str(w.message) for w in caught]
    assert any(t.startswith("sps: 1 of 1 records matched no source point") for t in texts), texts
    # The same merge, one trace at a time.
    rows = [t.header for t in varnock.iter_traces(path, sps=[str(r)])]
    assert [row["receiver_x"] for row in rows] == list(headers["receiver_x"])


def test_a_fairfield_node_keeps_its_water_depth_and_gets_offsets_from_relation_records(tmp_path):
    path = sample("1111.0.0.fcnt")
    (line, point), (x, y) = next(iter(stations_of(path).items()))
    sx, sy = x + 300.0, y - 400.0
    # The SPS station 30 m from where the node says it lay: beyond the default tolerance of 10 m.
    cards = [point_card("R", line, point, x + 18.0, y + 24.0, -999.9),
             point_card("S", 7, 1000, sx, sy, 3.5, water_depth=1399.5),
             relation_card(1, 7, 1000, 1, 3, line, point, point)]
    r = write_set(tmp_path / "line7.sps", cards)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        shots = varnock.read(path, sps=[r])
    headers = np.concatenate([s.headers for s in shots])
    assert (headers["geometry"] == b"sps").all()
    assert (headers["receiver_water_depth"] == 1408).all()  # blank in the set: the recorder's
    assert (headers["source_water_depth"] == 1399.5).all()
    assert (headers["source_point"] == 1000).all()  # the record has none: the relation's
    distance = math.hypot(x + 18.0 - sx, y + 24.0 - sy)
    np.testing.assert_allclose(headers["offset"], distance)  # another line: positive
    np.testing.assert_allclose(headers["cdp_x"], (x + 18.0 + sx) / 2)
    texts = [str(w.message) for w in caught]
    assert any("recorder positions more than 10 m from their SPS station; the farthest, R "
               f"{line:g}/{point:g} index 1, by 30.0 m" in t for t in texts), texts

    # The program's dump has the same values and status, and its SEG-Y the rounded offset at 37-40.
    dump = tmp_path / "dump.json"
    varnock_program([f"tape={path}", "use_stdio=1", f"sps={r}", f"headers={dump}", "segy=1"])
    traces = [json.loads(line) for line in dump.read_text().splitlines()
              if json.loads(line)["kind"] == "trace"]
    assert [t["offset"] for t in traces] == list(headers["offset"])
    assert {t["geometry"] for t in traces} == {"sps"}
    out, err, status = varnock_program([f"tape={path}", "use_stdio=1", f"sps={r}", "segy=1"])
    assert status == 0, err
    assert int.from_bytes(out[3600 + 36:3600 + 40], "big", signed=True) == round(distance)

    # The arrays of the package take the same files, in memory and read lazily.
    pytest.importorskip("xarray")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        np.testing.assert_allclose(varnock.to_xarray(path, sps=[r])["offset"], distance)
        if importlib.util.find_spec("dask"):
            np.testing.assert_allclose(varnock.to_xarray(path, sps=[r], chunks={"trace": 2})["offset"], distance)


def test_read_sps_gives_the_tables_and_a_refused_card_raises(tmp_path):
    r = write_set(tmp_path / "a.sps", [point_card("R", 1200, 2050.5, 451234.6, 6123456.8, 312.4),
                                       point_card("S", 3101, 1201.5, None, None, None),
                                       relation_card(10234, 3101, 1201.5, 1, 240, 1200, 2001, 2240)])
    tables = varnock.read_sps(r)
    assert tables["files"] == [(str(r), "2.1")]
    assert list(tables["R"]["point"]) == [2050.5]
    assert list(tables["R"]["easting"]) == [451234.6]
    assert math.isnan(tables["S"]["easting"][0])
    assert list(tables["X"]["to_receiver"]) == [2240]
    assert list(tables["X"]["card"]) == [4]

    bad = tmp_path / "bad.sps"
    card = point_card("R", 1, 2, 3, 4, 5)
    bad.write_text(card[:26] + "  1x" + card[30:] + "\n")
    for call in (lambda: varnock.read_sps([bad]), lambda: varnock.read(EXAMPLE, sps=bad)):
        with pytest.raises(varnock.SegdError, match=f"sps={bad} line 1 columns 27-30: static correction"):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                call()
    with pytest.raises(ValueError):
        varnock.read(EXAMPLE, sps=r, sps_tolerance=-1)
