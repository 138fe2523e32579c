#!/usr/bin/env python3
"""varnock-survey's quality control: the manifest's counts, DIR/report.tsv against the samples of the outputs,
DIR/report.html's findings, --report-only, and the page in a real browser (headless Chromium).

usage: survey_report_test.py SURVEY VARNOCK SEGDGEN; SANITIZED=1 in the environment for a sanitizer build.
"""
import csv
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

SURVEY, VARNOCK, SEGDGEN = sys.argv[1:4]
sys.path.insert(0, os.path.dirname(SURVEY))
import varnock_records as vr  # noqa: E402

ONE = bytes.fromhex("3f800000")  # the spike of segdgen's spike traces, format 8058
INFINITY = bytes.fromhex("7f800000")


def segdgen(*words):
    return subprocess.run([SEGDGEN, *words], capture_output=True, check=True).stdout


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)


def replace_nth(data, old, new, n):
    """DATA with the n-th (from 0) occurrence of OLD replaced by NEW."""
    at = -1
    for _ in range(n + 1):
        at = data.index(old, at + 1)
    return data[:at] + new + data[at + len(old):]


def records_samples(path):
    """The samples of every trace record of PATH, in order."""
    traces = []
    with open(path, "rb") as file:
        reader = vr.TraceReader(vr.Source(file))
        while (header := reader.next_header()) is not None:
            traces.append(np.frombuffer(reader.sample_bytes(header.num_samples), dtype=reader.sample_type))
    return traces


def chromium():
    for name in ("chromium", "chromium-browser"):
        if path := shutil.which(name):
            return path
    return None


class Report(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp()
        inputs = os.path.join(cls.scratch, "in")
        spikes = segdgen("traces=6", "samples=200", "spike=10", "spike_step=7")
        # Trace 2 without its spike (dead), trace 4's an infinity; the other shot as it is, with the same
        # field record number.
        damaged = replace_nth(replace_nth(spikes, ONE, bytes(4), 1), ONE, INFINITY, 2)
        write(os.path.join(inputs, "line1", "a.segd"), damaged)
        write(os.path.join(inputs, "line1", "b.segd"), spikes)
        whole = segdgen("traces=3", "samples=100", "seed=5")
        write(os.path.join(inputs, "line2", "cut.segd"), whole[:-40])  # the last trace loses 10 samples
        # Two receivers' continuous recordings in three files each: the second follows the first, the third
        # after a gap of a minute.
        start, length_us = 1_700_000_000_000_000, 500 * 2000
        for k, begins in enumerate((start, start + length_us, start + 2 * length_us + 60_000_000)):
            write(os.path.join(inputs, "nodes", f"n{k}.segd"),
                  segdgen("revision=3.1", "extended=1", f"start_us={begins}", "traces=2", "samples=500",
                          "interval_us=2000", f"seed={k + 1}"))
        cls.out = os.path.join(cls.scratch, "out")
        cls.result = subprocess.run([SURVEY, "--out", cls.out, "--jobs", "2", "--report", "--allow-damaged", inputs],
                                 capture_output=True, text=True, check=False, timeout=300)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def manifest(self):
        with open(os.path.join(self.out, "manifest.tsv"), newline="") as file:
            return {os.path.relpath(row["input"], os.path.join(self.scratch, "in")): row
                    for row in csv.DictReader(file, delimiter="\t", quoting=csv.QUOTE_NONE)}

    def table(self):
        with open(os.path.join(self.out, "report.tsv"), newline="") as file:
            return list(csv.DictReader(file, delimiter="\t", quoting=csv.QUOTE_NONE))

    def test_the_manifest_counts_each_inputs_flagged_traces_and_the_summary_the_inputs(self):
        self.assertIn(" with dead, clipped, non-finite or cut traces", self.result.stderr)
        rows = self.manifest()
        self.assertEqual({name: (rows[name]["dead"], rows[name]["nonfinite"], rows[name]["cut"])
                          for name in ("line1/a.segd", "line1/b.segd", "line2/cut.segd")},
                         {"line1/a.segd": ("1", "1", "0"), "line1/b.segd": ("0", "0", "0"),
                          "line2/cut.segd": ("0", "0", "1")})
        self.assertIn("2 with dead, clipped, non-finite or cut traces", self.result.stderr)
        for row in rows.values():
            self.assertTrue(os.path.exists(os.path.join(self.out, row["headers"])), row)

    def test_the_table_holds_every_trace_with_the_statistics_of_its_samples(self):
        table = self.table()
        rows = self.manifest()
        by_input = {}
        for row in table:
            by_input.setdefault(row["input"], []).append(row)
        self.assertEqual(sum(int(row["records"]) for row in rows.values()), len(table))
        for name, row in rows.items():
            samples = records_samples(os.path.join(self.out, row["output"]))
            traces = by_input[row["input"]]
            self.assertEqual(len(samples), len(traces), name)
            for trace, values in zip(traces, samples):
                cut = int(trace["cut"])
                held = values[:len(values) - cut].astype(np.float64)
                finite = held[np.isfinite(held)]
                expected_rms = math.sqrt(np.mean(finite * finite)) if finite.size else 0.0
                self.assertAlmostEqual(float(trace["rms"]), expected_rms, delta=1e-6 * max(1.0, expected_rms))
                self.assertEqual(float(trace["peak"]), float(np.max(np.abs(finite))) if finite.size else 0.0)
                self.assertEqual(int(trace["nonfinite"]), int(np.sum(~np.isfinite(held))))

    def test_the_page_names_the_findings(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        with open(os.path.join(self.out, "report.html"), encoding="utf-8") as file:
            page = file.read()
        for finding in ("Dead, clipped, non-finite, cut traces", "dead", "nonfinite",
                        "Field record numbers used by more than one input", "line1/a.segd", "line1/b.segd",
                        "Inputs damaged or cut", "line2/cut.segd", "Gaps between consecutive files (2)",
                        "data:image/png;base64,"):
            self.assertIn(finding, page)
        self.assertNotIn("http://", page.replace('lang="en"', ""))  # nothing to fetch: it reads offline
        self.assertNotIn("https://", page)

    def test_report_only_makes_the_page_again_from_the_manifest(self):
        os.unlink(os.path.join(self.out, "report.html"))
        before = self.table()
        run = subprocess.run([SURVEY, "--out", self.out, "--report-only"], capture_output=True, text=True,
                             check=False, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.out, "report.html")))
        self.assertEqual(self.table(), before)
        refused = subprocess.run([SURVEY, "--out", self.out, "--report-only", self.scratch], capture_output=True,
                                 text=True, check=False)
        self.assertEqual(refused.returncode, 2)

    def test_stations_of_an_sps_set_are_mapped_and_those_never_recorded_counted(self):
        if os.environ.get("SANITIZED") == "1":
            self.skipTest("the report reads SPS files through the Python package, whose module a sanitizer "
                          "build imports only with the sanitizer's runtime preloaded, which its programs refuse")
        # The node recordings' receivers are line 10, points 101 and 102; the set has a third station.
        cards = ["H00 SPS format version num.     SPS 2.1;"]
        cards += [f"R     10.00{point:10.2f}  1G1" + " " * 20 + f"{500000 + 25 * point:9.1f}{4000000.0:10.1f}  50.0"
                  for point in (101, 102, 103)]
        sps = os.path.join(self.scratch, "stations.sps")
        write(sps, "".join(card + "\r\n" for card in cards).encode())
        out = os.path.join(self.scratch, "out-sps")
        run = subprocess.run([SURVEY, "--out", out, "--report", "--sps", sps, "--",
                              os.path.join(self.scratch, "in", "nodes")],
                             capture_output=True, text=True, check=False, timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(out, "report.html"), encoding="utf-8") as file:
            page = file.read()
        self.assertIn("Stations coloured by rms; 1 SPS stations never recorded", page)
        with open(os.path.join(out, "report.tsv"), newline="") as file:
            rows = list(csv.DictReader(file, delimiter="\t", quoting=csv.QUOTE_NONE))
        self.assertEqual(sorted({(row["receiver_point"], row["receiver_x"]) for row in rows}),
                         [("101", "502525"), ("102", "502550")])

    def test_the_page_renders_in_a_browser(self):
        browser = chromium()
        if browser is None:
            self.skipTest("no chromium on the PATH (Debian's package chromium: tools/install-deps)")
        screenshot = os.path.join(self.scratch, "report.png")
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={self.scratch}/profile",
                 "--window-size=1200,2400", f"--screenshot={screenshot}"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses to start as root with its sandbox
        run = subprocess.run([browser, *flags, "file://" + os.path.join(self.out, "report.html")],
                             capture_output=True, text=True, check=False, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(screenshot, "rb") as file:
            png = file.read()
        self.assertTrue(png.startswith(b"\x89PNG"))
        # Beyond a blank page: the tables and pictures give the screenshot many colours.
        self.assertGreater(len(png), 20_000)
        kept = os.environ.get("VARNOCK_REPORT_SCREENSHOT")
        if kept:
            shutil.copy(screenshot, kept)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
