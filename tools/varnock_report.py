"""The quality-control report of a survey: DIR/report.html, one page that needs nothing but a browser (its
pictures are inside it), and DIR/report.tsv, the table of every trace for scripts.

varnock-survey makes it from its manifest and the header dumps of the conversions (varnock's headers= with
qc=1: one JSON line for every shot and every trace written, with the trace's statistics). The page shows the
inputs with their status, traces, time range and quality counts; the worst traces (dead, clipped, not finite,
cut, a failed sensor test, and the highest and lowest rms against their neighbours); field record numbers
used by more than one input; the inputs that were damaged or cut; for node recordings, each receiver's files on
a time line with the gaps between them; and a map of the stations coloured by rms where their positions are
known, with the stations of an SPS set that recorded nothing.
"""
import base64
import collections
import datetime
import html
import io
import json
import math
import os
import re
import statistics

QC_FIELDS = ("rms", "peak", "mean", "nonfinite", "dead", "clipped", "cut")
COUNTED = ("dead", "clipped", "nonfinite", "cut")  # the manifest's columns: traces with any
FLAGS = COUNTED + ("sensor_fault",)  # what makes a trace one of the page's worst
TRACE_COLUMNS = ("input", "shot", "sequence", "field_record_number", "field_trace_number", "channel_set",
                 "trace_number", "receiver_line", "receiver_point", "receiver_index", "unit_serial", "component",
                 "start_time", "num_samples", "sample_interval", "rms", "peak", "mean", "nonfinite", "dead",
                 "clipped", "cut", "rms_ratio", "sensor_fault", "receiver_x", "receiver_y")
NEIGHBOURS = 5       # traces on either side whose median rms a trace's own is held against
WORST_SHOWN = 20     # rows of each table of worst traces
UNUSUAL_RATIO = 4.0  # an rms this many times above its neighbours' median, or below by as much, is shown


def dump_name(output):
    """The header dump's file beside OUTPUT (a path relative to DIR): JSON lines, named .qc so that the name
    is no longer than the output's own (.records or .sgy), whatever its length."""
    return os.path.splitext(output)[0] + ".qc"


# What the page and the table use of a trace line: a survey's lines are kept in memory all at once.
KEPT_FIELDS = frozenset(TRACE_COLUMNS + QC_FIELDS + ("start_time_us", "coordinate_units")) - {"input", "start_time",
                                                                                               "rms_ratio"}


def read_dump(path):
    """The trace lines of a header dump, as dicts of KEPT_FIELDS; a line cut short (a dump of a run that was
    stopped) ends the reading."""
    traces = []
    with open(path, "rb") as dump:
        for line in dump:
            try:
                value = json.loads(line)
            except ValueError:
                break
            if value.get("kind") == "trace":
                traces.append({name: value[name] for name in KEPT_FIELDS if name in value})
    return traces


def quality_counts(traces):
    """The manifest's quality columns of an input: how many of its traces are dead, have clipped or
    non-finite samples, or were cut short."""
    return {name: sum(1 for t in traces if t.get(name)) for name in COUNTED}


# A trace line's field of COUNTED that is not 0 (each is a whole number in varnock's dump, once a line).
DUMP_BLOCK_BYTES = 1 << 24
FLAGGED_FIELD = re.compile(rb'"(' + "|".join(COUNTED).encode() + rb')":[1-9]')


def dump_quality_counts(path):
    """quality_counts of the traces of a header dump, found by their fields' text rather than by reading
    every line as JSON: a survey counts them for every input it converts."""
    found = collections.Counter()
    with open(path, "rb") as dump:
        for block in iter(lambda: dump.readlines(DUMP_BLOCK_BYTES), []):  # whole lines, a block at a time
            found.update(match[1].decode() for match in FLAGGED_FIELD.finditer(b"".join(block)))
    return {name: found[name] for name in COUNTED}


def time_text(us):
    if us is None:
        return ""
    moment = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(microseconds=us)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def trace_end_us(trace):
    interval = trace.get("sample_interval") or 0
    return trace["start_time_us"] + interval * (trace.get("num_samples") or 0)


def add_rms_ratios(traces):
    """Each trace's rms over the median rms of its neighbours in the same shot of the same input (None where
    that median is 0 or there are none)."""
    by_shot = collections.defaultdict(list)
    for trace in traces:
        by_shot[(trace["input"], trace["shot"])].append(trace)
    for shot in by_shot.values():
        shot.sort(key=lambda t: t["sequence"])
        levels = [t.get("rms") for t in shot]
        for k, trace in enumerate(shot):
            around = [v for v in levels[max(0, k - NEIGHBOURS):k] + levels[k + 1:k + 1 + NEIGHBOURS]
                      if v is not None]
            median = statistics.median(around) if around else 0
            trace["rms_ratio"] = trace["rms"] / median if median and trace.get("rms") is not None else None


def receiver_of(trace):
    """The receiver a trace recorded at: its unit, else its station."""
    if trace.get("unit_serial") is not None:
        return f"unit {trace['unit_serial']}"
    if trace.get("receiver_line") is not None or trace.get("receiver_point") is not None:
        return f"line {number_text(trace.get('receiver_line'))} point {number_text(trace.get('receiver_point'))}"
    return None


def number_text(value):
    if value is None:
        return ""
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    return str(value)


def recordings_by_receiver(traces):
    """For each receiver, its inputs' spans [first sample, end of the last) in time order."""
    spans = collections.defaultdict(dict)
    for trace in traces:
        receiver = receiver_of(trace)
        if receiver is None or trace.get("start_time_us") is None:
            continue
        first, last = spans[receiver].get(trace["input"], (math.inf, -math.inf))
        spans[receiver][trace["input"]] = (min(first, trace["start_time_us"]), max(last, trace_end_us(trace)))
    return {receiver: sorted((span[0], span[1], name) for name, span in inputs.items())
            for receiver, inputs in spans.items()}


def gaps_of(recordings, interval_us):
    """The gaps between consecutive recordings of each receiver: (receiver, end of one, start of the next)
    where the next starts more than half a sample interval after the end of the one before."""
    gaps = []
    for receiver, spans in sorted(recordings.items()):
        for (_, end, before), (start, _, after) in zip(spans, spans[1:]):
            if start - end > interval_us.get(receiver, 0) / 2:
                gaps.append((receiver, end, start, before, after))
    return gaps


def pyplot():
    """Matplotlib's pyplot drawing into memory, not onto a screen."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def figure_html(figure, alt):
    """A Matplotlib figure as an image inside the page."""
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=96, bbox_inches="tight")
    pyplot().close(figure)
    encoded = base64.b64encode(buffer.getvalue()).decode("ascii")
    return f'<img alt="{html.escape(alt)}" src="data:image/png;base64,{encoded}">'


def as_datetime(us):
    return datetime.datetime(1970, 1, 1) + datetime.timedelta(microseconds=us)


def timeline_figure(recordings, gaps):
    """The files of each receiver that has several, one row a receiver, each row over its own time: the
    recordings in blue (a mark at each start, so that a short one shows too), the gaps in red."""
    plt = pyplot()
    receivers = sorted(recordings)
    figure, rows = plt.subplots(len(receivers), 1, figsize=(10, 0.7 * len(receivers) + 1), squeeze=False)
    gaps_of_receiver = collections.defaultdict(list)
    for receiver, end, start, _, _ in gaps:
        gaps_of_receiver[receiver].append((end, start))
    for (axes,), receiver in zip(rows, receivers):
        spans = recordings[receiver]
        first = spans[0][0]
        hours = lambda us: (us - first) / 3.6e9  # noqa: E731
        axes.broken_barh([(hours(start), hours(end) - hours(start)) for start, end, _ in spans], (0, 1),
                         color="tab:blue")
        axes.broken_barh([(hours(end), hours(start) - hours(end)) for end, start in gaps_of_receiver[receiver]],
                         (0, 1), color="tab:red")
        axes.plot([hours(start) for start, _, _ in spans], [0.5] * len(spans), "|", color="tab:blue",
                  markersize=14)
        axes.set_yticks([])
        axes.set_ylabel(receiver, rotation=0, ha="right", va="center")
        axes.set_xlim(-0.02 * max(hours(spans[-1][1]), 1e-3), hours(spans[-1][1]) * 1.02 + 1e-3)
        axes.set_title(f"from {time_text(first)[:19]}Z", fontsize=8, loc="left")
    rows[-1][0].set_xlabel("hours from the receiver's first sample; blue: recordings, red: gaps between "
                           "consecutive files")
    figure.tight_layout()
    return figure_html(figure, "the files of every receiver with several, on a time line")


def station_map_figure(traces, unrecorded):
    """The stations coloured by the median rms of their traces, in the coordinates most of them have (metres
    or degrees: a map mixes no two kinds); the stations of an SPS set that recorded nothing as circles."""
    plt = pyplot()
    by_kind = collections.defaultdict(dict)
    for trace in traces:
        if trace.get("receiver_x") is None or trace.get("receiver_y") is None:
            continue
        key = (trace["receiver_x"], trace["receiver_y"])
        by_kind[trace.get("coordinate_units")].setdefault(key, []).append(trace.get("rms") or 0)
    kind = max(by_kind, key=lambda k: len(by_kind[k])) if by_kind else 1
    stations = by_kind.get(kind, {})
    figure, axes = plt.subplots(figsize=(8, 6))
    if stations:
        xs, ys = zip(*stations)
        levels = [statistics.median(v) for v in stations.values()]
        points = axes.scatter(xs, ys, c=levels, cmap="viridis", s=25)
        figure.colorbar(points, ax=axes, label="median rms of the station's traces")
    if unrecorded:
        ux, uy = zip(*unrecorded)
        axes.scatter(ux, uy, facecolors="none", edgecolors="tab:red", s=25, label="SPS stations never recorded")
        axes.legend()
    geographic = kind not in (None, 1)
    axes.set_xlabel("longitude, degrees" if geographic else "easting")
    axes.set_ylabel("latitude, degrees" if geographic else "northing")
    axes.set_aspect("equal", adjustable="datalim")
    left_out = sum(len(other) for k, other in by_kind.items() if k != kind)
    return figure_html(figure, "map of the stations coloured by rms"), left_out


def import_varnock():
    """varnock's Python package: as installed, else from the build tree."""
    from varnock_records import find_package
    find_package()
    import varnock
    return varnock


def sps_stations(paths):
    """The receiver stations of SPS files, each (easting, northing, line, point), read by varnock's own
    reader of them."""
    receivers = import_varnock().read_sps(paths)["R"]
    return [(float(x), float(y), float(line), float(point)) for x, y, line, point in
            zip(receivers["easting"], receivers["northing"], receivers["line"], receivers["point"])
            if x == x and y == y]  # NaN: a station without a position


def table(rows, columns, caption):
    head = "".join(f"<th>{html.escape(c)}</th>" for c in columns)
    body = "".join("<tr>" + "".join(f"<td>{html.escape(str(cell))}</td>" for cell in row) + "</tr>" for row in rows)
    if not rows:
        body = f'<tr><td colspan="{len(columns)}">none</td></tr>'
    return f"<h2>{html.escape(caption)}</h2><table><tr>{head}</tr>{body}</table>"


STYLE = """body{font-family:sans-serif;margin:1.5em;color:#222}table{border-collapse:collapse;margin-bottom:1.5em}
td,th{border:1px solid #bbb;padding:2px 6px;font-size:90%;text-align:left}th{background:#eee}
.bad{color:#b00}img{max-width:100%}"""


def trace_row(trace):
    return [trace["input"], trace["shot"], trace["sequence"], trace.get("field_record_number"),
            trace.get("field_trace_number"), number_text(trace.get("receiver_line")),
            number_text(trace.get("receiver_point")), f"{trace['rms']:.6g}" if trace.get("rms") is not None else "",
            f"{trace['rms_ratio']:.3g}" if trace.get("rms_ratio") is not None else "",
            ", ".join(name for name in FLAGS if trace.get(name))]


WORST_COLUMNS = ("input", "shot", "trace", "field record", "field trace", "receiver line", "receiver point", "rms",
                 "rms / neighbours", "flags")


def write_report(out, entries, sps_paths=()):
    """DIR/report.html and DIR/report.tsv of the inputs of `entries` (the manifest's, as dicts) and their
    header dumps; returns the page's path."""
    traces = []
    per_input = {}
    for entry in entries:
        dump = os.path.join(out, dump_name(entry["output"]))
        rows = read_dump(dump) if entry.get("status") in ("ok", "empty", "damaged") and os.path.exists(dump) else []
        for row in rows:
            row["input"] = entry["input"]
        traces.extend(rows)
        per_input[entry["input"]] = rows
    add_rms_ratios(traces)

    lines = ["\t".join(TRACE_COLUMNS)]
    for trace in traces:
        values = dict(trace, start_time=time_text(trace.get("start_time_us")))
        lines.append("\t".join("" if values.get(c) is None else str(values[c]) for c in TRACE_COLUMNS))
    write_whole(os.path.join(out, "report.tsv"), "\n".join(lines) + "\n")

    made = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    parts = [f"<h1>Survey report: {html.escape(out)}</h1>",
             f"<p>{len(entries)} inputs, {len(traces)} traces, made {made}."
             " The table of every trace is report.tsv beside this page.</p>"]
    entries = sorted(entries, key=lambda e: e["input"])
    counts_of = {entry["input"]: quality_counts(per_input.get(entry["input"], [])) for entry in entries}
    input_rows = []
    for entry in entries:
        counts = counts_of[entry["input"]]
        input_rows.append([entry["input"], entry.get("status", ""), entry.get("records", ""),
                           entry.get("first_time", ""), entry.get("last_time", ""),
                           *(counts[name] for name in COUNTED), entry.get("message", "")])
    parts.append(table(input_rows, ("input", "status", "traces", "first time", "last time", *COUNTED, "message"),
                       "Inputs"))

    flagged = [t for t in traces if any(t.get(name) for name in FLAGS)]
    parts.append(table([trace_row(t) for t in flagged[:WORST_SHOWN]], WORST_COLUMNS,
                       f"Dead, clipped, non-finite, cut traces and failed sensor tests ({len(flagged)})"))
    ranked = sorted((t for t in traces if t.get("rms_ratio") is not None and not t.get("dead")),
                    key=lambda t: t["rms_ratio"])
    high = [t for t in reversed(ranked) if t["rms_ratio"] >= UNUSUAL_RATIO][:WORST_SHOWN]
    low = [t for t in ranked if t["rms_ratio"] <= 1 / UNUSUAL_RATIO][:WORST_SHOWN]
    parts.append(table([trace_row(t) for t in high], WORST_COLUMNS,
                       f"Highest rms against the neighbours (at least {UNUSUAL_RATIO:g} times their median)"))
    parts.append(table([trace_row(t) for t in low], WORST_COLUMNS,
                       f"Lowest rms against the neighbours (at most 1/{UNUSUAL_RATIO:g} of their median)"))

    users = collections.defaultdict(set)
    for trace in traces:
        if trace.get("field_record_number") is not None:
            users[trace["field_record_number"]].add(trace["input"])
    reused = [[number, len(inputs), " ".join(sorted(inputs))] for number, inputs in sorted(users.items())
              if len(inputs) > 1]
    parts.append(table(reused, ("field record", "inputs", "names"), "Field record numbers used by more than one input"))

    damaged = [[e["input"], e.get("status", ""), counts_of[e["input"]]["cut"], e.get("message", "")] for e in entries
               if e.get("status") in ("damaged", "failed") or counts_of[e["input"]]["cut"]]
    parts.append(table(damaged, ("input", "status", "cut traces", "message"), "Inputs damaged or cut"))

    recordings = {receiver: spans for receiver, spans in recordings_by_receiver(traces).items() if len(spans) > 1}
    if recordings:
        intervals = {receiver_of(t): t.get("sample_interval") or 0 for t in traces if receiver_of(t)}
        gaps = gaps_of(recordings, intervals)
        parts.append("<h2>Recordings of each receiver with several files</h2>" + timeline_figure(recordings, gaps))
        parts.append(table([[r, time_text(end), time_text(start), f"{(start - end) / 1e6:.3f}", before, after]
                            for r, end, start, before, after in gaps],
                           ("receiver", "end of one file", "start of the next", "gap, s", "file", "next file"),
                           f"Gaps between consecutive files ({len(gaps)})"))

    unrecorded = []
    if sps_paths:
        recorded = {(t.get("receiver_line"), t.get("receiver_point")) for t in traces}
        unrecorded = [(x, y) for x, y, line, point in sps_stations(sps_paths) if (line, point) not in recorded]
    if any(t.get("receiver_x") is not None for t in traces) or unrecorded:
        picture, left_out = station_map_figure(traces, unrecorded)
        caption = "Stations coloured by rms" + (f"; {len(unrecorded)} SPS stations never recorded" if sps_paths else "")
        if left_out:
            caption += f"; {left_out} stations in other coordinates not shown"
        parts.append(f"<h2>{html.escape(caption)}</h2>" + picture)

    path = os.path.join(out, "report.html")
    write_whole(path, "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Survey report</title>"
                f"<style>{STYLE}</style></head><body>{''.join(parts)}</body></html>\n")
    return path


def write_whole(path, text):
    """PATH replaced by TEXT at once: a reader sees the old file or the new one."""
    with open(path + ".part", "w", encoding="utf-8") as file:
        file.write(text)
    os.replace(path + ".part", path)
