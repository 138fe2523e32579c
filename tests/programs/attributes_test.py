#!/usr/bin/env python3
"""The trace attributes of the recorders' own files, as varnock writes them into SEG-Y (segy=1, with
segy_ext=1 the trace header extension 1 too) and the header dump (headers=FILE): against ObsPy's own reader
of the Fairfield files, the worked examples of the SmartSolo files, segyio reading every default file back,
and the dump agreeing with the SEG-Y headers.

usage: attributes_test.py [unittest arguments]; environment VARNOCK (the program), VARNOCK_SAMPLES_DIR (the
recorders' files) and VARNOCK_OBSPY_DIR (the pure-Python ObsPy folder, put on sys.path). Without the
samples folder every test reports itself skipped; with it, a missing ObsPy is a failure.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

import segyio

VARNOCK = os.environ.get("VARNOCK", "varnock")
SAMPLES = os.environ.get("VARNOCK_SAMPLES_DIR", "")
OBSPY = os.environ.get("VARNOCK_OBSPY_DIR", "")
HAVE_SAMPLES = os.path.isdir(SAMPLES)

FAIRFIELD = ["1111.0.0.fcnt", "1111.1.0.fcnt", "1111.2.0.fcnt", "3ch.fcnt"]
SMARTSOLO_E = "453005513.2.2021.05.08.20.06.00.000.E.segd"
SMARTSOLO_Z = "453005811.2.2022.05.02.05.00.00.000.Z.segd"
SMARTSOLO = [SMARTSOLO_E, SMARTSOLO_Z, "453005811.10.2022.05.02.13.00.00.000.Z.segd"]
FILE_HEADERS = 3600
COMPONENT_OF_SENSOR = {1: "pressure", 2: "vertical", 3: "inline", 4: "crossline"}


def convert(name, *words, scratch):
    """(SEG-Y bytes or records, header dump lines as dicts) of a stream-mode run on a sample file."""
    dump = os.path.join(scratch, name + ".jsonl")
    run = subprocess.run([VARNOCK, f"tape={os.path.join(SAMPLES, name)}", "use_stdio=1", f"headers={dump}",
                          *words], capture_output=True)
    if run.returncode != 0:
        raise AssertionError(f"varnock ended with {run.returncode}: {run.stderr[-500:]!r}")
    with open(dump) as lines:
        return run.stdout, [json.loads(line) for line in lines]


def segy_traces(data, extension=False):
    """(standard header bytes, extension bytes or None) of each trace of a SEG-Y file, by its sample counts."""
    traces, at = [], FILE_HEADERS
    headers = 480 if extension else 240
    while at < len(data):
        count = struct.unpack_from(">H", data, at + 114)[0]
        traces.append((data[at:at + 240], data[at + 240:at + 480] if extension else None))
        at += headers + 4 * count
    return traces


def field(header, byte, code):
    return struct.unpack_from(">" + code, header, byte - 1)[0]


def traces_of(dump):
    return [line for line in dump if line["kind"] == "trace"]


@unittest.skipUnless(HAVE_SAMPLES, f"no recorders' files at {SAMPLES!r} (VARNOCK_SAMPLES_DIR)")
class AttributesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def run_on(self, name, *words):
        return convert(name, *words, scratch=self.scratch.name)

    def test_fairfield_traces_agree_with_obspy_s_own_reader(self):
        sys.path.insert(0, OBSPY)
        from obspy.io.rg16.core import _read_rg16  # a failure here fails the test: ObsPy must be there
        for name in FAIRFIELD:
            with self.subTest(name):
                segy, dump = self.run_on(name, "segy=1")
                stream = _read_rg16(os.path.join(SAMPLES, name), details=True)
                traces = traces_of(dump)
                self.assertEqual(len(traces), len(stream))
                for ours, theirs in zip(traces, stream):
                    headers = theirs.stats.rg16.trace_headers
                    start = theirs.stats.starttime
                    # ObsPy keeps the time in nanoseconds from a float of seconds: to the nearest microsecond.
                    self.assertEqual(ours["start_time_us"], (start.ns + 500) // 1000)
                    self.assertEqual(ours["time_basis"], 4)
                    self.assertEqual(ours["receiver_line"], int(theirs.stats.network))
                    self.assertEqual(ours["receiver_point"], int(theirs.stats.station))
                    self.assertEqual(ours["receiver_index"], int(theirs.stats.location))
                    self.assertEqual(ours["sensor_type"], headers.sensor_type)
                    self.assertEqual(ours["component_name"], COMPONENT_OF_SENSOR[headers.sensor_type])
                    self.assertEqual(ours["receiver_x"], headers.receiver_point_final_x)
                    self.assertEqual(ours["receiver_y"], headers.receiver_point_final_y)
                    # The depth counts where a subsea positioning system placed the unit.
                    subsea = headers.source_of_final_receiver_info.startswith("as laid (HiPAP")
                    self.assertEqual(ours["receiver_depth"], headers.receiver_point_final_depth if subsea else None)
                    self.assertEqual(ours["receiver_line_extended"] * 65536, headers.extended_receiver_line_nbr)
                    self.assertEqual(ours["trace_number"], headers.trace_number)

    def test_smartsolo_files_give_the_worked_examples(self):
        segy, dump = self.run_on(SMARTSOLO_E, "segy=1", "segy_ext=1")
        third = traces_of(dump)[2]
        self.assertEqual(third["start_time_us"], 1620504362008000)  # 2021-05-08 20:06:02.008 UTC
        self.assertEqual(third["unit_serial"], 453005513)
        # Whole numbers are written as such, so that a JSON reader takes them as integers.
        self.assertIsInstance(third["start_time_us"], int)
        self.assertAlmostEqual(third["receiver_y"], 19 + 27580 / 65536)
        self.assertAlmostEqual(third["receiver_x"], -(155 + 19083 / 65536))
        self.assertEqual((third["receiver_line"], third["receiver_point"], third["receiver_index"]), (1, 1, 2))
        header, extension = segy_traces(segy, extension=True)[2]
        # Degrees as seconds of arc (coordinate units 2) to 0.01, about 0.3 m.
        expected = {157: 2021, 159: 128, 161: 20, 163: 6, 165: 2, 167: 4, 89: 2, 71: -100, 29: 1, 121: 6,
                    141: 103, 143: 288, 153: 12}
        self.assertEqual({byte: field(header, byte, "h") for byte in expected}, expected)
        expected = {17: 0, 81: -55904826, 85: 6991501, 189: 1, 193: 1}
        self.assertEqual({byte: field(header, byte, "i") for byte in expected}, expected)
        self.assertEqual(field(extension, 141, "i"), 8000000)
        self.assertEqual(field(extension, 153, "i"), 453005513)
        self.assertEqual(field(extension, 113, "d"), third["receiver_x"])
        self.assertEqual(field(extension, 121, "d"), third["receiver_y"])
        self.assertEqual(extension[232:240], b"SEG00001")

        segy, dump = self.run_on(SMARTSOLO_Z)
        traces = traces_of(dump)
        self.assertEqual(traces[0]["start_time_us"], 1651467600000000)  # 2022-05-02 05:00:00 UTC
        self.assertEqual(traces[-1]["start_time_us"], 1651471196396000)  # 05:59:56.396
        self.assertEqual(traces[0]["unit_serial"], 453005811)
        self.assertIsNone(traces[0]["receiver_elevation"])  # -9999900 cm: not set
        self.assertAlmostEqual(traces[0]["receiver_y"], 34.073517, places=6)
        self.assertAlmostEqual(traces[0]["receiver_x"], -106.918823, places=6)

    def test_segyio_reads_every_default_file_and_the_dump_agrees_with_its_headers(self):
        for name in FAIRFIELD + SMARTSOLO:
            with self.subTest(name):
                segy, dump = self.run_on(name, "segy=1", "aux=1")
                path = os.path.join(self.scratch.name, name + ".sgy")
                with open(path, "wb") as out:
                    out.write(segy)
                traces = traces_of(dump)
                with segyio.open(path, ignore_geometry=True) as f:
                    self.assertEqual(f.tracecount, len(traces))
                    self.assertEqual(f.bin[segyio.BinField.Traces], dump[0]["seismic_traces"])
                    self.assertEqual(f.bin[segyio.BinField.MeasurementSystem], 1)
                    for index, trace in enumerate(traces):
                        h = f.header[index]
                        self.assertEqual(h[segyio.TraceField.TRACE_SEQUENCE_FILE], trace["sequence"])
                        self.assertEqual(h[segyio.TraceField.CDP_TRACE], trace["record_trace_number"])
                        time = [h[segyio.TraceField.YearDataRecorded], h[segyio.TraceField.DayOfYear],
                                h[segyio.TraceField.HourOfDay], h[segyio.TraceField.MinuteOfHour],
                                h[segyio.TraceField.SecondOfMinute]]
                        self.assertEqual(time, [trace["start_year"], trace["start_day"], trace["start_hour"],
                                                trace["start_minute"], trace["start_second"]])
                        self.assertEqual(h[segyio.TraceField.TimeBaseCode], trace["time_basis"])
                        self.assertEqual(h[segyio.TraceField.INLINE_3D], round(trace["receiver_line"]))
                        self.assertEqual(h[segyio.TraceField.CROSSLINE_3D], round(trace["receiver_point"]))
                        # The dump keeps degrees; SEG-Y has them as seconds of arc (coordinate units 2).
                        scalar = -trace["coordinate_scalar"] * (3600 if trace["coordinate_units"] == 2 else 1)
                        self.assertEqual(h[segyio.TraceField.GroupX], round(trace["receiver_x"] * scalar))
                        self.assertEqual(h[segyio.TraceField.GroupY], round(trace["receiver_y"] * scalar))
                        self.assertEqual(h[segyio.TraceField.SourceGroupScalar], trace["coordinate_scalar"])
                        self.assertEqual(h[segyio.TraceField.TRACE_SAMPLE_COUNT], trace["num_samples"])

    def test_the_dump_is_the_same_whatever_the_output(self):
        for name in (SMARTSOLO_E, FAIRFIELD[0]):
            with self.subTest(name):
                dumps = [self.run_on(name, *words)[1] for words in ((), ("attributes=1",), ("segy=1",))]
                self.assertEqual(dumps[1], dumps[0])
                self.assertEqual(dumps[2], dumps[0])
                shot = dumps[0][0]
                self.assertEqual((shot["kind"], shot["shot"]), ("shot", 1))
                self.assertTrue(all(len(e) == 64 for e in dumps[0][1]["extensions"]))


if __name__ == "__main__":
    unittest.main()
