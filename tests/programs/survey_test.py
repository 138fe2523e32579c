#!/usr/bin/env python3
"""varnock-survey run as users run it, on trees of SEG-D files, with GNU parallel on this machine.

usage: survey_test.py SURVEY VARNOCK SEGDGEN SOURCE_DIR SAMPLES_DIR

Every output must equal a single varnock run on its input; the manifest, the exit status and standard error
must tell which inputs failed; a second run must convert nothing and change nothing; a run killed with SIGKILL
must leave only complete outputs, which the next run completes. SAMPLES_DIR (the recorders' files, the setting
VARNOCK_SAMPLES_DIR) is used when it is there.
"""
import hashlib
import os
import pty
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SURVEY, VARNOCK, SEGDGEN, SOURCE_DIR, SAMPLES_DIR = sys.argv[1:6]
SAMPLE = os.path.join(SOURCE_DIR, "examples", "sample.segd")
NOBODY = 65534
# A name that a shell would act on, if the driver ever let one parse it, and that a tab-separated line cannot
# hold as it is.
SHELL_NAME = "shot $(touch pwned) 'q';\tline\nbreak\\n.segd"


FAKE_SSH = """#!/bin/sh
# ssh [options] HOST [--] COMMAND...: the remote side runs COMMAND through a shell, with the login shell in
# SHELL as sshd sets it (GNU parallel's remote worker starts the job with it).
export SHELL=/bin/sh
while [ "$#" -gt 0 ] && [ "$1" != node7 ]; do shift; done
echo "$1" >> '{logins}'
shift
[ "$1" = -- ] && shift
exec sh -c "$*"
"""


def read(path):
    with open(path, "rb") as file:
        return file.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)


def varnock(source, *words):
    """What varnock alone writes for SOURCE, and its standard error."""
    run = subprocess.run([VARNOCK, f"tape={source}", "use_stdio=1", *words], capture_output=True, check=False)
    return run.stdout, run.stderr.decode()


def survey(*arguments, cwd=None, program=SURVEY, env=None, preexec_fn=None):
    return subprocess.run([program, *arguments], capture_output=True, text=True, cwd=cwd, env=env,
                          preexec_fn=preexec_fn, check=False, timeout=120)


def as_nobody():
    """Drops root's rights in the child, so that a directory's permissions apply to it."""
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def survey_copy(folder, varnock=None):
    """A copy of the survey driver and its module in FOLDER, with VARNOCK (a shell script) beside them when
    given; the copy's path."""
    os.makedirs(folder, exist_ok=True)
    for name in ("varnock-survey", "varnock_records.py", "varnock_report.py"):
        shutil.copy(os.path.join(os.path.dirname(SURVEY), name), folder)
    if varnock:
        write(os.path.join(folder, "varnock"), varnock.encode())
        os.chmod(os.path.join(folder, "varnock"), 0o755)
    return os.path.join(folder, "varnock-survey")


def generated(*words):
    """A SEG-D file written by segdgen."""
    return subprocess.run([SEGDGEN, *words], capture_output=True, check=True).stdout


def survey_on_terminal(*arguments):
    """Exit status and standard error of a run whose standard error is a terminal."""
    controller, terminal = pty.openpty()
    with subprocess.Popen([SURVEY, *arguments], stdout=subprocess.DEVNULL, stderr=terminal) as run:
        os.close(terminal)
        shown = b""
        while chunk := read_terminal(controller):
            shown += chunk
    os.close(controller)
    return run.returncode, shown.decode().replace("\r\n", "\n")


def read_terminal(controller):
    try:
        return os.read(controller, 65536)
    except OSError:  # EIO: every writer has closed the terminal
        return b""


def manifest(out):
    """The manifest's lines by input, with the backslash escapes of its fields undone as its page says."""
    def unescape(field):
        return re.sub(r"\\(.)", lambda match: {"t": "\t", "n": "\n", "r": "\r"}.get(match[1], match[1]), field)
    lines = read(os.path.join(out, "manifest.tsv")).decode().split("\n")[:-1]
    header = lines[0].split("\t")
    rows = (dict(zip(header, map(unescape, line.split("\t")))) for line in lines[1:])
    return {row["input"]: row for row in rows}


def files_under(out):
    return sorted(os.path.relpath(os.path.join(directory, name), out)
                  for directory, _, names in os.walk(out) for name in names)


def broken_shot():
    """The sample with a multiplexed format code (bytes 3-4 of general header block 1): varnock refuses it."""
    data = bytearray(read(SAMPLE))
    data[2:4] = b"\x00\x58"
    return bytes(data)


def make_tree(root, copies):
    """COPIES of the sample and of every recorder file, in nested folders, plus a broken file and a file that
    is not SEG-D; returns {input: output relative to DIR} for the SEG-D files."""
    sources = [SAMPLE]
    if os.path.isdir(SAMPLES_DIR):
        sources += [os.path.join(SAMPLES_DIR, name) for name in sorted(os.listdir(SAMPLES_DIR))
                    if name.lower().endswith((".segd", ".fcnt"))]
    expected = {}
    for copy in range(copies):
        for number, source in enumerate(sources):
            relative = os.path.join(f"line{copy % 3}", f"node{copy}", f"{number}-{os.path.basename(source)}")
            write(os.path.join(root, relative), read(source))
            expected[os.path.join(root, relative)] = relative + ".records"
    sample = read(SAMPLE)
    # A folder named like the driver's own state folder holds inputs like any other.
    for relative, data in ((SHELL_NAME, sample), ("upper/SHOT.SEGD", sample), ("day.survey/task-1.segd", sample),
                           ("broken.sgd", broken_shot())):
        write(os.path.join(root, relative), data)
        expected[os.path.join(root, relative)] = relative + ".records"
    write(os.path.join(root, "line0", "notes.txt"), b"not a shot record")
    return expected


def processes():
    """{pid: (parent pid, name)} of every process."""
    found = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as file:
                name, fields = file.read().split(" (", 1)[1].rsplit(")", 1)
        except (OSError, IndexError):
            continue
        found[int(entry)] = (int(fields.split()[1]), name)
    return found


def freeze_and_kill(pid):
    """SIGKILL to PID and all its descendants, stopped first so that none can start another; their names."""
    def children(parent):
        return [child for child, (its_parent, _) in processes().items() if its_parent == parent]
    stopped, names = [], []
    pending = [pid]
    while pending:
        process = pending.pop()
        try:
            os.kill(process, signal.SIGSTOP)
            with open(f"/proc/{process}/comm") as file:
                names.append(file.read().strip())
        except (OSError, ProcessLookupError):
            continue
        stopped.append(process)
        pending += children(process)
    for process in stopped:
        try:
            os.kill(process, signal.SIGKILL)
        except ProcessLookupError:  # reaped by its parent before the stop reached the parent
            pass
    return names


class Survey(unittest.TestCase):
    def path(self, name):
        return os.path.join(self.scratch, name)

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="varnock-survey-test.")
        self.addCleanup(shutil.rmtree, self.scratch)
        self.tree = os.path.join(self.scratch, "tree")
        self.out = os.path.join(self.scratch, "out $(touch pwned) 'x'")

    def survey_for_nobody(self):
        """A copy of the survey driver, its module and varnock that a child dropped to nobody can run: the build
        tree may lie in a home directory that only its owner may enter (a clone under /root)."""
        folder = self.path("for-nobody")
        program = survey_copy(folder)
        shutil.copy(VARNOCK, os.path.join(folder, "varnock"))
        for reachable in (self.scratch, folder):
            os.chmod(reachable, 0o755)
        check = subprocess.run([program, "--help"], capture_output=True, preexec_fn=as_nobody, check=False)
        if check.returncode != 0:
            self.skipTest(f"the user nobody cannot run {program}, in the temporary folder: {check.stderr[-200:]}")
        return program

    def assert_outputs_as_varnock_alone(self, expected, *words):
        entries = manifest(self.out)
        for source, output in expected.items():
            entry = entries[source]
            if entry["status"] != "ok":
                self.assertFalse(os.path.exists(os.path.join(self.out, output)), output)
                continue
            data = read(os.path.join(self.out, output))
            self.assertEqual(data, varnock(source, *words)[0], output)
            self.assertEqual((entry["output"], entry["output_bytes"], entry["sha256"]),
                             (output, str(len(data)), hashlib.sha256(data).hexdigest()))

    def test_tree_converted_then_resumed(self):
        expected = make_tree(self.tree, copies=3)
        broken = os.path.join(self.tree, "broken.sgd")
        # Inputs reached through a second INPUT too (a folder inside the tree, a file in it) are converted once,
        # under the output of the first INPUT.
        inputs = (self.tree, os.path.join(self.tree, "line0"), os.path.join(self.tree, "upper", "SHOT.SEGD"))
        first = survey("--out", self.out, "--jobs", "4", *inputs)
        self.assertEqual(first.returncode, 1, first.stderr)
        self.assert_outputs_as_varnock_alone(expected)
        entries = manifest(self.out)
        self.assertEqual(set(entries), set(expected))
        self.assertEqual({source for source, entry in entries.items() if entry["status"] == "failed"}, {broken})
        self.assertEqual((entries[broken]["exit_status"], entries[broken]["output_bytes"]), ("1", "0"))
        self.assertIn("not yet implemented", entries[broken]["message"])
        self.assertIn(f"failed: {broken} (status 1: ", first.stderr)
        self.assertRegex(first.stderr.splitlines()[-1], rf"^varnock-survey: {len(expected)} inputs, "
                         rf"{len(expected) - 1} converted, 0 skipped, 1 failed, 0 empty, \d+ bytes in, "
                         rf"\d+ bytes out, ")
        logs = [entry["log"] for entry in entries.values() if entry["log"]]
        self.assertIn("broken.sgd.log", logs)
        dumps = [entry["headers"] for entry in entries.values() if entry["headers"]]
        self.assertEqual(len(dumps), len(expected) - 1)  # every input converted has its header dump
        self.assertEqual(files_under(self.out), sorted(["manifest.tsv", ".survey/job.json", ".survey/lock",
                                                         ".survey/todo", *logs, *dumps,
                                                         *(o for s, o in expected.items() if s != broken)]))
        # What a survey is checked by: the traces, field records and times of each output.
        sample = entries[next(source for source in expected if source.endswith("sample.segd"))]
        self.assertEqual([sample[column] for column in ("records", "first_field_record", "last_field_record",
                                                         "first_time", "last_time", "warnings", "log")],
                         ["72", "1", "3", "2024-05-02 12:34:56", "2024-05-02 12:34:56", "0", ""])
        self.assertFalse(os.path.exists(os.path.join(self.scratch, "pwned")))

        # Nothing is converted again, and no output is touched; the broken input is tried again.
        def snapshot():
            return {name: os.stat(os.path.join(self.out, name)).st_mtime_ns for name in files_under(self.out)
                    if name.endswith(".records")}
        before, lines_before = snapshot(), manifest(self.out)
        second = survey("--out", self.out, "--jobs", "4", *inputs)
        self.assertEqual(second.returncode, 1)
        self.assertIn(f"{len(expected)} inputs, 0 converted, {len(expected) - 1} skipped, 1 failed",
                      second.stderr)
        self.assertEqual(snapshot(), before)
        lines_after = manifest(self.out)
        del lines_before[broken], lines_after[broken]
        self.assertEqual(lines_after, lines_before)

        # A changed input (size or time), a lost output and a repaired input are converted again, nothing else.
        changed, touched, lost = sorted(source for source in expected if source != broken)[:3]
        with open(changed, "ab") as file:
            file.write(read(SAMPLE))
        os.utime(touched, ns=(1, 1))
        os.unlink(os.path.join(self.out, expected[lost]))
        shutil.copy(SAMPLE, broken)
        third = survey("--out", self.out, "--jobs", "4", *inputs)
        self.assertEqual(third.returncode, 0, third.stderr)
        self.assertIn(f"{len(expected)} inputs, 4 converted, {len(expected) - 4} skipped, 0 failed",
                      third.stderr)
        self.assert_outputs_as_varnock_alone(expected)

    def test_killed_run_leaves_complete_outputs_only(self):
        expected = make_tree(self.tree, copies=12)
        os.unlink(os.path.join(self.tree, "broken.sgd"))
        del expected[os.path.join(self.tree, "broken.sgd")]
        for number in range(8):  # inputs of many shots, so that conversions are under way at the kill
            relative = f"long/shots{number}.segd"
            write(os.path.join(self.tree, relative), read(SAMPLE) * 40)
            expected[os.path.join(self.tree, relative)] = relative + ".records"
        driver = subprocess.Popen([SURVEY, "--out", self.out, "--jobs", "4", self.tree],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Killed as soon as an output is being written under its temporary name.
        killed, deadline = [], time.monotonic() + 60
        while not killed and driver.poll() is None and time.monotonic() < deadline:
            if any(name.startswith(".survey/part-") for name in files_under(self.out)):
                killed = freeze_and_kill(driver.pid)
            time.sleep(0.001)
        driver.wait()
        self.assertIn("parallel", killed, "the run ended before it could be killed")
        outputs = [name for name in files_under(self.out) if name.endswith(".records")]
        self.assertLess(len(outputs), len(expected) // 2)
        by_output = {output: source for source, output in expected.items()}
        for name in outputs:
            self.assertEqual(read(os.path.join(self.out, name)), varnock(by_output[name])[0], name)

        rerun = survey("--out", self.out, "--jobs", "4", self.tree)
        self.assertEqual(rerun.returncode, 0, rerun.stderr)
        self.assert_outputs_as_varnock_alone(expected)
        self.assertEqual(len(manifest(self.out)), len(expected))
        self.assertEqual([name for name in files_under(self.out) if "/part-" in name or "/log-" in name], [])

    def test_words_segy_and_hosts(self):
        sources = [os.path.join(self.tree, name) for name in ("a.segd", "b.rec")]
        for source in sources:
            write(source, read(SAMPLE))
        # A host reached through GNU parallel's remote machinery, with a stand-in for ssh that runs the
        # command here as sshd would: through a shell, after noting the host it was asked for.
        ssh, logins = os.path.join(self.scratch, "ssh"), os.path.join(self.scratch, "logins")
        write(ssh, FAKE_SSH.format(logins=logins).encode())
        os.chmod(ssh, 0o755)
        hosts = os.path.join(self.scratch, "hosts")
        write(hosts, f"2/{ssh} node7\n".encode())
        status, shown = survey_on_terminal("--out", self.out, "--sshloginfile", hosts, "--", "aux=1", *sources)
        self.assertEqual(status, 0, shown)
        progress = [line.split(": ", 1)[1] for line in shown.splitlines() if "] ok " in line]
        self.assertEqual([line.split("] ")[0] for line in progress], ["[1/2", "[2/2"])
        self.assertEqual(sorted(line.split("] ")[1] for line in progress),
                         ["ok a.segd.records", "ok b.rec.records"])
        self.assert_outputs_as_varnock_alone({source: os.path.basename(source) + ".records"
                                              for source in sources}, "aux=1")
        self.assertIn("node7", read(logins).decode())
        traces = varnock(SAMPLE, "aux=1", "verbose=1")[1].split(" shots (")[1].split(" traces)")[0]
        self.assertEqual({entry["records"] for entry in manifest(self.out).values()}, {traces})

        # Names that a shell would act on, or that are not UTF-8, reach the host as they are.
        odd = os.path.join(self.scratch, "odd")
        odd_names = (SHELL_NAME, os.fsdecode(b"latin \xe9t\xe9.segd"))
        for name in odd_names:
            write(os.path.join(odd, name), read(SAMPLE))
        odd_out = os.path.join(self.scratch, "odd out")
        remote = survey("--out", odd_out, "--sshloginfile", hosts, odd, cwd=self.scratch)
        self.assertEqual(remote.returncode, 0, remote.stderr)
        for name in odd_names:
            self.assertEqual(read(os.path.join(odd_out, name + ".records")), varnock(os.path.join(odd, name))[0])
        self.assertFalse(os.path.exists(os.path.join(self.scratch, "pwned")))

        segy = survey("--out", self.out, "--segy", self.tree, "--", "aux=1")
        self.assertEqual(segy.returncode, 0, segy.stderr)
        for source in sources:
            output = os.path.join(self.out, os.path.basename(source) + ".sgy")
            self.assertEqual(read(output), varnock(source, "segy=1", "aux=1")[0])

    def test_links_followed_and_every_input_or_folder_that_cannot_be_read_failed(self):
        sample = read(SAMPLE)
        elsewhere = os.path.join(self.scratch, "elsewhere")
        write(os.path.join(elsewhere, "linked.segd"), sample)
        write(os.path.join(self.tree, "plain.segd"), sample)
        os.symlink(elsewhere, os.path.join(self.tree, "link"))
        os.symlink(self.tree, os.path.join(self.tree, "loop"))          # each real folder is entered once
        os.mkfifo(os.path.join(self.tree, "pipe.segd"))                  # would block a reader for ever
        os.symlink("/dev/zero", os.path.join(self.tree, "zero.segd"))   # would never end
        os.symlink("b", os.path.join(self.tree, "a"))                    # a loop of links: a and b can
        os.symlink("a", os.path.join(self.tree, "b"))                    # be read neither as file nor folder
        closed = os.path.join(self.tree, "closed")
        write(os.path.join(closed, "hidden.segd"), sample)
        os.chmod(closed, 0)
        for folder in (self.scratch, self.tree, elsewhere):
            os.chmod(folder, 0o755)
        os.makedirs(self.out)
        os.chown(self.out, NOBODY, NOBODY)
        environment = dict(os.environ, HOME=self.out)
        run = survey("--out", self.out, "--jobs", "2", self.tree, preexec_fn=as_nobody, env=environment,
                     program=self.survey_for_nobody())
        self.assertEqual(run.returncode, 1, run.stderr)
        entries = manifest(self.out)
        self.assertEqual({entry["output"]: entry["status"] for entry in entries.values()},
                         {"plain.segd.records": "ok", "link/linked.segd.records": "ok",
                          "pipe.segd.records": "failed", "zero.segd.records": "failed"})
        for name in ("pipe.segd", "zero.segd"):
            self.assertEqual(entries[os.path.join(self.tree, name)]["message"], "not a regular file")
            self.assertIn(f"failed: {os.path.join(self.tree, name)} (not a regular file)", run.stderr)
        self.assertIn(f"failed: {closed} (a directory that cannot be read: Permission denied)", run.stderr)
        for name in ("a", "b"):
            self.assertIn(f"failed: {os.path.join(self.tree, name)} (an entry that cannot be read: Too many "
                          f"levels of symbolic links)", run.stderr)
        self.assertNotIn("Traceback", run.stderr)
        self.assertIn("7 inputs, 2 converted, 0 skipped, 5 failed, 0 empty", run.stderr)

    def test_runs_that_cannot_write_their_files_end_with_a_message_and_a_summary(self):
        many = os.path.join(self.tree, "many")
        small = generated("traces=1", "samples=10")
        for number in range(60):
            write(os.path.join(many, f"{number:03d}.segd"), small)
        not_a_folder = os.path.join(self.scratch, "file")
        write(not_a_folder, b"")
        os.makedirs(os.path.join(self.scratch, "root-only"), mode=0o755)
        os.chmod(self.scratch, 0o755)
        cases = [  # (DIR, a limit on the bytes of any file written, as a user, message)
            (not_a_folder, None, False, f"--out {not_a_folder}: not a directory"),
            (os.path.join(not_a_folder, "sub"), None, False, "Not a directory"),
            (os.path.join(self.scratch, "root-only", "out"), None, True, "Permission denied"),
            (os.path.join(self.scratch, "tiny"), 16, False, "job.json: File too large"),
            (os.path.join(self.scratch, "full"), 12 << 10, False,
             "the manifest cannot be written: File too large (the old one is left as it was)"),
        ]
        for out, limit, user, message in cases:
            with self.subTest(message):
                def limited():
                    if limit:
                        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                    if user:
                        as_nobody()
                run = survey("--out", out, "--jobs", "4", many, preexec_fn=limited,
                             program=self.survey_for_nobody() if user else SURVEY)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(message, run.stderr)
                self.assertNotIn("Traceback", run.stderr)
                if not limit:
                    self.assertFalse(os.path.exists(os.path.join(out, "manifest.tsv")))
                else:
                    # A manifest saved while the run went on, before it grew too large, is whole.
                    lines = manifest(out).values() if os.path.exists(os.path.join(out, "manifest.tsv")) else []
                    self.assertTrue(all("message" in line and line["status"] == "ok" for line in lines))
                    self.assertRegex(run.stderr.splitlines()[-1], r"varnock-survey: 60 inputs, \d+ converted, ")
                    self.assertEqual([name for name in files_under(out) if name.startswith(".survey/save-")], [])

    def test_words_of_the_resume_rule_and_names_of_any_length(self):
        sample = read(SAMPLE)
        long_name = os.path.join(self.tree, "n" * 242 + ".segd")  # its output's name is 255 bytes long
        source = os.path.join(self.tree, "a.segd")
        for path in (long_name, source):
            write(path, sample)
        par = os.path.join(self.scratch, "segy.par")
        write(par, b"segy=1\n")

        def outputs():
            return sorted(name for name in files_under(self.out) if not name.startswith(".survey"))
        first = survey("--out", self.out, self.tree)
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertEqual(read(os.path.join(self.out, os.path.basename(long_name) + ".records")), varnock(long_name)[0])
        self.assertEqual(manifest(self.out)[source]["words"], "quiet=1 segy=0")
        # Other words convert again, and a par= file cannot turn the records into SEG-Y.
        second = survey("--out", self.out, self.tree, "--", f"par={par}", "aux=1")
        self.assertIn("2 inputs, 2 converted, 0 skipped", second.stderr)
        self.assertEqual(read(os.path.join(self.out, "a.segd.records")), varnock(source, "aux=1")[0])
        self.assertEqual(manifest(self.out)[source]["words"], f"quiet=1 par={par} aux=1 segy=0")
        # SEG-Y in place of the records: the records, which the manifest no longer lists, are removed.
        segy = survey("--out", self.out, "--segy", self.tree, "--", "aux=1")
        self.assertIn("2 inputs, 2 converted, 0 skipped", segy.stderr)
        self.assertEqual(outputs(), sorted(["manifest.tsv", "a.segd.sgy", "a.segd.qc",
                                            os.path.basename(long_name) + ".sgy", os.path.basename(long_name) + ".qc"]))
        self.assertEqual(read(os.path.join(self.out, "a.segd.sgy")), varnock(source, "aux=1", "segy=1")[0])
        again = survey("--out", self.out, "--segy", self.tree, "--", "aux=1")
        self.assertIn("2 inputs, 0 converted, 2 skipped", again.stderr)

    def test_sps_files_merged_into_every_conversion_and_unmatched_traces_counted(self):
        # Channels 1-10 of field record 1 of the sample at stations of line 100; its other traces match nothing.
        cards = ["H00 SPS format version num.     SPS 2.1;"]
        cards += [f"R    100.00{point:10.2f}  1G1" + " " * 20 + f"{1000 + 10 * point:9.1f}   5000.0  50.5123101530"
                  for point in range(1, 11)]
        cards += ["S    100.00      3.50  1E1" + " " * 20 + "   1030.0    5000.0  51.0123101530",
                  "XT0001        111    100.00      3.501    1   101    100.00      1.00     10.001"]
        sps = self.path("line100.sps")
        write(sps, "".join(card + "\r\n" for card in cards).encode())
        source = os.path.join(self.tree, "a.segd")
        write(source, read(SAMPLE))
        run = survey("--out", self.out, "--segy", self.tree, "--sps", sps)
        self.assertEqual(run.returncode, 0, run.stderr)
        entry = manifest(self.out)[source]
        self.assertEqual(entry["words"], f"quiet=1 sps={os.path.realpath(sps)} segy=1")
        self.assertEqual(entry["unmatched_traces"], "62")
        self.assertEqual(read(os.path.join(self.out, "a.segd.sgy")), varnock(source, f"sps={sps}", "segy=1")[0])
        # Without --sps the column stays empty; sps= among the words is refused beside --sps.
        survey("--out", self.out, self.tree)
        self.assertEqual(manifest(self.out)[source]["unmatched_traces"], "")
        refused = survey("--out", self.out, "--sps", sps, "--", f"sps={sps}", self.tree)
        self.assertEqual(refused.returncode, 2)
        self.assertIn("sps= is set by --sps", refused.stderr)

    def test_an_input_that_changes_while_it_is_converted_fails_and_is_converted_again(self):
        source = os.path.join(self.tree, "growing.segd")
        write(source, read(SAMPLE))
        # A whole record appended, so that the input stays sound and only its change fails the run.
        appending = f"#!/bin/sh\ncat '{SAMPLE}' >> '{source}'\nexec '{VARNOCK}' \"$@\"\n"
        changing = survey("--out", self.out, self.tree, program=survey_copy(self.path("appending"), appending))
        self.assertEqual(changing.returncode, 1, changing.stderr)
        self.assertIn(f"failed: {source} (status 0: changed while converting)", changing.stderr)
        self.assertEqual(files_under(self.out), [".survey/job.json", ".survey/lock", ".survey/todo", "manifest.tsv"])
        rerun = survey("--out", self.out, self.tree)
        self.assertEqual(rerun.returncode, 0, rerun.stderr)
        self.assertIn("1 inputs, 1 converted, 0 skipped", rerun.stderr)

    def test_messages_kept_beside_the_outputs_and_inputs_without_traces_empty(self):
        cut, text = os.path.join(self.tree, "cut.segd"), os.path.join(self.tree, "text.segd")
        extended, none = os.path.join(self.tree, "extended.segd"), os.path.join(self.tree, "none.segd")
        write(cut, read(SAMPLE)[:5000])
        write(text, b"not a shot record\n")
        write(extended, generated("traces=40", "samples=20", "extensions=1"))
        write(none, generated("sets=0"))
        run = survey("--out", self.out, self.tree)
        self.assertEqual(run.returncode, 1, run.stderr)
        # A record cut short and a text cut inside its first header block are damaged, with the converter's
        # reason; a whole record without traces is empty.
        self.assertIn(f"damaged: {cut} (2 traces kept; {VARNOCK}: record 1: the input ends after 2 of its 25 "
                      "traces", run.stderr)
        self.assertIn(f"damaged: {text} (0 traces kept; {VARNOCK}: record 1: the input ends inside its header "
                      "(18 of 32 bytes)", run.stderr)
        self.assertIn(f"empty: {none} (no trace; no message)", run.stderr)
        self.assertIn("4 inputs, 1 converted, 0 skipped, 0 failed, 1 empty, 2 damaged", run.stderr)
        entries = manifest(self.out)
        self.assertEqual([entries[path]["status"] for path in (cut, text, extended, none)],
                         ["damaged", "damaged", "ok", "empty"])
        self.assertEqual(entries[cut]["log"], "cut.segd.log")
        cut_log = read(os.path.join(self.out, "cut.segd.log")).decode()
        self.assertIn("the input ends inside this trace", cut_log)
        self.assertIn("record 1: the input ends after 2 of its 25 traces", cut_log)
        # quiet=1: the message of every trace once, then its count.
        self.assertEqual(read(os.path.join(self.out, "extended.segd.log")).decode(),
                         f"\n{VARNOCK}: segd_dem_trace_header.the = 1\n"
                         f"\n{VARNOCK}: segd_dem_trace_header.the = 1 repeated 39 times\n")
        self.assertEqual(entries[extended]["warnings"], "40")
        self.assertFalse(os.path.exists(os.path.join(self.out, "none.segd.log")))
        os.remove(cut)
        os.remove(text)
        allowed = survey("--out", self.out, "--allow-empty", self.tree)
        self.assertEqual(allowed.returncode, 0, allowed.stderr)
        self.assertIn("2 inputs, 0 converted, 1 skipped, 0 failed, 1 empty", allowed.stderr)

    def test_inputs_cut_short_kept_as_damaged_with_their_logs(self):
        whole = generated("revision=3.0", "traces=10", "samples=100")
        inside_a_trace, in_the_header = os.path.join(self.tree, "trace.segd"), os.path.join(self.tree, "head.segd")
        broken = os.path.join(self.tree, "broken.segd")
        write(inside_a_trace, whole[:len(whole) * 2 // 3])   # head -c of a generated file
        write(in_the_header, whole[:200])
        write(broken, broken_shot())                          # refused for its format: a failure, not damage
        run = survey("--out", self.out, self.tree)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("3 inputs, 0 converted, 0 skipped, 1 failed, 0 empty, 2 damaged", run.stderr)
        entries = manifest(self.out)
        self.assertEqual(entries[broken]["status"], "failed")
        self.assertFalse(os.path.exists(os.path.join(self.out, "broken.segd.records")))
        for source in (inside_a_trace, in_the_header):
            entry, name = entries[source], os.path.basename(source)
            records, messages = varnock(source, "quiet=1", "segy=0")
            self.assertEqual((entry["status"], entry["exit_status"], entry["log"]), ("damaged", "1", name + ".log"))
            self.assertEqual(read(os.path.join(self.out, name + ".records")), records)
            self.assertEqual(read(os.path.join(self.out, entry["log"])).decode(), messages)
            told = re.search(r"record 1: the input ends after (\d+) of its 10 traces", messages)
            self.assertEqual(entry["message"], f"{VARNOCK}: {told[0]}")
            self.assertIn(f"damaged: {source} ({entry['records']} traces kept; {VARNOCK}: {told[0]}; "
                          f"{entry['warnings']} messages in {entry['log']})", run.stderr)
        self.assertGreater(int(entries[inside_a_trace]["records"]), 0)
        # Allowed, damaged inputs do not make the status 1; they are converted again, as the input may have grown.
        os.unlink(broken)
        allowed = survey("--out", self.out, "--allow-damaged", self.tree)
        self.assertEqual(allowed.returncode, 0, allowed.stderr)
        self.assertIn("2 inputs, 0 converted, 0 skipped, 0 failed, 0 empty, 2 damaged", allowed.stderr)

    def test_damage_told_from_other_failures_by_the_message_that_ended_the_run(self):
        cut = "the input ends inside this trace; its missing bytes read as 0xFF"
        cases = [  # (varnock's messages, status 1 after them), whether the survey takes the input for damaged
            (["record 3: the input ends inside its header (96 of 128 bytes)"], True),
            (["record 1: the input ends inside its header"], True),
            (["trace 10: " + cut, "record 2: the input ends after 10 of its 600 traces"], True),
            (["record 2: the input ends after 0 of its 1 traces", "1 traces not converted: the messages above "
              "tell which"], True),
            (["the input holds no SEG-D record"], True),
            (["trace 4: " + cut, "write of trace records to standard output failed (No space left on device)"],
             False),
            (["2 traces not converted: the messages above tell which"], False),
            (["Format 0058 (32 bit IEEE multiplexed) not yet implemented"], False),
            (["the input holds no SEG-D record, or so"], False),
        ]
        source = os.path.join(self.tree, "x.segd")
        write(source, read(SAMPLE))
        for number, (messages, damaged) in enumerate(cases):
            with self.subTest(messages[-1]):
                out = self.path(f"out{number}")
                told = "".join(f"printf '\\n%s: %s\\n' \"$0\" '{message}' >&2\n" for message in messages)
                fake = f"#!/bin/sh\nprintf 'what the input held'\n{told}exit 1\n"
                run = survey("--out", out, self.tree, program=survey_copy(self.path(f"fake{number}"), fake))
                self.assertEqual(run.returncode, 1, run.stderr)
                entry = manifest(out)[source]
                self.assertEqual(entry["status"], "damaged" if damaged else "failed")
                kept = os.path.join(out, "x.segd.records")
                self.assertEqual(read(kept) if damaged else None, b"what the input held" if damaged else None)
                self.assertEqual(os.path.exists(kept), damaged)
                self.assertTrue(os.path.exists(os.path.join(out, "x.segd.log")))

    def test_varnock_found_in_the_checkout_or_refused_before_converting(self):
        sample = read(SAMPLE)
        write(os.path.join(self.tree, "a.segd"), sample)
        debian_path = dict(os.environ, PATH="/usr/bin:/bin")
        lonely = survey("--out", self.out, self.tree, program=survey_copy(self.path("bin")), env=debian_path)
        self.assertEqual(lonely.returncode, 2)
        self.assertEqual(lonely.stderr.count("varnock is neither beside this script"), 1, lonely.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.out, "manifest.tsv")))
        checkout = self.path("checkout")
        os.makedirs(os.path.join(checkout, "build"))
        os.symlink(VARNOCK, os.path.join(checkout, "build", "varnock"))
        from_checkout = survey("--out", self.out, self.tree, env=debian_path,
                               program=survey_copy(os.path.join(checkout, "tools")))
        self.assertEqual(from_checkout.returncode, 0, from_checkout.stderr)
        nothing = survey("--out", self.out, self.path("elsewhere"))
        self.assertEqual((nothing.returncode, nothing.stderr.count("no such file")), (1, 1))
        os.makedirs(self.path("no-segd"))
        empty = survey("--out", self.out, self.path("no-segd"))
        self.assertEqual(empty.returncode, 1)
        self.assertIn("no SEG-D file in", empty.stderr)

    def test_names_shown_on_a_terminal_with_their_control_characters_escaped(self):
        name = "\x1b]0;title\x07\x1b[2J.segd"
        write(os.path.join(self.tree, name), read(SAMPLE))
        status, shown = survey_on_terminal("--out", self.out, self.tree)
        self.assertEqual(status, 0, shown)
        self.assertNotIn("\x1b", shown)
        self.assertIn("] ok \\x1b]0;title\\x07\\x1b[2J.segd.records", shown)

    def test_refusals(self):
        sample = read(SAMPLE)
        for folder in ("a", "b"):
            write(os.path.join(self.tree, folder, "x.segd"), sample)
        os.symlink("loop", os.path.join(self.tree, "loop"))
        cases = [
            (["--out", self.out, os.path.join(self.tree, "a"), os.path.join(self.tree, "b")], 1,
             "would both be written to"),
            (["--out", self.out, os.path.join(self.tree, "missing.segd")], 1, "no such file or directory"),
            (["--out", self.out, os.path.join(self.tree, "loop")], 1, "loop: too many levels of symbolic links"),
            (["--out", self.out, "--jobs", "0", self.tree], 2, "--jobs must be at least 1"),
            (["--out", self.out, "--partition", "p", self.tree], 2, "--partition goes with --slurm"),
            (["--out", self.out, self.tree, "--", "aux=1", "tape=other.segd"], 2, "tape= is set by"),
            (["--out", self.out, self.tree, "--", "segy=1"], 2, "segy= is set by"),
        ]
        for arguments, status, message in cases:
            with self.subTest(message):
                run = survey(*arguments)
                self.assertEqual(run.returncode, status)
                self.assertIn(message, run.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.out, "manifest.tsv")))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[6:], verbosity=2)
