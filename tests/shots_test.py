#!/usr/bin/env python3
"""varnock-shots run as users run it, on synthetic continuous recordings written by segdgen.

usage: shots_test.py SHOTS SEGDGEN PYTHON_DIR (VARNOCK_SAMPLES_DIR: the recorders' sample files, if any)

Two receivers record in Revision 3 extended recording mode, in files of ten seconds: receiver 1/1 (two channel
sets) the whole time, receiver 1/2 on a grid of its own (a quarter of its interval later), with its second file
missing. Every gather is compared sample for sample with the recorded samples looked up by their times, on a
local pool and on a dask.distributed LocalCluster; the shot list's errors end the run before any work.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import warnings

SHOTS, SEGDGEN, PYTHON_DIR = sys.argv[1:4]
SAMPLES_DIR = os.environ.get("VARNOCK_SAMPLES_DIR", "")
sys.path.insert(0, PYTHON_DIR)
sys.path.insert(0, os.path.dirname(SHOTS))
import numpy as np  # noqa: E402
import varnock  # noqa: E402
from varnock_records import HeaderStruct, SEGY_TRACE_FIELDS, SEGY_EXTENSION_1_FIELDS  # noqa: E402

T0_US = 1_723_402_800_000_000  # 2024-08-11T19:00:00Z
FILE_US = 10_000_000
ENV = dict(os.environ, PYTHONPATH=PYTHON_DIR)
# segdgen runs without what a sanitizer build preloads into the interpreters, since it carries its own.
PROGRAM_ENV = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
TRACE_HEADER = HeaderStruct(">", SEGY_TRACE_FIELDS)
EXTENSION_1 = HeaderStruct(">", SEGY_EXTENSION_1_FIELDS)


def iso(time_us):
    seconds, fraction = divmod(time_us, 1_000_000)
    return np.datetime_as_string(np.datetime64(seconds, "s")) + f".{fraction:06d}Z"


def segdgen(path, *words):
    with open(path, "wb") as file:
        subprocess.run([SEGDGEN, "revision=3.0", "extended=1", *words], stdout=file, env=PROGRAM_ENV, check=True)


def shots(*arguments, env=ENV):
    return subprocess.run([SHOTS, *arguments], capture_output=True, text=True, env=env, check=False, timeout=240)


def write_text(path, text):
    with open(path, "w") as file:
        file.write(text)


def read_segy(path, extension_1=False):
    """(binary header bytes, [(trace header, extension 1 or None, samples)]) of a SEG-Y file as written."""
    with open(path, "rb") as file:
        data = file.read()
    traces, at = [], 3600
    while at < len(data):
        header = TRACE_HEADER.unpack_from(data, at)
        at += 240
        extension = None
        if extension_1:
            extension = EXTENSION_1.unpack_from(data, at)
            at += 240
        traces.append((header, extension, np.frombuffer(data, ">f4", header.num_samples, at).astype(np.float32)))
        at += 4 * header.num_samples
    return data[3200:3600], traces


def recorded(folder):
    """{(line, point, channel set): {time µs: sample}} of every recording in FOLDER, and each one's interval."""
    samples, intervals = {}, {}
    for name in sorted(os.listdir(folder)):
        for trace in varnock.iter_traces(os.path.join(folder, name), whole=True):
            h = trace.header
            key = (float(h["receiver_line"]), float(h["receiver_point"]), float(h["channel_set"]))
            interval = int(h["sample_interval"])
            intervals[key] = interval
            times = int(h["start_time_us"]) + interval * np.arange(len(trace.data))
            samples.setdefault(key, {}).update(zip(times.tolist(), trace.data.tolist()))
    return samples, intervals


class Survey(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="shots-test-")
        cls.inputs = os.path.join(cls.folder, "nodes")
        os.makedirs(cls.inputs)
        for k in range(3):
            # Receiver 1/1: two channel sets at 125 µs, in files that follow one another sample-exactly, their
            # traces longer than a trace record holds.
            segdgen(os.path.join(cls.inputs, f"r1_{k}.segd"), f"start_us={T0_US + k * FILE_US}", "samples=80000",
                    "interval_us=125", "traces=1", "sets=2", "receiver_line=1", "receiver_point=1", f"seed={k + 1}")
            # Receiver 1/2: 2 ms, its grid 500 µs later; its second file is missing (a gap of ten seconds).
            if k != 1:
                segdgen(os.path.join(cls.inputs, f"r2_{k}.segd"), f"start_us={T0_US + 500 + k * FILE_US}",
                        "samples=5000", "interval_us=2000", "traces=1", "receiver_line=1", "receiver_point=2",
                        f"seed={k + 10}")
        cls.samples, cls.intervals = recorded(cls.inputs)
        cls.shot_times = {
            101: T0_US + 9_000_000 + 250,   # straddles the first two files of 1/1; 1/2 runs into its gap
            102: T0_US + 14_000_000,         # in the gap of 1/2
            103: T0_US - 500_000,            # begins before the recording
            104: T0_US - 60_000_000,         # long before it: every trace dead
            105: T0_US + 25_000_000 + 1,     # the last files, a time between samples
        }
        cls.list = os.path.join(cls.folder, "shots.csv")
        write_text(cls.list, "time,source_x,field_record,source_point,source_line\n" + "".join(
            f"{iso(time_us)},{1000 + number},{number},{number - 100},7\n"
            for number, time_us in cls.shot_times.items()))
        cls.out = os.path.join(cls.folder, "out")
        cls.first = shots("--shots", cls.list, "--length", "2000", "--pre", "100", "--out", cls.out, "--jobs", "3",
                        "--segy-ext", cls.inputs)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def expected(self, key, time_us, pre_us=100_000, length_us=2_000_000):
        """The samples of a gather's trace from the recorded ones by their times, its first sample's time, and
        how many have no recorded sample."""
        interval = self.intervals[key]
        grid = min(self.samples[key]) % interval
        first = time_us - pre_us + (grid - (time_us - pre_us)) % interval
        times = first + interval * np.arange((pre_us + length_us) // interval)
        values = np.array([self.samples[key].get(t, 0.0) for t in times.tolist()], dtype=np.float32)
        missing = sum(t not in self.samples[key] for t in times.tolist())
        return values, first, missing

    def test_gathers_are_the_recorded_samples(self):
        self.assertEqual(self.first.returncode, 0, self.first.stderr)
        for number, time_us in self.shot_times.items():
            with self.subTest(shot=number):
                binary, traces = read_segy(os.path.join(self.out, f"shot_{number}.sgy"), extension_1=True)
                with open(os.path.join(self.out, f"shot_{number}.jsonl")) as file:
                    dump = [json.loads(line) for line in file]
                keys = sorted(self.samples)
                self.assertEqual([(t[0].receiver_line, t[0].receiver_point) for t in traces],
                                 [(int(k[0]), int(k[1])) for k in keys])
                for sequence, (key, (header, extension, data), line) in enumerate(zip(keys, traces, dump), 1):
                    values, first, missing = self.expected(key, time_us)
                    np.testing.assert_array_equal(data, values)
                    self.assertEqual(data.tobytes(), values.tobytes())  # bit for bit, signs of zeros too
                    self.assertEqual(line["padded_samples"], missing)
                    self.assertEqual((line["num_samples"], line["samples"]), (len(values), len(values)))
                    self.assertEqual(line["start_time_us"], first)
                    self.assertEqual(line["sequence"], sequence)
                    self.assertEqual(header.trace_id_code, 2 if missing == len(values) else 1)
                    self.assertEqual((header.field_record_number, header.sequence_in_file,
                                      header.ensemble_trace_number, header.time_basis),
                                     (number, sequence, sequence, 4))
                    self.assertEqual(header.sample_interval, self.intervals[key])
                    self.assertEqual(extension.nanoseconds, first % 1_000_000 * 1000)
                    seconds = np.datetime64(first // 1_000_000, "s").astype(object)
                    self.assertEqual((header.year_recorded, header.day_of_year, header.hour_of_day,
                                      header.minute_of_hour, header.second_of_minute),
                                     (seconds.year, seconds.timetuple().tm_yday, seconds.hour, seconds.minute,
                                      seconds.second))
                    self.assertEqual((header.energy_source_point, header.source_x, header.coordinate_scalar),
                                     (number - 100, (1000 + number) * 100, -100))
                    self.assertEqual((line["source_line"], line["source_x"]), (7, 1000 + number))
                fixed, = struct.unpack_from(">h", binary, 302)
                self.assertEqual(fixed, 0)  # 125 µs and 2 ms traces: not one length

    def test_the_cases_of_the_fixture(self):
        # The fixture holds what it is meant to: each case shows in the counts of shots.tsv.
        with open(os.path.join(self.out, "shots.tsv")) as file:
            header, *lines = [line.rstrip("\n").split("\t") for line in file]
        rows = {int(line[0]): dict(zip(header, line)) for line in lines}
        counts = {number: (int(row["traces"]), int(row["padded"]), int(row["without_recording"]))
                  for number, row in rows.items()}
        self.assertEqual(counts, {101: (3, 1, 0), 102: (3, 0, 1), 103: (3, 3, 0), 104: (3, 0, 3), 105: (3, 0, 0)})
        self.assertEqual(int(rows[101]["output_bytes"]), os.path.getsize(os.path.join(self.out, "shot_101.sgy")))

    def test_a_second_run_writes_only_what_changed(self):
        before = {name: os.stat(os.path.join(self.out, name)).st_mtime_ns for name in os.listdir(self.out)
                  if name.startswith("shot_")}
        again = shots("--shots", self.list, "--length", "2000", "--pre", "100", "--out", self.out, "--segy-ext",
                      self.inputs)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("5 shots, 0 written, 5 skipped", again.stderr)
        changed = os.path.join(self.folder, "changed.csv")
        with open(self.list) as file:
            write_text(changed, file.read().replace(",1103,103,", ",1203,103,"))
        out = os.path.join(self.folder, "rerun")
        shutil.copytree(self.out, out)
        third = shots("--shots", changed, "--length", "2000", "--pre", "100", "--out", out, "--segy-ext",
                      self.inputs)
        self.assertIn("5 shots, 1 written, 4 skipped", third.stderr)
        _, traces = read_segy(os.path.join(out, "shot_103.sgy"), extension_1=True)
        self.assertEqual(traces[0][0].source_x, 1203 * 100)
        after = {name: os.stat(os.path.join(self.out, name)).st_mtime_ns for name in before}
        self.assertEqual(before, after)

    def test_dask_cluster_writes_the_same_files(self):
        try:
            import distributed
        except ImportError:
            self.skipTest("dask.distributed is not installed (Debian package python3-distributed)")
        out = os.path.join(self.folder, "dask")
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=":0") as cluster:
            run = shots("--shots", self.list, "--length", "2000", "--pre", "100", "--out", out, "--scheduler",
                        cluster.scheduler_address, "--segy-ext", self.inputs)
        self.assertEqual(run.returncode, 0, run.stderr)
        for number in self.shot_times:
            for suffix in (".sgy", ".jsonl"):
                with open(os.path.join(self.out, f"shot_{number}{suffix}"), "rb") as a, \
                        open(os.path.join(out, f"shot_{number}{suffix}"), "rb") as b:
                    self.assertEqual(a.read(), b.read(), f"shot_{number}{suffix}")

    def test_spike_at_the_shot_time(self):
        # The tool's time base end to end: a spike recorded 1.5 s after the file's start, a shot at that
        # time, no pre: the gather's first sample is the spike.
        folder = os.path.join(self.folder, "spike")
        os.makedirs(os.path.join(folder, "in"))
        segdgen(os.path.join(folder, "in", "a.segd"), f"start_us={T0_US + 123}", "samples=4000",
                "interval_us=500", "traces=1", "spike=3000")
        write_text(os.path.join(folder, "list.csv"), f"field_record,time\n9,{iso(T0_US + 123 + 1_500_000)}\n")
        run = shots("--shots", os.path.join(folder, "list.csv"), "--length", "100", "--out",
                    os.path.join(folder, "out"), os.path.join(folder, "in"))
        self.assertEqual(run.returncode, 0, run.stderr)
        _, traces = read_segy(os.path.join(folder, "out", "shot_9.sgy"))
        expected = np.zeros(200, dtype=np.float32)
        expected[0] = 1.0
        np.testing.assert_array_equal(traces[0][2], expected)


class Joins(unittest.TestCase):
    """Two files of one receiver at 1 ms, the second starting LATE µs after one interval past the end of the
    first; a shot's window across the two."""

    def gather(self, late_us):
        with tempfile.TemporaryDirectory(prefix="shots-join-") as folder:
            for k, start in enumerate((T0_US, T0_US + 2_000_000 + late_us)):
                segdgen(os.path.join(folder, f"f{k}.segd"), f"start_us={start}", "samples=2000", "interval_us=1000",
                        "traces=1", f"seed={k + 1}")
            recorded = [trace.data for k in range(2)
                        for trace in varnock.iter_traces(os.path.join(folder, f"f{k}.segd"))]
            write_text(os.path.join(folder, "list.csv"), f"field_record,time\n1,{iso(T0_US + 1_500_000)}\n")
            run = shots("--shots", os.path.join(folder, "list.csv"), "--length", "1000", "--out",
                        os.path.join(folder, "out"), "--", folder)
            self.assertEqual(run.returncode, 0, run.stderr)
            _, traces = read_segy(os.path.join(folder, "out", "shot_1.sgy"))
            with open(os.path.join(folder, "out", "shot_1.jsonl")) as file:
                return traces[0][2], json.loads(file.readline())["padded_samples"], recorded

    def test_within_half_an_interval_the_files_join(self):
        for late_us in (0, 400, -400):
            with self.subTest(late_us=late_us):
                data, padded, (first, second) = self.gather(late_us)
                self.assertEqual(padded, 0)
                self.assertEqual(data.tobytes(), np.concatenate((first[1500:], second[:500])).tobytes())

    def test_beyond_it_is_a_gap(self):
        data, padded, (first, second) = self.gather(600)  # the second file's samples a place later
        self.assertEqual(padded, 1)
        expected = np.concatenate((first[1500:], [0.0], second[:499])).astype(np.float32)
        self.assertEqual(data.tobytes(), expected.tobytes())


SMARTSOLO = ("453005811.2.2022.05.02.05.00.00.000.Z.segd", "453005811.10.2022.05.02.13.00.00.000.Z.segd")


class RecorderFiles(unittest.TestCase):
    """A node's own continuous recording: two hours of one SmartSolo unit, each an hour of traces of 6.004 s
    that follow one another (their trace numbers count them), eight hours apart; shots across two traces,
    between the hours, and past the end."""

    def test_node_hours_cut_as_recorded(self):
        paths = [os.path.join(SAMPLES_DIR, name) for name in SMARTSOLO]
        if not all(map(os.path.exists, paths)):
            self.skipTest(f"the recorders' sample files are not in {SAMPLES_DIR or 'VARNOCK_SAMPLES_DIR'}")
        samples = {}
        for path in paths:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", varnock.SegdWarning)  # of its extensions' count, in the log
                traces = list(varnock.iter_traces(path, whole=True))
            for trace in traces:
                times = int(trace.header["start_time_us"]) + 4000 * np.arange(len(trace.data))
                samples.update(zip(times.tolist(), trace.data.tolist()))
        start = min(samples)  # 2022-05-02T05:00:00Z
        cases = {1: start + 603_002_000, 2: start + 4 * 3600_000_000, 3: start + 8 * 3600_000_000 + 3601_000_000}
        with tempfile.TemporaryDirectory(prefix="shots-node-") as folder:
            write_text(os.path.join(folder, "list.csv"),
                       "field_record,time\n" + "".join(f"{n},{iso(t)}\n" for n, t in cases.items()))
            run = shots("--shots", os.path.join(folder, "list.csv"), "--length", "2000", "--pre", "10", "--out",
                        os.path.join(folder, "out"), *paths)
            self.assertEqual(run.returncode, 0, run.stderr)
            for number, time_us in cases.items():
                _, traces = read_segy(os.path.join(folder, "out", f"shot_{number}.sgy"))
                self.assertEqual(len(traces), 1)  # one channel, whatever its trace numbers
                header, _, data = traces[0]
                first = time_us - 10_000 + (start - (time_us - 10_000)) % 4000
                expected = np.array([samples.get(first + 4000 * k, 0.0) for k in range(502)], dtype=np.float32)
                self.assertEqual(data.tobytes(), expected.tobytes(), number)
                self.assertEqual(header.trace_id_code, 2 if number == 2 else 1)
            with open(os.path.join(folder, "out", "shots.tsv")) as file:
                rows = [line.split("\t")[:5] for line in file][1:]
            self.assertEqual([row[2:] for row in rows], [["1", "0", "0"], ["1", "0", "1"], ["1", "1", "0"]])


class ShotLists(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="shots-list-")
        self.inputs = os.path.join(self.folder, "in")
        os.makedirs(self.inputs)
        segdgen(os.path.join(self.inputs, "a.segd"), f"start_us={T0_US}", "samples=30000", "interval_us=1000")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def run_list(self, name, text, *more):
        path = os.path.join(self.folder, name)
        write_text(path, text)
        return path, shots("--shots", path, "--length", "500", "--out", os.path.join(self.folder, "out"), *more,
                           "--", self.inputs)

    def test_errors_name_file_and_line_before_any_work(self):
        good = f"{iso(T0_US + 1_000_000)}"
        cases = {
            "bad time": (f"field_record,time\n1,{good}\n2,2024-13-01T00:00:00Z\n", 3, "is not an ISO 8601 time"),
            "not a time": (f"field_record,time\n1,{good}\n2,yesterday\n", 3, "is not an ISO 8601 time"),
            "duplicate": (f"field_record,time\n1,{good}\n1,{good}\n", 3, "field record 1 again (first on line 2)"),
            "missing column": (f"shot,time\n1,{good}\n", 1, "no column field_record"),
            "bad number": (f"field_record,time,source_x\n1,{good},east\n", 2, "source x 'east' is not a number"),
            "negative record": (f"field_record,time\n-4,{good}\n", 2, "field record '-4' is not a whole number"),
            "short row": (f"field_record,time,source_x\n1,{good}\n", 2, "2 columns, the header row has 3"),
            "control byte": (f"field_record,time\n1,{good}\n2\0,{good}\n", 3, "field record '2\\x00' is not"),
            "time out of range": ("field_record,time\n1,1969-12-31T23:59:59Z\n", 2, "a time before 1970 or after 2099"),
        }
        for case, (text, line, message) in cases.items():
            with self.subTest(case):
                path, run = self.run_list("list.csv", text)
                self.assertEqual(run.returncode, 1)
                self.assertTrue(run.stderr.startswith(f"varnock-shots: {path}:{line}: "), run.stderr)
                self.assertIn(message, run.stderr)
                self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.folder, "out")))

    def test_sps_source_file(self):
        # Day 224 of 2024 is 11 August; the clock 2 hours ahead of GMT; receivers' positions from R records.
        sps = ("H00 SPS format version num.     SPS 2.1;\n"
               "H02 Date of survey              11.08.2024;\n"
               "H10 Clock time w.r.t. GMT       +2;\n")
        def point(line, point, x, y, z, time):
            return f"S{line:10.2f}{point:10.2f}  1E1".ljust(46) + f"{x:9.1f}{y:10.1f}{z:6.1f}224{time}\n"

        receivers = "R{:10.2f}{:10.2f}  1G1".format(10, 101).ljust(46) + \
            "{:9.1f}{:10.1f}{:6.1f}224210000\n".format(500.0, 900.0, 12.5)
        s_records = (point(7, 30, 500.0, 940.0, 11.0, "210002") +
                     point(7, 31, 530.0, 940.0, 11.0, "210001"))
        s_path, run = self.run_list("line.s01", sps + s_records)
        self.assertEqual(run.returncode, 0, run.stderr)
        # Without X records: numbered in time order.
        dumps = {}
        for n in (1, 2):
            with open(os.path.join(self.folder, "out", f"shot_{n}.jsonl")) as file:
                dumps[n] = json.loads(file.readline())
        self.assertEqual((dumps[1]["source_point"], dumps[1]["start_time_us"]), (31, T0_US + 1_000_000))
        self.assertEqual((dumps[2]["source_point"], dumps[2]["start_time_us"]), (30, T0_US + 2_000_000))
        x_records = "".join(f"X{'T1':6}{record:8d}11{7:10.2f}{point:10.2f}1{1:5d}{1:5d}1{10:10.2f}{101:10.2f}"
                            f"{101:10.2f}1\n" for record, point in ((5001, 30), (5002, 31)))
        relations = os.path.join(self.folder, "line.x01")
        write_text(relations, sps + x_records)
        write_text(os.path.join(self.folder, "line.r01"), sps + receivers)
        shutil.rmtree(os.path.join(self.folder, "out"))
        _, run = self.run_list("line.s01", sps + s_records, "--sps", relations,
                               os.path.join(self.folder, "line.r01"))
        self.assertEqual(run.returncode, 0, run.stderr)
        _, traces = read_segy(os.path.join(self.folder, "out", "shot_5001.sgy"))
        header = traces[0][0]
        self.assertEqual((header.field_record_number, header.receiver_x, header.receiver_y, header.source_y,
                          header.offset, header.receiver_elevation, header.height_scalar),
                         (5001, 50000, 90000, 94000, 40, 1250, -100))
        # A CSV list without source positions takes them from the S records of --sps.
        write_text(os.path.join(self.folder, "sources.s01"), sps + s_records)
        shutil.rmtree(os.path.join(self.folder, "out"))
        _, run = self.run_list("list.csv", f"field_record,time,source_line,source_point\n8,{iso(T0_US)},7,31\n",
                               "--sps", os.path.join(self.folder, "sources.s01"), os.path.join(self.folder, "line.r01"))
        self.assertEqual(run.returncode, 0, run.stderr)
        _, traces = read_segy(os.path.join(self.folder, "out", "shot_8.sgy"))
        self.assertEqual((traces[0][0].source_x, traces[0][0].offset), (53000, 50))
        # An S record that no X record names.
        _, run = self.run_list("line.s01", sps + s_records + point(7, 32, 0, 0, 0, "210003"), "--sps", relations)
        self.assertEqual(run.returncode, 1)
        self.assertIn("line.s01:6: source 7 32 index 1 is in no X record of --sps", run.stderr)

    def test_trace_without_clock_is_reported_and_left_out(self):
        with open(os.path.join(self.inputs, "old.segd"), "wb") as file:
            subprocess.run([SEGDGEN, "samples=100"], stdout=file, env=PROGRAM_ENV, check=True)
        _, run = self.run_list("list.csv", f"field_record,time\n1,{iso(T0_US + 1_000_000)}\n")
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(self.folder, "out", "shots.log")) as file:
            self.assertIn(f"{os.path.join(self.inputs, 'old.segd')}: no trace with a clock field: left out",
                          file.read())
        _, traces = read_segy(os.path.join(self.folder, "out", "shot_1.sgy"))
        self.assertEqual(len(traces), 24)  # those of a.segd

    def test_input_cut_short_fails_the_run_but_not_its_shots(self):
        with open(os.path.join(self.inputs, "a.segd"), "rb") as file:
            whole = file.read()
        with open(os.path.join(self.inputs, "a.segd"), "wb") as file:
            file.write(whole[:len(whole) * 2 // 3])
        _, run = self.run_list("list.csv", f"field_record,time\n1,{iso(T0_US + 1_000_000)}\n")
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn(f"failed: {os.path.join(self.inputs, 'a.segd')} (", run.stderr)
        self.assertIn("1 shots, 1 written", run.stderr)
        with open(os.path.join(self.folder, "out", "shots.log")) as file:
            self.assertIn(os.path.join(self.inputs, "a.segd"), file.read())

    def test_trace_of_another_interval_is_left_out(self):
        # A receiver's later file at another interval cannot share the gathers' places: its traces are reported
        # and left out, and the window there is zeros.
        segdgen(os.path.join(self.inputs, "b.segd"), f"start_us={T0_US + 30_000_000}", "samples=1000",
                "interval_us=2000")
        _, run = self.run_list("list.csv", f"field_record,time\n1,{iso(T0_US + 30_000_000)}\n")
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(self.folder, "out", "shots.log")) as file:
            self.assertIn("b.segd: 24 traces left out: a sample interval other than that of the channel's first",
                          file.read())
        self.assertIn("24 without a recording", run.stderr)

    def test_scheduler_without_dask(self):
        blocker = os.path.join(self.folder, "blocker")
        os.makedirs(blocker)
        write_text(os.path.join(blocker, "distributed.py"), "raise ImportError('not here')\n")
        path = os.path.join(self.folder, "list.csv")
        write_text(path, f"field_record,time\n1,{iso(T0_US + 1_000_000)}\n")
        run = shots("--shots", path, "--length", "500", "--out", os.path.join(self.folder, "out"), "--scheduler",
                    "tcp://127.0.0.1:1", self.inputs, env=dict(ENV, PYTHONPATH=f"{blocker}:{PYTHON_DIR}"))
        self.assertEqual(run.returncode, 2)
        self.assertIn("python3-distributed", run.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:])
