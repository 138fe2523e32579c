#!/usr/bin/env python3
"""varnock-look run as users run it: on varnock's trace records of SEG-D shots made by segdgen, from a file
and from a pipe, on a SEG-Y file made from those records, and on broken input.

usage: varnock_look_test.py [unittest arguments], with the environment naming the programs: VARNOCK,
SEGDGEN, VARNOCK_LOOK, and VARNOCK_SOURCE_DIR the top of the repository; the recorders' files are taken from
VARNOCK_SAMPLES_DIR (default: ../shared/samples beside the repository).
"""
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import numpy
from matplotlib import image

# trace_records, the tests' module of the trace record, is in tests/ above this folder.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), os.pardir))
import trace_records  # noqa: E402

VARNOCK, SEGDGEN, LOOK = os.environ["VARNOCK"], os.environ["SEGDGEN"], os.environ["VARNOCK_LOOK"]
SOURCE_DIR = os.environ["VARNOCK_SOURCE_DIR"]
EXAMPLE = os.path.join(SOURCE_DIR, "examples", "sample.segd")
REAL_SAMPLES = os.environ.get("VARNOCK_SAMPLES_DIR") or os.path.join(SOURCE_DIR, "..", "shared", "samples")
REAL_SAMPLE = os.path.join(REAL_SAMPLES, "453005513.2.2021.05.08.20.06.00.000.E.segd")
PICTURE_SIZE = (800, 1200)  # rows, columns
TITLE_ROWS = 42  # the two lines of the title, which name the input

# The spike gather: trace i (from 0) zero but for 1.0 at sample SPIKE_FIRST + SPIKE_STEP x i.
SPIKE_TRACES, SPIKE_SAMPLES, SPIKE_FIRST, SPIKE_STEP = 24, 101, 10, 3
SPIKE_WORDS = [f"traces={SPIKE_TRACES}", f"samples={SPIKE_SAMPLES}", "interval=64",
               f"spike={SPIKE_FIRST}", f"spike_step={SPIKE_STEP}"]


def run(command, stdin=None, preexec_fn=None):
    return subprocess.run(command, input=stdin, capture_output=True, check=False, preexec_fn=preexec_fn,
                          timeout=120)


def limit_memory():
    """At most 1 GB of address space for the child: far more than a picture of 64 Mi samples takes."""
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))


def converted(segd_words=(), varnock_words=()):
    """varnock's trace records of segdgen's shots (or of the example when no words are given)."""
    if segd_words:
        segd = run([SEGDGEN, *segd_words]).stdout
        return run([VARNOCK, "tape=-", "use_stdio=1", *varnock_words], segd).stdout
    return run([VARNOCK, f"tape={EXAMPLE}", "use_stdio=1", *varnock_words]).stdout


NATIVE, BIG_ENDIAN = trace_records.HeaderStruct("="), trace_records.HeaderStruct(">")


def trace_record(field_record, field_trace, samples, interval_us=2000, **fields):
    """One trace record as varnock writes it: native byte order; a seismic trace unless FIELDS say otherwise."""
    fields = {"field_record_number": field_record, "field_trace_number": field_trace, "trace_id_code": 1,
              "num_samples": len(samples), "sample_interval": interval_us, **fields}
    return NATIVE.pack(**fields) + numpy.asarray(samples, "=f4").tobytes()


def segy_file(records, extended_texts=0, format_code=5):
    """A SEG-Y revision 2.0 file of the records: EBCDIC text, the big-endian binary header, then each
    trace's header fields and samples in big-endian order."""
    traces = list(trace_records.walk(records, sys.byteorder))
    text = "".join(f"C{line:2d} {'trace records of varnock':<76}" for line in range(1, 41))
    binary = bytearray(400)
    first = NATIVE.unpack_from(traces[0][0])
    struct.pack_into(">HHh", binary, 16, first.sample_interval, 0, first.num_samples)  # bytes 3217-3222
    struct.pack_into(">h", binary, 24, format_code)                                    # bytes 3225-3226
    struct.pack_into(">I", binary, 96, 0x01020304)                                     # bytes 3297-3300
    struct.pack_into(">Hhh", binary, 300, 0x0200, 1, extended_texts)                  # bytes 3501-3506
    out = [text.encode("cp500"), bytes(binary), b"\x40" * 3200 * extended_texts]
    for header, samples in traces:
        out += [BIG_ENDIAN.pack(**NATIVE.unpack_from(header)._asdict()),
                numpy.frombuffer(samples, "=f4").astype(">f4").tobytes()]
    return b"".join(out)


class LookCase(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = scratch.name

    def path(self, name, data=None):
        path = os.path.join(self.scratch, name)
        if data is not None:
            with open(path, "wb") as out:
                out.write(data)
        return path

    def look(self, words, stdin=None, status=0, program=LOOK, preexec_fn=None):
        """Runs varnock-look, checks its status; returns the finished process."""
        result = run([program, *words], stdin, preexec_fn)
        self.assertEqual(result.returncode, status, result.stderr.decode(errors="replace"))
        self.assertNotIn(b"Traceback", result.stderr)
        return result

    def picture(self, words, stdin=None, title=False, colours=False, **look):
        """The PNG drawn with `words` (input and options), as grey levels from 0 (black) to 1 (or its red,
        green and blue), below the title unless asked for it."""
        out = self.path("picture.png")
        self.look([*words, "-o", out], stdin, **look)
        pixels = image.imread(out)[..., :3]
        self.assertEqual(pixels.shape[:2], PICTURE_SIZE)
        pixels = pixels if colours else pixels.mean(axis=2)
        return pixels if title else pixels[TITLE_ROWS:]

    def spike_positions(self, grey, traces, samples):
        """For each of the TRACES columns of a variable density picture of SAMPLES rows, the sample of its
        dark pixels."""
        # Zero amplitude is mid grey: the gather is the box of the rows and columns mostly mid grey.
        mid_grey = abs(grey - 0.5) < 0.02
        rows = numpy.nonzero(mid_grey.mean(axis=1) > 0.5)[0]
        columns = numpy.nonzero(mid_grey.mean(axis=0) > 0.5)[0]
        top, bottom, left, right = rows.min(), rows.max() + 1, columns.min(), columns.max() + 1
        trace_width, sample_height = (right - left) / traces, (bottom - top) / samples
        dark = grey[top:bottom, left:right] < 0.1
        positions = []
        for trace in range(traces):
            dark_rows = numpy.nonzero(dark[:, int((trace + 0.5) * trace_width)])[0]
            self.assertTrue(dark_rows.size, f"trace {trace + 1} has no dark pixel")
            positions.append(dark_rows.mean() / sample_height - 0.5)
        # Nothing dark but the spikes: one sample tall, one trace wide each.
        self.assertAlmostEqual(dark.sum() / (trace_width * sample_height), traces, delta=traces / 4)
        return positions


class Pictures(LookCase):
    def test_the_example_gives_a_picture_of_the_expected_size_that_is_not_blank(self):
        records = converted()
        for options in ([], ["--wiggle"], ["--agc", "100"], ["--clip", "90", "--shot", "3"]):
            with self.subTest(options=options):
                grey = self.picture(["-", *options], records)
                middle = grey[200:600, 300:900]  # inside the gather whatever the margins
                self.assertGreater(middle.std(), 0.03)

    def test_spikes_are_dark_at_their_trace_and_time_in_any_window(self):
        records = converted(SPIKE_WORDS)  # a sample every 4 ms
        # (options, first trace, traces, first sample, samples)
        for options, first, traces, start, samples in (
                ([], 1, SPIKE_TRACES, 0, SPIKE_SAMPLES),
                (["--traces", "5-12", "--tmin", "40", "--tmax", "300"], 5, 8, 10, 66),
                (["--traces", "20-99", "--tmin", "41"], 20, 5, 11, SPIKE_SAMPLES - 11)):
            with self.subTest(options=options):
                positions = self.spike_positions(self.picture(["-", *options], records), traces, samples)
                for trace, sample in enumerate(positions, start=first - 1):
                    self.assertAlmostEqual(sample + start, SPIKE_FIRST + SPIKE_STEP * trace, delta=0.5,
                                           msg=f"trace {trace + 1}")

    def test_a_segy_file_of_the_records_gives_the_same_picture(self):
        records = converted(SPIKE_WORDS)
        expected = self.picture([self.path("records", records)])
        for extended_texts in (0, 1):
            with self.subTest(extended_texts=extended_texts):
                segy = self.path("records.sgy", segy_file(records, extended_texts))
                numpy.testing.assert_array_equal(self.picture([segy]), expected)
        with self.subTest("varnock segy=1"):
            segy = self.path("varnock.sgy", converted(SPIKE_WORDS, ["segy=1"]))
            numpy.testing.assert_array_equal(self.picture([segy]), expected)

    def test_shot_picks_a_field_record_from_a_file_and_from_a_pipe(self):
        records = converted(["shots=3", "traces=12", "samples=200"])
        alone = converted(["shots=3", "traces=12", "samples=200"], ["ptmin=2", "ptmax=2"])
        expected = self.picture(["-"], alone)
        from_file = self.picture([self.path("records", records), "--shot", "2"])
        numpy.testing.assert_array_equal(from_file, expected)
        numpy.testing.assert_array_equal(self.picture(["-", "--shot", "2"], records), expected)
        self.assertFalse(numpy.array_equal(self.picture(["-"], records), expected))

    def test_agc_and_norm_even_out_traces_of_amplitudes_far_apart(self):
        wave = numpy.sin(numpy.arange(300) / 5)
        records = b"".join(trace_record(1, trace, wave * 10 ** (trace / 2)) for trace in range(1, 11))
        for options, weak_to_strong in (([], (0, 0.1)), (["--agc", "100"], (0.5, 2)), (["--norm", "trace"], (0.5, 2)),
                                        (["--norm", "trace", "--wiggle"], (0.5, 2))):
            with self.subTest(options=options):
                grey = self.picture(["-", *options], records)[200:600]
                ratio = grey[:, 300:400].std() / grey[:, 800:900].std()  # about traces 3 and 8
                self.assertTrue(weak_to_strong[0] < ratio < weak_to_strong[1], ratio)

    def test_bad_samples_neither_stop_nor_blank_the_picture(self):
        wave = numpy.sin(numpy.arange(300) / 5)
        records = b"".join(trace_record(1, trace, wave * trace) for trace in range(1, 11))
        records += trace_record(1, 11, [numpy.nan] * 300) + trace_record(1, 12, [numpy.inf, -numpy.inf] * 150)
        largest = b"".join(trace_record(1, trace, wave * 3.4e38) for trace in range(1, 11))
        for name, data in (("bad samples", records), ("amplitudes near the largest float", largest)):
            for options in ([], ["--agc", "50"], ["--wiggle"]):
                with self.subTest(name, options=options):
                    self.assertGreater(self.picture(["-", *options], data)[200:600, 300:900].std(), 0.1)


class QualityControl(LookCase):
    def test_clip_of_the_seismic_traces_and_auxiliary_traces_marked(self):
        wave = numpy.sin(numpy.arange(300) / 5)
        time_break = numpy.zeros(300)
        time_break[10] = 1e6
        # Seismic traces are those of code 1 and of the component codes of the attributes (11-14).
        seismic = b"".join(trace_record(1, trace, wave, trace_id_code=(1, 11, 12, 13, 14)[trace % 5])
                           for trace in range(1, 11))
        records = trace_record(1, 1, time_break, trace_id_code=4) + seismic
        grey = self.picture(["-"], records)
        self.assertGreater(grey[200:600, 300:900].std(), 0.1)  # not flattened by the time break

        def red(pixels):
            return (pixels[..., 0] > 0.8) & (pixels[..., 1] < 0.3) & (pixels[..., 2] < 0.3)
        marked = red(self.picture(["-"], records, colours=True))
        self.assertTrue(marked.any())
        self.assertLess(numpy.nonzero(marked.any(axis=0))[0].max(), 200)  # above the first trace, at the left
        self.assertFalse(red(self.picture(["-"], seismic, colours=True)).any())

    def test_title_names_the_input_and_the_time_of_the_shot(self):
        wave = numpy.sin(numpy.arange(300) / 5)
        records = b"".join(trace_record(1, trace, wave, year_recorded=2021, day_of_year=128, hour_of_day=20)
                           for trace in range(1, 11))
        later = records.replace(struct.pack("=h", 20), struct.pack("=h", 21))
        pictures = [self.picture([self.path(name, data)], title=True)
                    for name, data in (("a.records", records), ("b.records", records), ("a.records", later))]
        for other in pictures[1:]:
            self.assertTrue((other[:TITLE_ROWS] != pictures[0][:TITLE_ROWS]).any())
            numpy.testing.assert_array_equal(other[TITLE_ROWS:], pictures[0][TITLE_ROWS:])

    def test_traces_named_by_receiver_station_once_the_field_table_has_one(self):
        # The tool and its module beside it, the module's table with one more field: nothing else changes.
        tools = self.path("tools")
        os.makedirs(tools)
        shutil.copy(LOOK, tools)
        module = os.path.join(os.path.dirname(LOOK), "varnock_records.py")
        with open(module) as file:
            table = file.read()
        table, rows = re.subn(r'(    Field\("second_of_minute", 165, "h"\),\n)',
                              r'\1    Field("receiver_point", 193, "i"),\n', table)
        self.assertEqual(rows, 1)
        with open(os.path.join(tools, "varnock_records.py"), "w") as file:
            file.write(table)
        wave = numpy.sin(numpy.arange(300) / 5)

        def gather(stations):
            traces = (trace_record(1, trace, wave) for trace in range(1, 11))
            return b"".join(trace[:192] + struct.pack("=i", station) + trace[196:]
                            for trace, station in zip(traces, stations))
        by_channel = self.picture(["-"], gather([0] * 10))
        copy = os.path.join(tools, "varnock-look")
        numpy.testing.assert_array_equal(self.picture(["-"], gather([0] * 10), program=copy), by_channel)
        by_station = self.picture(["-"], gather(range(1001, 1011)), program=copy)
        numpy.testing.assert_array_equal(by_station[:600], by_channel[:600])  # the gather and the top axis
        self.assertTrue((by_station[600:] != by_channel[600:]).any())         # the names below it


class Limits(LookCase):
    def test_wiggles_of_a_large_gather_drawn_in_bounded_memory(self):
        samples = numpy.sin(numpy.arange(8000) / 7, dtype=numpy.float32)
        samples[4000] = 20  # one sample in 8000: the wiggle keeps it
        records = b"".join(trace_record(1, trace, samples) for trace in range(1, 1001))
        for options in (["--wiggle"], []):
            with self.subTest(options=options):
                grey = self.picture(["-", *options], records, preexec_fn=limit_memory)
                self.assertGreater(grey[200:600, 300:900].std(), 0.03)

    def test_wiggles_of_more_traces_than_the_picture_has_columns_drawn_in_bounded_memory(self):
        header = NATIVE.pack(field_record_number=1, field_trace_number=1, trace_id_code=1, num_samples=20,
                             sample_interval=2000)
        records = (header + numpy.sin(numpy.arange(20, dtype=numpy.float32)).tobytes()) * 300_000

        def little_memory():
            """Drawing one wiggle a trace took more than this, a few hundred bytes a trace."""
            resource.setrlimit(resource.RLIMIT_AS, (400 << 20, 400 << 20))
        grey = self.picture(["-", "--wiggle"], records, preexec_fn=little_memory)
        self.assertGreater(grey[200:600, 300:900].std(), 0.03)

    def test_traces_without_samples_are_kept_in_bounded_memory(self):
        no_samples = trace_record(4, 1, [])
        for name, words, data in (
                ("a pipe of short traces", ["-"], no_samples * ((1 << 20) + 1)),
                ("/dev/zero", ["/dev/zero"], b"")):
            with self.subTest(name):
                result = self.look([*words, "-o", self.path("never.png")], data, status=1,
                                   preexec_fn=limit_memory)
                self.assertIn(b"more than the 1048576 traces varnock-look draws at once", result.stderr)

    def test_options_that_cannot_be_honoured_end_with_a_message_and_status_1(self):
        records = converted()
        for options, message in ((["--agc", "inf"], "--agc inf: the window must be"),
                                 (["--agc", "nan"], "--agc nan: the window must be"),
                                 (["--agc", "0"], "--agc 0: the window must be"),
                                 (["--clip", "0"], "--clip 0: the percentile must be"),
                                 (["--traces", "0-4"], "--traces 0-4: A-B counts from 1"),
                                 (["--traces", "9-4"], "--traces 9-4: A-B counts from 1"),
                                 (["--tmin", "-1"], "--tmin -1: a time must be"),
                                 (["--tmin", "90", "--tmax", "10"], "--tmin 90 is after --tmax 10"),
                                 (["--traces", "90-99"], "field record 1 has 24 traces: --traces 90-99 selects none"),
                                 (["--tmin", "5000"], "field record 1 has no samples to draw in the time window"),
                                 (["--tmin", "1e308"], "field record 1 has no samples to draw in the time window")):
            with self.subTest(options=options):
                result = self.look(["-", *options, "-o", self.path("never.png")], records, status=1)
                self.assertIn(f"varnock-look: {message}", result.stderr.decode())
                self.assertFalse(os.path.exists(self.path("never.png")))
        # A window far longer than the traces is as long as they are.
        for options in (["--agc", "1e308"], ["--tmax", "1e308"]):
            self.assertGreater(self.picture(["-", *options], records)[200:600, 300:900].std(), 0.03)


class Listing(LookCase):
    def test_list_of_the_example_from_a_pipe_and_of_its_segy_file(self):
        expected = "".join(f"field record {k}: 25 traces, 501 samples, 2 ms\n" for k in (1, 2, 3))
        records = converted(varnock_words=["aux=1"])
        self.assertEqual(self.look(["--list"], records).stdout.decode(), expected)
        segy = self.path("example.sgy", segy_file(records))
        self.assertEqual(self.look([segy, "--list"]).stdout.decode(), expected)

    def test_list_tells_traces_of_different_lengths(self):
        records = trace_record(5, 1, [1.0] * 10, 500) + trace_record(5, 2, [1.0] * 30, 500)
        self.assertEqual(self.look(["--list"], records).stdout,
                         b"field record 5: 2 traces, 10 to 30 samples, 0.5 ms\n")


@unittest.skipUnless(os.path.isdir(REAL_SAMPLES), f"no recorders' sample files at {REAL_SAMPLES}: set VARNOCK_SAMPLES_DIR")
class RealSamples(LookCase):
    def test_list_of_real_samples_one_and_two_records(self):
        with open(REAL_SAMPLE, "rb") as node, open(os.path.join(REAL_SAMPLES, "3ch.fcnt"), "rb") as small:
            node_shot, three_channels = node.read(), small.read()
        one = run([VARNOCK, "tape=-", "use_stdio=1"], node_shot).stdout
        two = run([VARNOCK, "tape=-", "use_stdio=1"], node_shot + three_channels).stdout
        self.assertEqual(self.look(["--list"], one).stdout,
                         b"field record 0: 359 traces, 251 samples, 4 ms\n")
        self.assertEqual(self.look([self.path("two", two), "--list"]).stdout,
                         b"field record 0: 359 traces, 251 samples, 4 ms\n"
                         b"field record 1: 6 traces, 15000 samples, 2 ms\n")


class BadInput(LookCase):
    def test_bad_input_gives_a_message_and_status_1(self):
        records = converted()  # three field records of 24 traces of 501 samples
        cut_in_shot_2 = records[:len(records) // 2 + 1000]
        no_samples = trace_record(4, 1, []) + trace_record(4, 2, [])
        padded_beyond_drawing = trace_record(1, 1, [0.5] * 65535) + trace_record(1, 2, []) * 1100
        cases = [
            ("empty", b"", [], "no trace in the input"),
            ("cut in a header", records[:100], [], "the input ends inside the header of trace 1 (byte 0)"),
            ("cut in the samples", records[:-10], ["--list"], "the input ends inside trace 72: 501 samples "
             "announced, 498 there"),
            ("cut in a skipped trace", cut_in_shot_2, ["--shot", "3"], "the input ends inside trace 37"),
            ("cut in the shot drawn", cut_in_shot_2, ["--shot", "2"], "the input ends inside trace 37"),
            ("a shot not there", records, ["--shot", "7"], "field record 7 is not in the input"),
            ("traces without samples", no_samples, [], "field record 4 has no samples to draw"),
            ("padding beyond drawing", padded_beyond_drawing, [], "1101 traces of up to 65535 samples: more "
             "than the 67108864 samples varnock-look draws at once"),
            ("SEG-Y of another format", segy_file(records, format_code=1), [],
             "a SEG-Y file with data sample format code 1: only"),
            ("SEG-Y cut in its file header", segy_file(records)[:3000], [],
             "the input ends inside its SEG-Y file header"),
        ]
        for name, data, options, message in cases:
            for source in ("file", "pipe"):
                with self.subTest(name, source=source):
                    words = [self.path("input", data) if source == "file" else "-", *options]
                    if "--list" not in options:
                        words += ["-o", self.path("never.png")]
                    result = self.look(words, data if source == "pipe" else b"", status=1)
                    self.assertIn(f"varnock-look: {message}", result.stderr.decode())
                    self.assertFalse(os.path.exists(self.path("never.png")))

    def test_unreadable_input_and_unwritable_output(self):
        records = converted()
        for words, message in (([self.path("missing")], "No such file or directory"),
                               ([self.scratch], "Is a directory"),
                               ([self.path("records", records), "-o", self.path("no/such/dir.png")],
                                "No such file or directory"),
                               ([self.path("records", records), "-o", "/dev/full"],
                                "varnock-look: /dev/full: No space left on device")):
            with self.subTest(words=words):
                if "-o" not in words:
                    words = [*words, "-o", self.path("out.png")]
                self.assertIn(message, self.look(words, status=1).stderr.decode())

    def test_ctrl_c_ends_with_one_line_and_status_130(self):
        with subprocess.Popen([LOOK, "-", "-o", self.path("never.png")], stdin=subprocess.PIPE,
                              stderr=subprocess.PIPE) as look:
            deadline = time.monotonic() + 30
            while "pipe" not in read_text(f"/proc/{look.pid}/wchan") and time.monotonic() < deadline:
                time.sleep(0.02)  # until it waits for its input
            look.send_signal(signal.SIGINT)
            self.assertEqual(look.stderr.read(), b"varnock-look: interrupted\n")
        self.assertEqual(look.returncode, -signal.SIGINT)  # ended by the signal: status 130 in a shell
        self.assertFalse(os.path.exists(self.path("never.png")))


def read_text(path):
    with open(path) as text:
        return text.read()


if __name__ == "__main__":
    unittest.main()
