"""varnock_shotlist: the shots of a survey and the stations of its SPS files, as varnock-shots cuts them.

A shot list is a CSV file with a header row naming its columns (field_record and time; optionally
source_line, source_point, source_x, source_y, source_elevation), or an SPS source file whose S records carry
the day of the year and time of each shot. SPS R and X records (given with --sps) add receiver positions and
the field record numbers of the S records. Every error is a ShotListError naming the file and the line.
"""
import collections
import csv
import datetime
import math
import re

Shot = collections.namedtuple("Shot", "field_record time_ns source_line source_point source_index "
                                      "source_x source_y source_elevation where")
Position = collections.namedtuple("Position", "x y elevation")
LARGEST_FIELD_RECORD = 2**31 - 1
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
LATEST_NS = 4_102_444_800 * 10**9  # 2100-01-01: a shot time is from 1970 to 2099
CSV_REQUIRED = ("field_record", "time")
CSV_OPTIONAL = ("source_line", "source_point", "source_x", "source_y", "source_elevation")
ISO_TIME = re.compile(r"(\d{4})-(\d\d)-(\d\d)[T ](\d\d):(\d\d):(\d\d)(?:[.,](\d{1,9}))?(Z|[+-]\d\d:?\d\d)?")
SPS_LINE = 80


class ShotListError(Exception):
    """What is wrong with a shot list or an SPS file, as "FILE:LINE: what"."""

    def __init__(self, path, line, text):
        super().__init__(f"{path}:{line}: {text}" if line else f"{path}: {text}")


def iso_time_ns(text):
    """Nanoseconds since 1970 of an ISO 8601 time ("2024-08-11T19:00:00.25Z"), UTC unless it names another
    offset; None for anything else."""
    match = ISO_TIME.fullmatch(text.strip())
    if not match:
        return None
    year, month, day, hour, minute, second = map(int, match.groups()[:6])
    fraction, zone = match[7] or "", match[8] or "Z"
    offset = 0 if zone == "Z" else (1 if zone[0] == "+" else -1) * (int(zone[1:3]) * 60 + int(zone[-2:]))
    try:
        moment = datetime.datetime(year, month, day, hour, minute, second, tzinfo=datetime.timezone.utc)
    except ValueError:
        return None
    seconds = (moment - EPOCH) // datetime.timedelta(seconds=1) - offset * 60
    return seconds * 10**9 + int(fraction.ljust(9, "0"))


def number(text, path, line, what):
    """TEXT as a finite float, None when blank."""
    if not text.strip():
        return None
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not math.isfinite(value):
        raise ShotListError(path, line, f"{what} {text.strip()!r} is not a number")
    return value


def field_record(text, path, line):
    try:
        value = int(text)
    except ValueError:
        value = -1
    if not 0 <= value <= LARGEST_FIELD_RECORD:
        raise ShotListError(path, line, f"field record {text.strip()!r} is not a whole number from 0 to "
                                        f"{LARGEST_FIELD_RECORD}")
    return value


def read_lines(path):
    try:
        with open(path, encoding="utf-8", errors="replace", newline="") as file:
            return file.read().splitlines()
    except OSError as error:
        raise ShotListError(path, 0, error.strerror) from error


# ---- CSV ----

def read_csv(path):
    lines = read_lines(path)
    rows = csv.reader(lines)
    header = next(rows, None)
    if header is None:
        raise ShotListError(path, 1, "no header row")
    columns = {name.strip().lower(): k for k, name in enumerate(header)}
    for name in CSV_REQUIRED:
        if name not in columns:
            raise ShotListError(path, 1, f"no column {name} in the header row")
    shots = []
    try:
        for row in rows:
            shot = csv_shot(path, rows.line_num, header, columns, row)
            if shot:
                shots.append(shot)
    except csv.Error as error:
        raise ShotListError(path, rows.line_num, str(error)) from error
    return shots


def csv_shot(path, number_of_line, header, columns, row):
    """The shot of one row of a CSV shot list; None for a blank row."""
    if not any(cell.strip() for cell in row):
        return None
    if len(row) < len(header):
        raise ShotListError(path, number_of_line, f"{len(row)} columns, the header row has {len(header)}")
    cells = {name: row[k] for name, k in columns.items()}
    time_ns = iso_time_ns(cells["time"])
    if time_ns is None:
        raise ShotListError(path, number_of_line, f"time {cells['time'].strip()!r} is not an ISO 8601 time "
                                                  "(2024-08-11T19:00:00.250Z)")
    values = {name: number(cells[name], path, number_of_line, name.replace("_", " "))
              if name in cells else None for name in CSV_OPTIONAL}
    return Shot(field_record(cells["field_record"], path, number_of_line), time_ns, source_index=None,
                where=(path, number_of_line), **values)


# ---- SPS ----

def sps_revision(lines):
    """"2.1" or "1.0": the version record when it says, else the layout of the point records."""
    for text in lines:
        if text[:1] == "H" and text[1:4].strip() in ("00", "000"):
            if "2.1" in text[32:]:
                return "2.1"
            if "SPS001" in text[32:] or "1.0" in text[32:]:
                return "1.0"
    points = [text for text in lines if text[:1] in ("R", "S")]
    votes = sum(1 if text[8:9] == "." and text[18:19] == "." else -1 for text in points)
    return "2.1" if votes >= 0 else "1.0"


# Columns (from 1, inclusive) of the fields read, by revision.
POINT_COLUMNS = {
    "2.1": dict(line=(2, 11), point=(12, 21), index=(24, 24)),
    "1.0": dict(line=(2, 17), point=(18, 25), index=(26, 26)),
}
POINT_SHARED = dict(x=(47, 55), y=(56, 65), elevation=(66, 71), day=(72, 74), time=(75, 80))
RELATION_COLUMNS = {
    "2.1": dict(field_record=(8, 15), line=(18, 27), point=(28, 37), index=(38, 38)),
    "1.0": dict(field_record=(8, 11), line=(14, 29), point=(30, 37), index=(38, 38)),
}


def columns(text, span):
    return text[span[0] - 1:span[1]]


class SpsFile:
    """One SPS file's records by letter: each a dict of its fields' text, with its line number."""

    def __init__(self, path):
        self.path = path
        lines = [text.rstrip("\r\n").ljust(SPS_LINE) for text in read_lines(path)]
        self.revision = sps_revision(lines)
        self.headers = {text[1:4].strip(): text for text in lines if text[:1] == "H"}
        self.records = collections.defaultdict(list)
        for line, text in enumerate(lines, start=1):
            letter = text[:1]
            if letter in ("R", "S"):
                spans = {**POINT_COLUMNS[self.revision], **POINT_SHARED}
            elif letter == "X":
                spans = RELATION_COLUMNS[self.revision]
            else:
                continue
            self.records[letter].append((line, {name: columns(text, span) for name, span in spans.items()}))

    def station(self, fields, line):
        """(line, point, index) of a point or relation record, numbers rounded to two decimals."""
        index = fields["index"].strip() or "1"
        if not index.isdigit():
            raise ShotListError(self.path, line, f"point index {index!r} is not a digit")
        station = []
        for name in ("line", "point"):
            value = number(fields[name], self.path, line, f"{name} name" if name == "line" else "point")
            if value is None:
                raise ShotListError(self.path, line, f"no {name}")
            station.append(round(value, 2))
        return (*station, int(index))

    def year_and_zone(self):
        """(the survey's first year, from H02; the clock's offset from GMT in hours, from H10)."""
        found = re.search(r"\b(19\d\d|20\d\d)\b", self.headers.get("02", "")[32:])
        if not found:
            found = re.search(r"\b\d\d[./-]\d\d[./-](\d\d)\b", self.headers.get("02", "")[32:])
            if not found:
                raise ShotListError(self.path, 0, "no year in H02 (date of survey): the S records' days "
                                                  "count from the first of January of that year")
        year = int(found[1]) if len(found[1]) == 4 else 1900 + int(found[1]) + (100 if int(found[1]) < 70 else 0)
        zone = re.search(r"([+-]?\d+(?:\.\d+)?)", self.headers.get("10", "")[32:])
        return year, float(zone[1]) if zone else 0.0

    def shot_times(self):
        """[(line, (source line, point, index), time ns, x, y, elevation)] of the S records."""
        records = self.records["S"]
        if not records:
            raise ShotListError(self.path, 0, "no S record")
        year, zone = self.year_and_zone()
        first_day = datetime.datetime(year, 1, 1, tzinfo=datetime.timezone.utc) - EPOCH
        shots = []
        for line, fields in records:
            day, clock = fields["day"].strip(), fields["time"].strip()
            if not (day.isdigit() and len(clock) == 6 and clock.isdigit()) or int(day) == 0 or \
                    int(clock[:2]) > 23 or int(clock[2:4]) > 59 or int(clock[4:]) > 59:
                raise ShotListError(self.path, line, f"time {day} {clock} is not a day of the year and a time "
                                                     "hhmmss")
            seconds = (first_day // datetime.timedelta(seconds=1) + (int(day) - 1) * 86400 +
                       int(clock[:2]) * 3600 + int(clock[2:4]) * 60 + int(clock[4:]) - round(zone * 3600))
            position = [number(fields[name], self.path, line, name) for name in ("x", "y", "elevation")]
            shots.append((line, self.station(fields, line), seconds * 10**9, *position))
        return shots

    def field_records(self):
        """{(source line, point, index): (field record, line)} of the X records."""
        found = {}
        for line, fields in self.records["X"]:
            station = self.station(fields, line)
            record = field_record(fields["field_record"], self.path, line)
            if station in found and found[station][0] != record:
                raise ShotListError(self.path, line, f"source {station_text(station)} is in field records "
                                                     f"{found[station][0]} and {record}")
            found.setdefault(station, (record, line))
        return found

    def positions(self, letter):
        """{(line, point, index): Position} of the R or S records that have both coordinates."""
        positions = {}
        for line, fields in self.records[letter]:
            x, y, elevation = (number(fields[name], self.path, line, name) for name in ("x", "y", "elevation"))
            if x is not None and y is not None:
                positions[self.station(fields, line)] = Position(x, y, elevation)
        return positions


def station_text(station):
    return f"{station[0]:g} {station[1]:g} index {station[2]}"


def read_sps_shots(path, relations):
    """The shots of the S records of PATH, numbered by the X records of RELATIONS where there are any, else
    from 1 in time order."""
    sps = SpsFile(path)
    records = {}
    for other in relations:
        for station, (record, line) in other.field_records().items():
            if records.setdefault(station, (record, other.path, line))[0] != record:
                raise ShotListError(other.path, line, f"source {station_text(station)} is in field records "
                                                      f"{records[station][0]} and {record}")
    times = sps.shot_times()
    if not records:
        order = sorted(range(len(times)), key=lambda k: (times[k][2], k))
        numbers = {k: n for n, k in enumerate(order, start=1)}
    else:
        numbers = {}
        for k, (line, station, *_) in enumerate(times):
            if station not in records:
                raise ShotListError(path, line, f"source {station_text(station)} is in no X record of --sps")
            numbers[k] = records[station][0]
    return [Shot(numbers[k], time_ns, station[0], station[1], station[2], x, y, elevation, (path, line))
            for k, (line, station, time_ns, x, y, elevation) in enumerate(times)]


def looks_like_sps(path):
    """Whether PATH holds SPS card images (a record letter H or S in column 1 of its first line)."""
    lines = read_lines(path)
    return bool(lines) and lines[0][:1] in ("H", "S") and "," not in lines[0][:12]


def read_shot_list(path, sps_paths):
    """(shots in time order, {(receiver line, point, index): Position}) of the shot list PATH and the SPS
    files of --sps (whose S records also place the shots of a CSV list that give no source position); a
    ShotListError for anything wrong with them, before any other work."""
    relations = [SpsFile(other) for other in sps_paths]
    shots = read_sps_shots(path, relations) if looks_like_sps(path) else read_csv(path)
    if not shots:
        raise ShotListError(path, 0, "no shot")
    seen = {}
    for shot in shots:
        if not 0 <= shot.time_ns < LATEST_NS:
            raise ShotListError(*shot.where, "a time before 1970 or after 2099")
        if shot.field_record in seen:
            raise ShotListError(*shot.where, f"field record {shot.field_record} again (first on line "
                                             f"{seen[shot.field_record]})")
        seen[shot.field_record] = shot.where[1]
    receivers, sources = {}, collections.defaultdict(list)
    for sps in relations:
        receivers.update(sps.positions("R"))
        for (line, point, _), position in sps.positions("S").items():
            sources[(line, point)].append(position)
    shots = [with_source_position(shot, sources) for shot in shots]
    return sorted(shots, key=lambda shot: (shot.time_ns, shot.field_record)), receivers


def with_source_position(shot, sources):
    """SHOT with the position of the one S record of --sps at its source line and point where it has none."""
    if shot.source_x is not None or shot.source_line is None or shot.source_point is None:
        return shot
    found = sources.get((round(shot.source_line, 2), round(shot.source_point, 2)), ())
    if len(found) != 1:
        return shot
    x, y, elevation = found[0]
    return shot._replace(source_x=x, source_y=y,
                         source_elevation=shot.source_elevation if elevation is None else elevation)
