"""to_obspy against ObsPy's own reader of the Fairfield node files (obspy.io.rg16), from the copy of ObsPy's
pure-Python parts that VARNOCK_OBSPY_DIR names; skipped, saying so, when that copy is absent."""
import builtins
import os
import pathlib
import sys
import warnings

import numpy as np
import pytest

import varnock
from support import SOURCE_DIR, sample

OBSPY_DIR = pathlib.Path(os.environ.get("VARNOCK_OBSPY_DIR", SOURCE_DIR.parent / "shared" / "obspy"))
FAIRFIELD = ["1111.0.0.fcnt", "1111.1.0.fcnt", "1111.2.0.fcnt", "3ch.fcnt"]


@pytest.fixture(scope="module")
def obspy_reader():
    if not (OBSPY_DIR / "obspy" / "__init__.py").is_file():
        pytest.skip(f"no ObsPy at {OBSPY_DIR}: set VARNOCK_OBSPY_DIR to a tree of ObsPy's pure-Python parts")
    sys.path.insert(0, str(OBSPY_DIR))
    try:
        from obspy.io.rg16.core import _read_rg16
    except ImportError as error:
        pytest.skip(f"ObsPy at {OBSPY_DIR} does not import: {error}")
    return _read_rg16


@pytest.mark.parametrize("name", FAIRFIELD)
def test_the_fairfield_files_as_obspy_reads_them(obspy_reader, name):
    # Samples, start times to the microsecond and station codes, trace by trace.
    path = sample(name)
    theirs = obspy_reader(str(path))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", varnock.SegdWarning)
        ours = varnock.to_obspy(path)
    assert len(ours) == len(theirs)
    for mine, other in zip(ours, theirs):
        assert mine.data.dtype == np.float32
        assert np.array_equal(mine.data, other.data.astype(np.float32))
        assert mine.stats.sampling_rate == other.stats.sampling_rate
        assert mine.stats.npts == other.stats.npts
        assert mine.stats.segd["num_samples"] == other.stats.npts
        assert mine.stats.starttime == other.stats.starttime
        assert (mine.stats.network, mine.stats.station, mine.stats.location, mine.stats.channel) == (
            other.stats.network, other.stats.station, other.stats.location, other.stats.channel)


def test_without_obspy_to_obspy_says_how_to_get_it(monkeypatch):
    real_import = builtins.__import__

    def no_obspy(name, *args, **kwargs):
        if name == "obspy" or name.startswith("obspy."):
            raise ImportError(f"No module named {name!r}")
        return real_import(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", no_obspy)
    with pytest.raises(ImportError, match="pip install obspy"):
        varnock.to_obspy(sample("3ch.fcnt"))
